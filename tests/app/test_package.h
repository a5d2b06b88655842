// Update packages for the tests: Intel HEX text, and an "executable" with a
// package appended, built the way the vendor's tool lays it out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelnix::testing {

// Valid Intel HEX: `records` data records of 16 bytes from `seed`, extended
// address records where the address passes 64 KB, then the end record. CR LF.
std::string MakeHex(int records, std::uint32_t seed = 1);

struct PackageRecipe {
  std::string stub = std::string(4096, 'S');  // whatever precedes the package
  std::string boot_hex;                       // empty: no boot-code image
  std::string main_hex;                       // empty: no main-code image
  std::string boot_version = "B1.00";
  std::string main_version = "M1.00";
  bool force_update = false;
  std::string vendor = "Veltane";
  std::uint8_t language_code = 0;  // 0 English ... 4 Spanish
  std::vector<int> product_codes = {7};
  std::vector<std::pair<std::string, std::string>> companions;  // name, content
  // Added to the stated main-code size: a positive value makes the segment
  // start inside what precedes it.
  std::int32_t main_size_error = 0;
  // The stub alone, as a program that was never given a package.
  bool bare = false;
};

// Writes the package file into `folder` and returns its path.
std::string BuildPackage(const std::string& folder, const PackageRecipe& recipe);

}  // namespace pelnix::testing
