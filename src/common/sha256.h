// SHA-256: the run's report gives the digest of each HEX image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pelnix {

class Sha256 {
 public:
  Sha256();
  void Update(const std::uint8_t* data, std::size_t size);
  // Lower-case hex; the object is spent afterwards.
  std::string FinishHex();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

// The digest of bytes in memory, as lower-case hex.
std::string Sha256Hex(std::span<const std::uint8_t> data);

}  // namespace pelnix
