# Included after every project() of the cross build (CMAKE_PROJECT_INCLUDE).
# Debian's GoogleTest sources define GTest::gtest, GTest::gmock and
# GTest::gtest_main themselves, and the top-level list defines the same aliases
# after add_subdirectory; renaming GoogleTest's own namespace avoids the clash.
# Needs CMP0126 NEW so that GoogleTest's cache entry does not replace this.
set(cmake_package_name PelnixBundledGTest)
