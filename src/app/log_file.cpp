/*
 * Opens the run's log in the constructor, choosing a given file, a given folder or the host's
 * default folder. When opening fails, problem_ says why and file_ stays null, so Write and Flush
 * do nothing. A failed write or flush calls GiveUp, which keeps the reason and drops the file.
 */
#include "app/log_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "lz/native_file.h"

namespace pelnix {

namespace fs = std::filesystem;

LogFile::LogFile(platform::RecordServices& services, const platform::LocalTime& started,
                 const std::string& requested)
    : services_(services) {
  const std::string name = FileName(started, services_.ProcessId());
  std::string folder;
  std::string path;
  std::error_code ec;
  if (requested.empty()) {
    folder = services_.DefaultLogFolder();
    if (folder.empty()) {
      problem_ = "no folder for log files";
      return;
    }
  } else if (fs::is_directory(NativePath(requested), ec)) {
    folder = requested;
  } else {
    path = requested;
  }
  if (path.empty()) {
    // Errors are ignored here; the open below reports whatever went wrong.
    fs::create_directories(NativePath(folder), ec);
    path = Utf8Path(NativePath(folder) / NativePath(name));
  }
  std::string why;
  file_.reset(OpenRegularNativeFile(path, why));
  if (file_ == nullptr) {
    problem_ = "cannot write the log file " + path + ": " + why;
    return;
  }
  path_ = path;
  // Pruning runs only for a folder, after the new file exists, so that file counts among the kept
  // ones.
  if (!folder.empty()) PruneFolder(folder, kKeptLogFiles);
}

std::string LogFile::Timestamp(const platform::LocalTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::string LogFile::FileName(const platform::LocalTime& t, std::uint32_t pid) {
  char text[64];
  std::snprintf(text, sizeof text, "pelnix-%04d%02d%02d-%02d%02d%02d-%lu.log", t.year, t.month,
                t.day, t.hour, t.minute, t.second, static_cast<unsigned long>(pid));
  return text;
}

void LogFile::PruneFolder(const std::string& folder, std::size_t keep) {
  std::error_code ec;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(NativePath(folder), ec)) {
    const std::string name = Utf8Path(entry.path().filename());
    // Eleven is the length of "pelnix-" plus ".log", so the prefix and suffix cannot overlap.
    if (name.rfind("pelnix-", 0) != 0 || name.size() < 11 ||
        name.compare(name.size() - 4, 4, ".log") != 0 || !entry.is_regular_file(ec)) {
      continue;
    }
    logs.push_back(entry.path());
  }
  if (logs.size() <= keep) return;
  // The names begin with the date and time, so their order is the runs' order.
  std::sort(logs.begin(), logs.end());
  // Removes the oldest files beyond `keep`: with 23 logs and keep 20, the first 3 in sorted order
  // go. Removal errors are ignored.
  for (std::size_t i = 0; i + keep < logs.size(); ++i) fs::remove(logs[i], ec);
}

void LogFile::Write(std::string_view kind, std::string_view utf8) {
  if (file_ == nullptr) return;
  std::string line = Timestamp(services_.LocalNow());
  line += ' ';
  line += kind;
  // Pads the kind to six columns, so "INFO" gets two extra blanks.
  if (kind.size() < 6) line.append(6 - kind.size(), ' ');
  line += ' ';
  line += utf8;
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size()) GiveUp();
}

void LogFile::Flush() {
  if (file_ != nullptr && std::fflush(file_.get()) != 0) GiveUp();
}

void LogFile::GiveUp() {
  // errno is read right after the failed fwrite or fflush.
  problem_ = "writing the log file " + path_ + " failed: " + std::strerror(errno);
  file_.reset();
}

}  // namespace pelnix
