// The LZ library's exceptions. Each carries a message text; EInOutError also
// the system's error code.
#pragma once

#include <stdexcept>
#include <string>

namespace pelnix::lz {

class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ETovexLZError : public Exception {
 public:
  using Exception::Exception;
};

class ETovexLZCompress : public ETovexLZError {
 public:
  using ETovexLZError::ETovexLZError;
};

// Internal misuse; deliberately not an ETovexLZError.
class ETovexLZDebug : public Exception {
 public:
  using Exception::Exception;
};

class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int error_code)
      : Exception(message), ErrorCode(error_code) {}
  int ErrorCode;
};

// A silent cancellation: handlers show no message for it.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace pelnix::lz
