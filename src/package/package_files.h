// Whole-file helpers for the vendor tool's package code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelnix {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The system's words for an errno value; "unknown error" for 0.
std::string ErrnoText(int error);

// Writes `image` to `scratch_source` and expands it into `dest` as the updater
// does: a compressed file is decoded, anything else copied unchanged. LZ
// errors propagate (lz::Exception).
void ExpandBytes(std::span<const std::uint8_t> image, const std::string& scratch_source,
                 const std::string& dest);

}  // namespace pelnix
