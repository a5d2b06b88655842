// Scratch folders, a folder-backed OsServices that behaves like Windows about
// read-only files, and byte helpers for the package tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/file_closer.h"
#include "common/log_sink.h"
#include "common/run_config.h"
#include "lz/native_file.h"
#include "package/package_state.h"
#include "package/package_trailer.h"
#include "platform/host.h"

namespace pelnix::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder that is also the current directory while the object lives.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(fs::current_path()) {
    // Test programs run side by side: only a folder this one created itself
    // is its own, so try names until the creation succeeds.
    std::random_device rd;
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    for (unsigned attempt = 0;; ++attempt) {
      path_ = fs::temp_directory_path() / ("pelnix-package-test-" + std::to_string(tick) + "-" +
                                           std::to_string(rd()) + "-" + std::to_string(attempt));
      if (fs::create_directory(path_)) break;
    }
    fs::current_path(path_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    // Read-only files and folders must become writable before they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const fs::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path previous_;
  fs::path path_;
};

// Drive C: and the Windows directory as folders. Attributes are remembered, and
// a read-only file cannot be deleted, as on Windows.
class FakeOsServices : public platform::OsServices {
 public:
  explicit FakeOsServices(const fs::path& root)
      : drive_c_(root / "drive_c"), windows_(root / "windows") {
    fs::create_directories(drive_c_);
    fs::create_directories(windows_ / "INF");
  }

  std::string DriveCPath(const std::string& file_name) override {
    return (drive_c_ / file_name).string();
  }
  std::string InfDirectory() override { return (windows_ / "INF").string() + "/"; }
  // Paths are UTF-8, as the package code gives them.
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override {
    std::error_code ec;
    if (!fs::exists(NativePath(path), ec)) return false;
    attributes_[Key(path)] = attributes;
    return true;
  }
  bool DeleteFile(const std::string& path) override {
    deletions.push_back(path);
    if (Attributes(path) & platform::kAttrReadOnly) return false;
    std::error_code ec;
    if (!fs::is_regular_file(NativePath(path), ec)) return false;
    attributes_.erase(Key(path));
    return fs::remove(NativePath(path), ec);
  }
  void ShellOpen(const std::string& name) override { opened.push_back(name); }
  bool HoldSingleInstanceLock() override { return !lock_held_elsewhere; }

  std::uint32_t Attributes(const std::string& path) const {
    const auto it = attributes_.find(Key(path));
    return it == attributes_.end() ? platform::kAttrNormal : it->second;
  }

  std::vector<std::string> opened;
  std::vector<std::string> deletions;
  bool lock_held_elsewhere = false;

 private:
  fs::path drive_c_;
  fs::path windows_;
  std::map<std::string, std::uint32_t> attributes_;

  static std::string Key(const std::string& path) {
    return Utf8Path(fs::absolute(NativePath(path)).lexically_normal());
  }
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  const FileHandle f(OpenNativeFile(path, "wb"));
  if (!f) throw std::runtime_error("cannot create " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
}

// path: UTF-8, as the package code writes names.
inline Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  const FileHandle f(OpenNativeFile(path, "rb"));
  if (!f) return bytes;
  int c;
  while ((c = std::fgetc(f.get())) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

// n bytes counting up from `first`, so any misplaced byte shows.
inline Bytes Pattern(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i * 7 + i / 251);
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The headers of a 64-bit PE program (MS-DOS header, "PE", file header and an
// optional header with 16 data directories, all empty), padded to `size` bytes.
inline Bytes FakePeProgram(std::size_t size = 1024) {
  Bytes b(std::max<std::size_t>(size, 0x200), 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x80;  // the PE header's offset
  b[0x80] = 'P';
  b[0x81] = 'E';
  b[0x80 + 4 + 16] = 240;  // SizeOfOptionalHeader of PE32+
  b[0x98] = 0x0B;          // magic 0x20B
  b[0x99] = 0x02;
  b[0x98 + 108] = 16;  // NumberOfRvaAndSizes
  return b;
}

inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Appends a certificate table of `size` bytes as a signing tool does (after
// zero bytes up to a multiple of 8) and names it in the security directory.
inline Bytes FakeSign(Bytes file, std::size_t size = 1000) {
  file.resize((file.size() + 7) / 8 * 8, 0);
  const std::size_t at = file.size();
  file.resize(at + size, 0xC5);
  PutLe32(file, 0x98 + 112 + 4 * 8, static_cast<std::uint32_t>(at));
  PutLe32(file, 0x98 + 112 + 4 * 8 + 4, static_cast<std::uint32_t>(size));
  return file;
}

// The package code's world for a test: a scratch folder, the system's and the
// log's stand-ins, and the run's settings with the package state over them.
struct PackageRig {
  ScratchDirectory dir;
  FakeOsServices os{dir.path()};
  RunConfig config;
  PackageTrailer trailer;
  VectorLog log;
  PackageState state{config, trailer, os, log};
};

}  // namespace pelnix::test
