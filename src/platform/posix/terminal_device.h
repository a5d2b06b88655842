// Whether a path is a terminal, told without opening it: opening a real
// serial port raises its modem lines, and a device that is no port at all
// (/dev/null) is held open by half the system, which would read as busy.
#pragma once

#include <optional>
#include <string>

namespace pelnix::platform::posix {

// Whether the character device `major`:`minor` belongs to a terminal driver
// listed in `drivers` (the format of /proc/tty/drivers); none when that
// cannot be read.
std::optional<bool> IsTerminalNumber(unsigned major, unsigned minor,
                                     const std::string& drivers = "/proc/tty/drivers");

// False for anything at `path` that is no terminal: a regular file, a folder,
// a FIFO, a character device of another driver. None when nothing is there
// or the drivers cannot be read; the open says what then.
std::optional<bool> IsTerminal(const std::string& path,
                               const std::string& drivers = "/proc/tty/drivers");

}  // namespace pelnix::platform::posix
