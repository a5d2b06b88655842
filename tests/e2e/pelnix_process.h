// Child processes for the end-to-end tests: started with extra environment
// variables in a folder of their own, their output collected while they run,
// optionally on a pseudo-terminal of their own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelnix::e2e {

struct StartOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) ours
  std::string cwd;
  // Standard input, output and error on a new pseudo-terminal that is the
  // child's controlling terminal (80 columns); else output and error go to
  // pipes and input is /dev/null.
  bool terminal = false;
  // When not 0: the child's RLIMIT_FSIZE in bytes, with SIGXFSZ ignored, so a
  // write past it fails (EFBIG) as on a full disk.
  unsigned long file_size_limit = 0;
};

class Process {
 public:
  Process(const std::vector<std::string>& argv, const StartOptions& options);
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Collects whatever output waits, for at most timeout_ms.
  void Pump(int timeout_ms);
  bool Running();
  void Signal(int signal_number);
  // Types into the terminal (terminal mode only).
  void Type(std::string_view bytes);
  // Waits for the exit and the end of the output; -1 after the timeout.
  int Wait(int timeout_ms);
  int ExitCode() const { return exit_code_; }

  std::string out;  // standard output (with error, on a terminal)
  std::string err;

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int exit_code_ = -1;
};

// A new private folder under the system's temporary folder, named from
// `prefix`; empty when none could be made.
std::string MakeTempFolder(const std::string& prefix);
// A run's folder: a new temporary one holding drive_c, windows, hkcu, run and
// dev, the stand-ins of the updater's system folders and its current folder.
std::string MakeRunFolder(const std::string& prefix);
// Builds the demo package of about `hex_bytes` of HEX text into a new
// temporary folder (scripts/make-demo-package.sh, with the programs of
// `binary_dir`); returns the folder, empty when the build failed (`output`
// says why).
std::string MakeDemoPackage(const std::string& source_dir, const std::string& binary_dir,
                            int hex_bytes, std::string& output);

// Pumps the processes until done() holds; false after timeout_ms.
bool PumpUntil(const std::vector<Process*>& processes, const std::function<bool()>& done,
               int timeout_ms);

}  // namespace pelnix::e2e
