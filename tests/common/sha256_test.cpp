// SHA-256 against the standard's examples, fed whole and in pieces that
// straddle the 64-byte blocks and the length field's boundary.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace pelnix {
namespace {

struct Known {
  std::string message;
  const char* digest;
};

class Sha256Known : public ::testing::TestWithParam<Known> {};

TEST_P(Sha256Known, WholeAndInPieces) {
  const Known& k = GetParam();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(k.message.data());
  EXPECT_EQ(Sha256Hex({bytes, k.message.size()}), k.digest);
  for (const std::size_t piece : {1u, 55u, 63u, 64u, 65u, 1000u}) {
    Sha256 sha;
    for (std::size_t at = 0; at < k.message.size(); at += piece) {
      sha.Update(bytes + at, std::min(piece, k.message.size() - at));
    }
    EXPECT_EQ(sha.FinishHex(), k.digest) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Standard, Sha256Known,
    ::testing::Values(Known{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                      Known{"abc",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                      // 56 bytes: the padding needs a second block.
                      Known{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
                      Known{std::string(1000000, 'a'),
                            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}));

}  // namespace
}  // namespace pelnix
