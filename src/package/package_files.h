// Whole-file helpers for the vendor tool's package code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelnix {

// A package cannot be larger: its sizes are 32-bit.
inline constexpr std::uint64_t kLargestWholeFile = std::uint64_t{1} << 31;

// A regular file of at most kLargestWholeFile bytes, read whole; false with
// errno set otherwise.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);
// Written beside `path` and renamed over it (a regular file or nothing may be
// there); false with errno set, `path` left as it was.
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The system's words for an errno value, or what sits at a path that was
// refused; "unknown error" for 0.
std::string ErrnoText(int error);

// Writes `image` to `scratch_source` and expands it into `dest` as the updater
// does: a compressed file is decoded, anything else copied unchanged. LZ
// errors propagate (lz::Exception).
void ExpandBytes(std::span<const std::uint8_t> image, const std::string& scratch_source,
                 const std::string& dest);

}  // namespace pelnix
