// The fixed temporary files and their removal.
#include "package/temp_files.h"

#include <gtest/gtest.h>

#include "package_test_support.h"

namespace pelnix {
namespace {

// Every leftover is made read-only and hidden first. The fake records each deletion, and the test
// expects them in exactly kRemovalOrder, from its first name to its last.
TEST(TempFiles, ReadOnlyHiddenLeftoversOfAnEarlierRunAreRemovedInOrder) {
  test::ScratchDirectory dir;
  test::FakeOsServices os(dir.path());
  for (const char* name : temp_names::kRemovalOrder) {
    test::WriteBytes(os.DriveCPath(name), test::Pattern(10));
    os.SetAttributes(os.DriveCPath(name), platform::kAttrReadOnly | platform::kAttrHidden);
  }

  DeleteTempFiles(os);

  std::vector<std::string> expected;
  for (const char* name : temp_names::kRemovalOrder) {
    EXPECT_FALSE(test::fs::exists(os.DriveCPath(name))) << name;
    expected.push_back(os.DriveCPath(name));
  }
  EXPECT_EQ(os.deletions, expected);
  EXPECT_EQ(os.deletions.front(), os.DriveCPath("~1~Z~6~1.$$$"));
  EXPECT_EQ(os.deletions.back(), os.DriveCPath("~1~Z~6~X.$$$"));
}

// Even with none of the files present, the fake's record holds a deletion for all six names.
TEST(TempFiles, MissingFilesAreTheNormalCase) {
  test::ScratchDirectory dir;
  test::FakeOsServices os(dir.path());
  DeleteTempFiles(os);
  EXPECT_EQ(os.deletions.size(), 6u);
}

}  // namespace
}  // namespace pelnix
