// The run's log file: one line per event, each with the local time in
// milliseconds, in UTF-8. A log that cannot be opened or written is given up
// with the reason kept; the run goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_closer.h"
#include "platform/host.h"

namespace pelnix {

class LogFile {
 public:
  static constexpr std::size_t kKeptLogFiles = 20;

  // `requested`: a file, a folder, or empty for the host's default folder.
  // In a folder the file gets a name of its own and only the newest
  // kKeptLogFiles logs are kept.
  LogFile(platform::RecordServices& services, const platform::LocalTime& started,
          const std::string& requested);

  // "<time> <kind> <text>", the kind padded to six columns.
  void Write(std::string_view kind, std::string_view utf8);
  void Flush();

  // Empty when no file could be opened.
  const std::string& Path() const { return path_; }
  // Why the log could not be opened or written; empty while all is well.
  const std::string& Problem() const { return problem_; }

  // "2026-12-12 19:30:00.123".
  static std::string Timestamp(const platform::LocalTime& t);
  // "pelnix-20261212-193000-4242.log".
  static std::string FileName(const platform::LocalTime& t, std::uint32_t pid);
  // Keeps the newest `keep` files named pelnix-*.log in `folder`.
  static void PruneFolder(const std::string& folder, std::size_t keep);

 private:
  void GiveUp();

  platform::RecordServices& services_;
  FileHandle file_;
  std::string path_;
  std::string problem_;
};

}  // namespace pelnix
