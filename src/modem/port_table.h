// The port search's record.
#pragma once

#include <array>
#include <cstdint>

namespace pelnix {

struct PortTable {
  std::uint8_t SelectedPort = 0;              // COM number; 0 while none is chosen
  std::array<std::uint8_t, 5> Responding{};   // index 1 to 4
  std::array<std::uint8_t, 5> CodeDamaged{};  // index 1 to 4
  std::uint8_t ModemsFound = 0;

  // Per-port flags exist for COM1 to COM4 only; any other port reads 0.
  static std::uint8_t Flag(const std::array<std::uint8_t, 5>& flags, int port) {
    return port >= 1 && port <= 4 ? flags[port] : 0;
  }
  void Clear() { *this = PortTable{}; }
};

}  // namespace pelnix
