/*
 * Starts a child program with `fork` and `execve`, and collects its output as it runs. The child
 * gets the parent's environment merged with `StartOptions::env`, and optionally a working folder,
 * a file-size limit, and either a fresh pseudo-terminal or a pair of pipes. The parent keeps only
 * non-blocking read ends: `Pump` polls them and `Drain` appends what it reads to `out` and `err`.
 * `Running` reaps the child without blocking and caches its exit code. `Wait` and `PumpUntil` loop
 * over those two calls until the child exits or their condition holds, or time runs out. The
 * folder helpers build temporary trees, and the package helper drives a shell script through a
 * `Process`.
 */
#include "e2e/pelnix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// The parent's environment, copied by `Environment` so the child starts from it.
extern char** environ;

namespace pelnix::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A map collapses duplicate names, so a key in `extra` replaces the inherited value, and the
// result comes out sorted by name; inherited entries without '=' are dropped.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The returned pointers point into `strings` and end with nullptr as `execve` wants, so `strings`
// must outlive them and must not be resized meanwhile.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Reads what waits on fd into text; closes fd at its end (EOF, or EIO from a
// terminal whose other side is gone).
void Drain(int& fd, std::string& text) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN only means nothing more is waiting for now; the
    // stream stays open for the next `Pump`.
    if (n < 0 && errno == EAGAIN) return;
    ::close(fd);
    // -1 marks the stream as ended; `Pump` then leaves it out of `poll` and `Wait` stops draining
    // once both are -1.
    fd = -1;
    return;
  }
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const StartOptions& options) {
  // A mutable copy, because `Pointers` hands out `data()` of each string.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(options.env);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  int master = -1, slave = -1;
  if (options.terminal) {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  } else if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe");
  }
  // Built before `fork`, so the child only has to call `execve` with ready arrays.
  auto argp = Pointers(args);
  auto envp = Pointers(env);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // `setsid` gives the child a session of its own, which `TIOCSCTTY` needs to make the slave its
    // controlling terminal.
    if (options.terminal) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::close(master);
      // If the slave already was 0, 1 or 2, closing it would close one of the standard streams
      // just set up.
      if (slave > 2) ::close(slave);
    } else {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    }
    if (options.file_size_limit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Exit code 126 for a failed `chdir` and 127 for a failed `execve` let `Wait`'s result tell
    // the two apart.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  // The parent closes its copies of the child's ends; otherwise EOF (or EIO on the master) would
  // never arrive after the child exits.
  if (options.terminal) {
    ::close(slave);
    // On a terminal, output and error share the master, so `err_fd_` stays -1 and `Type` writes to
    // the same descriptor.
    out_fd_ = master;
  } else {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  for (int fd : {out_fd_, err_fd_}) {
    // Non-blocking, so `Drain` returns on EAGAIN instead of stalling the test.
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK | O_CLOEXEC);
  }
}

Process::~Process() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

void Process::Pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  // With both streams ended, a short sleep of at most 20 ms keeps the `Wait` and `PumpUntil` loops
  // from spinning.
  if (n == 0) {
    ::usleep(static_cast<useconds_t>(std::min(timeout_ms, 20)) * 1000);
    return;
  }
  if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
  Drain(out_fd_, out);
  Drain(err_fd_, err);
}

bool Process::Running() {
  // Once reaped, the pid cannot be waited on again, so the cached code answers every later call.
  if (exit_code_ >= 0 || pid_ < 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // A death by signal maps to 128 plus the signal, as shells report it: SIGKILL (9) gives 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void Process::Signal(int signal_number) {
  if (Running()) ::kill(pid_, signal_number);
}

void Process::Type(std::string_view bytes) {
  if (out_fd_ >= 0) [[maybe_unused]]
    const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
}

int Process::Wait(int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Running()) {
    if (Clock::now() >= end) return -1;
    Pump(20);
  }
  // What the child wrote just before it ended.
  for (int i = 0; i < 5 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) Pump(10);
  return exit_code_;
}

bool PumpUntil(const std::vector<Process*>& processes, const std::function<bool()>& done,
               int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() >= end) return false;
    // With several processes, each waits at most 5 ms so one quiet process does not hold up the
    // others' output.
    for (Process* p : processes) p->Pump(processes.size() > 1 ? 5 : 20);
  }
  return true;
}

std::string MakeTempFolder(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // `mkdtemp` fills in the XXXXXX of `templ` in place and creates the folder with owner-only
  // access.
  return ::mkdtemp(templ.data()) != nullptr ? templ : std::string();
}

std::string MakeRunFolder(const std::string& prefix) {
  const std::string dir = MakeTempFolder(prefix);
  if (dir.empty()) return dir;
  for (const char* sub : {"drive_c", "windows", "hkcu", "run", "dev"}) {
    std::filesystem::create_directories(std::filesystem::path(dir) / sub);
  }
  return dir;
}

std::string MakeDemoPackage(const std::string& source_dir, const std::string& binary_dir,
                            int hex_bytes, std::string& output) {
  const std::string dir = MakeTempFolder("pelnix-pkg");
  if (dir.empty()) return dir;
  // Empty options: output and error go to pipes, so a failure's messages end up in `make.out` and
  // `make.err`.
  Process make({"/bin/bash", source_dir + "/scripts/make-demo-package.sh", binary_dir, dir,
                std::to_string(hex_bytes)},
               {});
  // Two minutes; a timeout returns -1, which also takes the failure path and removes the
  // half-built folder.
  if (make.Wait(120000) != 0) {
    output = make.out + make.err;
    std::filesystem::remove_all(dir);
    return {};
  }
  return dir;
}

}  // namespace pelnix::e2e
