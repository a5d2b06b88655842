// A std::FILE* that closes itself.
#pragma once

#include <cstdio>
#include <memory>

namespace pelnix {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pelnix
