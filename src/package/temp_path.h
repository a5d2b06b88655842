// Unique names for the vendor tool's scratch files.
#pragma once

#include <filesystem>
#include <string>

namespace pelnix {

// Creates a new folder only this user can enter, in the system's folder for
// temporary files, named `prefix` and a random suffix, and keeps it. Its UTF-8
// path; empty when none could be created.
std::string CreatePrivateFolder(const std::string& prefix);

// A new folder only this user can enter, removed with everything in it when
// the object goes away. A process that a signal ends first removes it as well
// once RemoveScratchFoldersOnFatalSignals has run.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // The path of a file in the folder (noted for removal after a crash).
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
  int slot_ = -1;  // in the record of live folders; -1 when not recorded
};

// For a program's entry: a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// or an interrupt (SIGINT, SIGTERM, SIGHUP) first removes every live scratch
// folder and the files named through File, then ends the process as the
// signal would have.
void RemoveScratchFoldersOnFatalSignals();

}  // namespace pelnix
