/*
 * Builds the inputs for the updater tests. MakeHex produces repeatable Intel HEX text from a seed.
 * Each record gets its checksum, and an extended address record is added where addresses pass 64
 * KB. BuildPackage LZ-compresses the boot and main images through temporary files and records
 * their sizes, versions, flags and companion files in a PackageTrailer. It then writes the stub,
 * the images, the companion contents and the encoded trailer, in that order, into one file.
 */
#include "app/test_package.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "lz/lz_file.h"
#include "package/package_trailer.h"
#include "package/trailer_codec.h"

namespace pelnix::testing {
namespace {

// Two uppercase hex digits from the low 8 bits of v.
std::string HexByte(unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

std::string Record(std::uint8_t type, std::uint16_t address,
                   const std::vector<std::uint8_t>& data) {
  // The checksum adds the length, both address bytes, the type and the data, then takes the two's
  // complement of the low byte. For the end record, the sum 1 gives 0x100 - 1 = FF.
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line = ":" + HexByte(static_cast<unsigned>(data.size())) + HexByte(address >> 8) +
                     HexByte(address & 0xFF) + HexByte(type);
  for (auto b : data) {
    line += HexByte(b);
    sum += b;
  }
  // The outer mask turns a zero sum into "00" rather than 0x100.
  return line + HexByte((0x100 - (sum & 0xFF)) & 0xFF) + "\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image as the package stores it: LZ-compressed under the name IMAGE.HEX.
std::string Compressed(const std::string& folder, const std::string& name, const std::string& hex) {
  // The compressor works on files, so the text goes through source and dest in the folder, and
  // both files are removed once the bytes are read.
  const std::string source = folder + "/" + name;
  const std::string dest = folder + "/" + name + ".lz";
  std::ofstream(source, std::ios::binary) << hex;
  lz::LZCompressFile(source, dest, nullptr, nullptr);
  std::string bytes = ReadFile(dest);
  std::filesystem::remove(source);
  std::filesystem::remove(dest);
  return bytes;
}

}  // namespace

std::string MakeHex(int records, std::uint32_t seed) {
  std::string hex;
  // The seed is mixed before use, so seeds 1 and 3 give different data.
  std::uint32_t state = seed * 2654435761u + 1;
  std::uint32_t upper = 0;
  for (int r = 0; r < records; ++r) {
    const std::uint32_t address = static_cast<std::uint32_t>(r) * 16;
    // Example: record 4096 has address 0x10000, so a type-4 record with data 00 01 comes before
    // it.
    if ((address >> 16) != upper) {
      upper = address >> 16;
      hex +=
          Record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
    }
    std::vector<std::uint8_t> data(16);
    for (auto& b : data) {
      // Linear congruential step. Each data byte is taken from bits 16 to 23 of the state.
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 16);
    }
    // Only the low 16 bits go in the data record. The upper bits come from the last type-4 record.
    hex += Record(0, static_cast<std::uint16_t>(address), data);
  }
  return hex + ":00000001FF\r\n";
}

std::string BuildPackage(const std::string& folder, const PackageRecipe& recipe) {
  PackageTrailer t;
  std::string boot, main;
  if (!recipe.boot_hex.empty()) boot = Compressed(folder, "BOOT.HEX", recipe.boot_hex);
  if (!recipe.main_hex.empty()) main = Compressed(folder, "MAIN.HEX", recipe.main_hex);
  t.BootSize = static_cast<std::int32_t>(boot.size());
  // main_size_error misstates only the trailer's main size. The bytes written are the true image.
  t.MainSize = static_cast<std::int32_t>(main.size()) + recipe.main_size_error;
  t.BootVersion = recipe.boot_version;
  t.MainVersion = recipe.main_version;
  t.ForceUpdate = recipe.force_update;
  t.ProductName = "Testmdm";
  t.VendorName = recipe.vendor;
  t.LanguageCode = recipe.language_code;
  for (int code : recipe.product_codes)
    t.ProductCodeFlags.at(static_cast<std::size_t>(code)) = true;
  // Checked before indexing, because the trailer has fixed room for the companion names and sizes.
  if (recipe.companions.size() > 4) throw std::invalid_argument("at most 4 companions");
  std::string companions;
  for (std::size_t i = 0; i < recipe.companions.size(); ++i) {
    t.CompanionNames[i] = recipe.companions[i].first;
    t.CompanionSizes[i] = static_cast<std::int32_t>(recipe.companions[i].second.size());
    companions += recipe.companions[i].second;
  }
  const TrailerBytes trailer = EncodePackageTrailer(t);
  // A fixed name, so a second build in the same folder overwrites the first.
  const std::string path = folder + "/pelnix-under-test";
  std::ofstream out(path, std::ios::binary);
  // The bare case writes the stub alone, with no images and no trailer.
  if (recipe.bare) {
    out << recipe.stub;
    return path;
  }
  out << recipe.stub << boot << main << companions;
  out.write(reinterpret_cast<const char*>(trailer.data()),
            static_cast<std::streamsize>(trailer.size()));
  return path;
}

}  // namespace pelnix::testing
