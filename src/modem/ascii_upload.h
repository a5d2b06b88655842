// The file-transfer component's ASCII upload: the file's bytes unchanged, in
// blocks of up to 1000 bytes, each written once the transmit buffer has room.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modem/com_port.h"
#include "platform/host.h"

namespace pelnix {

class AsciiUpload {
 public:
  // Error codes of OnProtocolError and OnProtocolFinish.
  static constexpr int kErrorNone = 0;
  static constexpr int kErrorTimeout = 1;   // a handshake wait ran past 1092 ticks
  static constexpr int kErrorFileOpen = 2;  // the file could not be read
  static constexpr int kErrorPort = 3;      // the port could not be opened or failed

  AsciiUpload(platform::EventLoop& loop, ComPort& port);
  ~AsciiUpload();

  // Starts in the background; the events below report progress and the end,
  // always from the event loop, never from inside this call. A file that
  // cannot be read ends the upload with OnProtocolError, then
  // OnProtocolFinish. Ignored while an upload is in progress.
  void StartUpload(const std::string& path);
  bool InProgress() const;
  // Ends an upload in progress at once and reports nothing: the file is
  // closed (Windows removes no open file) and nothing more is written.
  void Stop();

  std::int32_t BlockLength() const;  // 1000
  std::int32_t BlockNumber() const;  // blocks sent so far

  std::function<void()> OnProtocolStatus;                // every 10 ticks
  std::function<void(int error_code)> OnProtocolError;   // before finish, on failure
  std::function<void(int error_code)> OnProtocolFinish;  // ends every upload

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelnix
