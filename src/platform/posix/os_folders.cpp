/*
 * Picks and prepares the per-user folders. The Default*Base functions build a path from an XDG
 * variable or the home directory, and return empty when neither is known. ResolveFolder prefers a
 * folder named by the user's variable: it creates it with MakeFolders and checks it with
 * PrivateFolderProblem, then does the same with the fallback. FindOnPath searches PATH for an
 * executable.
 */
#include "os_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace pelnix::platform::posix {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool IsAbsolute(const std::string& p) {
  return !p.empty() && p[0] == '/';
}

std::string Home() {
  std::string home = Env("HOME");
  if (IsAbsolute(home)) return home;
  // HOME counts only when it is absolute; otherwise the password entry's home is used, and
  // otherwise the result is empty.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::string MakeFolders(const std::string& path) {
  if (path.empty()) return "no folder was named";
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // For "/a/b/c" the prefixes are "/a", "/a/b" and "/a/b/c"; the root on its own is skipped.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty() || partial == "/") continue;
    // An existing prefix gives EEXIST and is passed over, whether or not it is a folder; the stat
    // below confirms that the whole path is one.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return "cannot create " + partial + ": " + std::strerror(errno);
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a folder";
  return {};
}

std::string PrivateFolderProblem(const std::string& path) {
  struct stat st {};
  // lstat is used, not stat, so a symbolic link is reported as not a folder.
  if (::lstat(path.c_str(), &st) != 0) return path + " does not exist";
  if (!S_ISDIR(st.st_mode)) return path + " is not a folder";
  if (st.st_uid != ::geteuid()) return path + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " can be written by other users";
  return {};
}

std::string DefaultDriveCBase() {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  // The runtime folder is used only when it is private; the cache folder is not checked here.
  if (IsAbsolute(runtime) && PrivateFolderProblem(runtime).empty()) return runtime + "/pelnix";
  const std::string cache = Env("XDG_CACHE_HOME");
  if (IsAbsolute(cache)) return cache + "/pelnix";
  const std::string home = Home();
  return home.empty() ? std::string() : home + "/.cache/pelnix";
}

std::string DefaultDataBase() {
  const std::string data = Env("XDG_DATA_HOME");
  if (IsAbsolute(data)) return data + "/pelnix";
  const std::string home = Home();
  return home.empty() ? std::string() : home + "/.local/share/pelnix";
}

std::string DefaultStateBase() {
  const std::string state = Env("XDG_STATE_HOME");
  if (IsAbsolute(state)) return state + "/pelnix";
  const std::string home = Home();
  return home.empty() ? std::string() : home + "/.local/state/pelnix";
}

std::string ResolveFolder(const char* variable, const std::string& fallback, std::string& problem) {
  const std::string named = Env(variable);
  if (!named.empty()) {
    std::string why = MakeFolders(named);
    if (why.empty()) why = PrivateFolderProblem(named);
    if (why.empty()) return named;
    // A refused variable adds its reason to `problem`, and the fallback is tried instead.
    problem += std::string(variable) + " is not used: " + why + ". ";
  }
  std::string why = MakeFolders(fallback);
  if (why.empty()) {
    // Our own default: tighten it rather than refuse it.
    ::chmod(fallback.c_str(), 0700);
    why = PrivateFolderProblem(fallback);
  }
  if (!why.empty()) problem += why + ". ";
  // The fallback is returned even when it has problems; the caller learns of them through
  // `problem`.
  return fallback;
}

std::string FindOnPath(const std::string& name) {
  const std::string path = Env("PATH");
  std::size_t start = 0;
  // An empty PATH yields one empty entry, which is skipped, so the result is empty. Otherwise the
  // first match in PATH order wins.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (!IsAbsolute(dir)) continue;  // a relative PATH entry would follow the current directory
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace pelnix::platform::posix
