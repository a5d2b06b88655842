// Raising routines and small file utilities of the LZ library.
#pragma once

#include <cstdint>
#include <string>

#include "lz/lz_errors.h"
#include "lz/lz_messages.h"

namespace pelnix::lz {

// Raises a new exception of class E with the catalogue text of `number`.
template <class E>
[[noreturn]] void RaiseLZError(int number) {
  throw E(LZMessageText(number));
}

std::string FormatLZMessage(int number, const std::string& name);

// As RaiseLZError, with "%s" in the text replaced by `name`.
template <class E>
[[noreturn]] void RaiseLZErrorFmt(int number, const std::string& name) {
  throw E(FormatLZMessage(number, name));
}

[[noreturn]] void RaiseIOError(const std::string& message, int error_code);

// The system error code for a C library errno value, numbered as the Windows
// host reports them (2 file not found, 5 access denied, ...), so that callers
// see the same codes on every platform.
int SystemErrorCode(int errno_value);
std::string SystemErrorText(int code);
// The text for a failed file operation's errno: the system's, or what sits at
// a path that was refused.
std::string FileErrorText(int errno_value);
// Raises EInOutError "Cannot <action> <file_name>: <system text>".
[[noreturn]] void RaiseFileError(const char* action, const std::string& file_name, int errno_value);

// b when b < a, else a.
std::int32_t LZMin(std::int32_t a, std::int32_t b);

// Size in bytes; EInOutError with the system's code when the file cannot be opened.
std::int32_t LZFileSize(const std::string& file_name);

// Last-write date and time in the MS-DOS format, local time; 0 when the file
// cannot be opened or its date lies outside the format's years 1980 to 2107.
std::int32_t LZFileDate(const std::string& file_name);

// Sets the file's last-write time from an MS-DOS date and time (local time).
// Returns false, and leaves the file alone, for a value that is no valid DOS
// date or when the system refuses.
bool SetLZFileDate(const std::string& file_name, std::int32_t dos_date_time);

// Version resources are a Windows feature: the Windows host installs a reader
// that looks the key up in the file's version block; elsewhere the default
// reader finds nothing.
using VersionInfoReader = std::string (*)(const std::string& file_name, const std::string& key);
void SetVersionInfoReader(VersionInfoReader reader);

// The value under `key` in the file's version resource; empty when there is none.
std::string GetVersionInfoValue(const std::string& file_name, const std::string& key);

// The file's "FileVersion" cut to 8 characters; "0" when it has none.
std::string LZVersionString(const std::string& file_name);

}  // namespace pelnix::lz
