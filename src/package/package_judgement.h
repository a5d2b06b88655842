// Whether a file carries a package the updater can use at all, judged from
// its trailer and the file's length before anything touches a modem.
#pragma once

#include <cstdint>
#include <string>

#include "package/package_trailer.h"
#include "package/segment_layout.h"
#include "package/trailer_codec.h"

namespace pelnix {

inline constexpr char kDamagedPackage[] = "the package is damaged: ";
inline constexpr char kNoPackageCarried[] =
    "this program carries no update package; build one with pelnix-pack build --stub ...";

// False when the bytes cannot be a trailer that a package tool wrote, even a
// damaged one: many truth bytes other than 0 or 1, or zero bytes only. The
// end of a bare program looks like that.
bool LooksLikeTrailer(const TrailerBytes& raw);

struct PackageVerdict {
  std::string problem;      // empty: the sizes fit and there is a main-code image
  bool no_package = false;  // the file carries nothing that looks like a package
};

// `package_end` is where the package ends in the file (before a signature);
// negative when the file could not be read.
// `program_end`: where a PE program's own sections end (-1: not known); a
// package that ends there is none.
PackageVerdict JudgePackage(const TrailerBytes& raw, const PackageTrailer& trailer,
                            std::int64_t package_end, bool trailer_read,
                            std::int64_t program_end = -1);

// An image of a package that JudgePackage found sound, expanded in a scratch
// folder and read as Intel HEX: empty when it is whole, else what is wrong.
std::string ImageProblem(const std::string& exe_path, const PackageTrailer& trailer,
                         std::int64_t package_end, Segment segment);

}  // namespace pelnix
