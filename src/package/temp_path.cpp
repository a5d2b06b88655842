#include "package/temp_path.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "lz/native_file.h"

namespace pelnix {

namespace {

void RemoveFileNow(const char* path) {
#ifdef _WIN32
  ::_unlink(path);
#else
  ::unlink(path);
#endif
}

void RemoveFolderNow(const char* path) {
#ifdef _WIN32
  ::_rmdir(path);
#else
  ::rmdir(path);
#endif
}

// Live scratch folders, in plain arrays that a signal handler can read. A slot
// is filled before it is marked live; a name is stored before it is counted.
constexpr int kSlots = 8;
constexpr int kFilesPerSlot = 16;
constexpr std::size_t kPathCapacity = 1024;

struct Slot {
  volatile std::sig_atomic_t live = 0;
  volatile std::sig_atomic_t files = 0;
  char folder[kPathCapacity];
  char file[kFilesPerSlot][kPathCapacity];
};
Slot g_slots[kSlots];

bool CopyPath(char* to, const std::string& from) {
  if (from.size() >= kPathCapacity) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

int Record(const std::string& folder) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.live != 0) continue;
    if (!CopyPath(slot.folder, folder)) return -1;
    slot.files = 0;
    slot.live = 1;
    return i;
  }
  return -1;
}

// Only calls that are safe inside a signal handler.
void RemoveLiveFolders() {
  for (Slot& slot : g_slots) {
    if (slot.live == 0) continue;
    for (int f = 0; f < slot.files; ++f) RemoveFileNow(slot.file[f]);
    RemoveFolderNow(slot.folder);
    slot.live = 0;
  }
}

extern "C" void OnFatalSignal(int signal_number) {
  RemoveLiveFolders();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

std::string ScratchFolder::File(const std::string& name) const {
  std::string path = Utf8Path(path_ / NativePath(name));
  if (slot_ >= 0) {
    Slot& slot = g_slots[slot_];
    const int n = slot.files;
    bool known = false;
    for (int f = 0; f < n && !known; ++f) known = path == slot.file[f];
    if (!known && n < kFilesPerSlot && CopyPath(slot.file[n], path)) slot.files = n + 1;
  }
  return path;
}

void RemoveScratchFoldersOnFatalSignals() {
  for (const int s : {SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGINT, SIGTERM}) {
    std::signal(s, OnFatalSignal);
  }
#ifndef _WIN32
  for (const int s : {SIGBUS, SIGHUP}) std::signal(s, OnFatalSignal);
#endif
}

std::string CreatePrivateFolder(const std::string& prefix) {
  std::error_code ec;
  const auto root = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = root / (prefix + RandomSuffix());
    // create_directory is false when the name exists: never reuse a folder.
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      return Utf8Path(candidate);
    }
  }
  return {};
}

ScratchFolder::ScratchFolder() {
  const std::string folder = CreatePrivateFolder("pelnix-pack-");
  if (folder.empty()) return;
  path_ = NativePath(folder);
  // The signal handler removes it by its narrow name; on Windows one outside
  // the ANSI code page stays behind after a crash.
  slot_ = Record(folder);
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  if (slot_ >= 0) g_slots[slot_].live = 0;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pelnix
