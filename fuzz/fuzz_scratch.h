// A private folder for the fuzz targets that touch real files: made once per
// process, entered as the current directory, and pointed to by TMPDIR, HOME
// and the XDG folders, so that every default location lies inside it. The
// targets compare its contents against what each run may leave.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace pelnix::fuzz {

namespace fs = std::filesystem;

// Ends the run with a message: a crash for libFuzzer, with the input saved.
[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz check failed: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

// The targets that use a ScratchRoot change the current directory on their
// first input, after which libFuzzer would read and write a relative corpus or
// artifact path inside the scratch root. Called from LLVMFuzzerInitialize:
// such paths are refused before anything runs.
inline void RequireAbsolutePaths(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string path = arg;
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-seed_inputs="}) {
      if (arg.rfind(flag, 0) == 0) path = arg.substr(std::string(flag).size());
    }
    if (path == arg && !arg.empty() && arg[0] == '-') continue;  // another flag
    if (!path.empty() && path[0] != '/') {
      std::fprintf(stderr, "%s: give absolute paths (this target changes directory): %s\n", argv[0],
                   arg.c_str());
      std::exit(2);
    }
  }
}

class ScratchRoot {
 public:
  ScratchRoot() {
    std::string templ = (fs::temp_directory_path() / "pelnix-fuzz-XXXXXX").string();
    if (!::mkdtemp(templ.data())) Fail("no scratch folder");
    root_ = templ;
    // The work folder sits two levels down, so that a name with ".." in it
    // would still land inside the root, where the listing sees it.
    work_ = root_ / "a" / "b" / "work";
    tmp_ = root_ / "tmp";
    home_ = root_ / "home";
    for (const fs::path& p : {work_, tmp_, home_}) fs::create_directories(p);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    fs::current_path(work_);
  }
  ~ScratchRoot() {
    std::error_code ec;
    fs::current_path(root_.parent_path(), ec);
    Empty(root_);
    fs::remove(root_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& work() const { return work_; }
  const fs::path& tmp() const { return tmp_; }
  const fs::path& home() const { return home_; }

  // Every path below the root, relative to it ("a/b/work/x"), folders included.
  std::set<std::string> List() const {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      out.insert(it->path().lexically_relative(root_).string());
    }
    return out;
  }

  // Removes everything inside `folder` (read-only files too), keeping the folder.
  static void Empty(const fs::path& folder) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
  }

 private:
  fs::path root_;
  fs::path work_;
  fs::path tmp_;
  fs::path home_;
};

inline void WriteFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("cannot write " + path.string());
  if (size && std::fwrite(data, 1, size, f) != size) Fail("short write " + path.string());
  std::fclose(f);
}

}  // namespace pelnix::fuzz
