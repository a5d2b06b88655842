// Finding a signature's certificate table at the end of a PE file.
#include "package/pe_certificate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lz/native_file.h"
#include "package/package_judgement.h"
#include "package_test_support.h"

namespace pelnix {
namespace {

using test::Bytes;

constexpr std::size_t kSecurityEntry = 0x98 + 112 + 4 * 8;

struct TableCase {
  const char* name;
  Bytes (*make)();
  bool found;
};

Bytes Signed() {
  return test::FakeSign(test::Concat({test::FakePeProgram(), test::Pattern(701)}), 1000);
}

const TableCase kTableCases[] = {
    {"signed PE32+", &Signed, true},
    {"signed PE32",
     [] {
       Bytes b = Signed();
       b[0x98] = 0x0B;  // magic 0x10B: the directories start 16 bytes earlier
       b[0x99] = 0x01;
       b[0x98 + 92] = 16;
       test::PutLe32(b, 0x98 + 96 + 32, test::Le32At(b, kSecurityEntry));
       test::PutLe32(b, 0x98 + 96 + 36, test::Le32At(b, kSecurityEntry + 4));
       return b;
     },
     true},
    {"unsigned PE",
     [] {
       return test::Concat({test::FakePeProgram(), test::Pattern(701)});
     },
     false},
    {"ELF program",
     [] {
       return test::Concat({Bytes{0x7F, 'E', 'L', 'F'}, test::Pattern(3000)});
     },
     false},
    {"too short for a header",
     [] {
       return Bytes{'M', 'Z'};
     },
     false},
    {"no PE signature",
     [] {
       Bytes b = Signed();
       b[0x81] = 'X';
       return b;
     },
     false},
    {"table does not reach the end",
     [] {
       Bytes b = Signed();
       b.push_back(0);
       return b;
     },
     false},
    {"table runs past the end",
     [] {
       Bytes b = Signed();
       b.pop_back();
       return b;
     },
     false},
    {"too few data directories",
     [] {
       Bytes b = Signed();
       b[0x98 + 108] = 4;
       return b;
     },
     false},
    {"PE header offset outside the file",
     [] {
       Bytes b = Signed();
       test::PutLe32(b, 0x3C, 0x7FFFFFF0);
       return b;
     },
     false},
    {"table begins inside the headers",
     [] {
       Bytes b = test::FakePeProgram(0x200);
       test::PutLe32(b, kSecurityEntry, 0x100);
       test::PutLe32(b, kSecurityEntry + 4, 0x100);
       return b;
     },
     false},
};

class CertificateTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(CertificateTables, AreFoundOnlyWhenTheyEndTheFile) {
  const Bytes file = GetParam().make();
  const auto table = FindCertificateTable(file);
  ASSERT_EQ(table.has_value(), GetParam().found);
  const auto size = static_cast<std::int64_t>(file.size());
  if (table) {
    EXPECT_EQ(table->offset + table->size, size);
    EXPECT_EQ(PackageEnd(file), table->offset);
  } else {
    EXPECT_EQ(PackageEnd(file), size);
  }

  // The same through an open file.
  test::ScratchDirectory dir;
  test::WriteBytes(dir.File("f.exe"), file);
  const FileHandle f(std::fopen(dir.File("f.exe").c_str(), "rb"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PackageEnd(f.get(), size), PackageEnd(file));
}

INSTANTIATE_TEST_SUITE_P(Package, CertificateTables, ::testing::ValuesIn(kTableCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(CertificateTable, SignedPackageEndsWhereTheTableBegins) {
  const Bytes unsigned_file = test::Concat({test::FakePeProgram(), test::Pattern(704)});
  const Bytes signed_file = test::FakeSign(unsigned_file, 1200);
  EXPECT_EQ(PackageEnd(signed_file), static_cast<std::int64_t>(unsigned_file.size()));
}

// A bare program ends where its last section ends; a package appended to it
// ends further on. The judgement tells the two apart by that alone.
TEST(PeSections, EndWhereTheLastSectionsRawDataEnds) {
  Bytes file = test::FakePeProgram(0x1000);
  file[0x80 + 4 + 2] = 2;  // NumberOfSections
  const std::size_t table = 0x80 + 4 + 20 + 240;
  test::PutLe32(file, table + 16, 0x200);  // .text: 0x200 bytes at 0x400
  test::PutLe32(file, table + 20, 0x400);
  test::PutLe32(file, table + 40 + 16, 0x600);  // .rsrc: 0x600 bytes at 0xA00
  test::PutLe32(file, table + 40 + 20, 0xA00);
  EXPECT_EQ(PeSectionsEnd([&](std::int64_t at, std::uint8_t* data, std::size_t n) {
              if (at < 0 || static_cast<std::size_t>(at) + n > file.size()) return false;
              std::copy_n(file.begin() + at, n, data);
              return true;
            }),
            0x1000);
  const Bytes not_pe(600, 0x41);
  EXPECT_EQ(PeSectionsEnd([&](std::int64_t at, std::uint8_t* data, std::size_t n) {
              if (at < 0 || static_cast<std::size_t>(at) + n > not_pe.size()) return false;
              std::copy_n(not_pe.begin() + at, n, data);
              return true;
            }),
            -1);

  // Bytes that decode to sizes that do not fit, at the end of the program
  // itself: no package at all. The same bytes past the program: a damaged one.
  TrailerBytes raw{};
  raw[0] = 0xAE;
  raw[1] = 0x30;
  PackageTrailer trailer;
  trailer.BootSize = 0x40000000;
  trailer.MainSize = 100;
  EXPECT_TRUE(JudgePackage(raw, trailer, 0x1000, true, 0x1000).no_package);
  const PackageVerdict appended = JudgePackage(raw, trailer, 0x2000, true, 0x1000);
  EXPECT_FALSE(appended.no_package);
  EXPECT_FALSE(appended.problem.empty());
}

// Bytes past a program whose end is known are a package, however little
// they look like a trailer: it is damaged, and says so.
TEST(PeCertificate, BytesPastAKnownProgramEndAreADamagedPackage) {
  TrailerBytes raw{};
  raw.fill(0x41);  // a trailer's truth bytes are 0 or 1: this is none
  PackageTrailer trailer;
  trailer.BootSize = 0x40000000;
  trailer.MainSize = 100;
  EXPECT_FALSE(LooksLikeTrailer(raw));
  const PackageVerdict past = JudgePackage(raw, trailer, 0x2000, true, 0x1000);
  EXPECT_FALSE(past.no_package);
  EXPECT_EQ(past.problem.rfind(kDamagedPackage, 0), 0u) << past.problem;
  // Where the program's end is not known, the looks decide.
  EXPECT_TRUE(JudgePackage(raw, trailer, 0x2000, true, -1).no_package);
}

#ifndef _WIN32
// The tests run as ELF programs with nothing appended: their own end is the
// end of their file.
TEST(PeCertificate, AnElfProgramEndsWhereItsFileEnds) {
  const std::string self = Utf8Path(RunningProgramPath());
  const FileHandle f(OpenNativeFile(self, "rb"));
  ASSERT_TRUE(f);
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(self));
  EXPECT_EQ(PeSectionsEnd(f.get(), size), size);
}
#endif

}  // namespace
}  // namespace pelnix
