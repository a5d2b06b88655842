// The port search's record.
#pragma once

#include <array>
#include <cstdint>

namespace pelnix {

struct PortTable {
  // Flags by COM number: COM1 to COM4 of the scan, and the system's other
  // ports probed after it. A port never probed reads 0.
  using Flags = std::array<std::uint8_t, 256>;

  std::uint8_t SelectedPort = 0;  // COM number; 0 while none is chosen
  Flags Responding{};
  Flags CodeDamaged{};
  std::uint8_t ModemsFound = 0;

  static std::uint8_t Flag(const Flags& flags, int port) {
    return port >= 1 && port <= 255 ? flags[static_cast<std::size_t>(port)] : 0;
  }
  void Clear() { *this = PortTable{}; }
};

}  // namespace pelnix
