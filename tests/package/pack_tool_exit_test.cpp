// The pelnix-pack program itself: what inspect and extract print and the
// exit codes that scripts read (0 sound, 1 a problem or no package, 2 usage
// or a file that cannot be read), and that extract writes nothing from a file
// that carries no package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

#include "package/trailer_codec.h"
#include "package_test_support.h"

extern char** environ;

namespace pelnix {
namespace {

using test::Bytes;
using test::fs::exists;

struct ToolRun {
  int rc = -1;
  std::string out;
  std::string err;
};

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class PackTool : public ::testing::Test {
 protected:
  PackTool() {
    // A program with no package appended: the tool itself.
    test::fs::copy_file(PELNIX_PACK_EXE, dir.File("bare"));
    Put("stub.exe", test::Pattern(3000, 77));
    Put("short.bin", test::Pattern(100, 3));
    const std::string hex = ":10010000214601360121470136007EFE09D2190140\r\n:00000001FF\r\n";
    Put("MAIN.HEX", Bytes(hex.begin(), hex.end()));
    const ToolRun build = Tool({"build", "--stub", "stub.exe", "--out", "update.exe", "--main",
                                "MAIN.HEX", "--main-version", "12345678", "--vendor", "Veltane"});
    EXPECT_EQ(build.rc, 0) << build.err;
    // A package that inspect finds fault with: extract still takes it apart.
    Bytes damaged = test::ReadBytes(dir.File("update.exe"));
    damaged[damaged.size() - PackageTrailer::kSize + trailer_layout::kLanguageCode] = 9;
    Put("damaged.exe", damaged);
  }

  void Put(const std::string& name, const Bytes& bytes) { test::WriteBytes(dir.File(name), bytes); }

  // Runs pelnix-pack in the scratch folder; its output goes through files, so
  // a long report cannot stall it.
  ToolRun Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {PELNIX_PACK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_argv;
    for (std::string& a : argv) c_argv.push_back(a.data());
    c_argv.push_back(nullptr);
    const std::string out = dir.File("tool.out"), err = dir.File("tool.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, c_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun r;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return r;
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Text(test::ReadBytes(out));
    r.err = Text(test::ReadBytes(err));
    test::fs::remove(out);
    test::fs::remove(err);
    return r;
  }

  test::ScratchDirectory dir;
};

TEST_F(PackTool, ExtractRefusesABareProgramWithInspectsLine) {
  const ToolRun inspect = Tool({"inspect", "bare"});
  const ToolRun extract = Tool({"extract", "bare", "out"});
  EXPECT_EQ(inspect.out,
            "bare: carries no update package (its last 355 bytes are not a package trailer)\n");
  EXPECT_EQ(extract.err, inspect.out);
  EXPECT_EQ(extract.out, "");
  EXPECT_EQ(extract.rc, inspect.rc);
  EXPECT_EQ(extract.rc, 1);
  EXPECT_FALSE(exists(dir.File("out")));
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int rc;
  const char* out;  // a part of standard output, "" for none expected
  const char* err;  // a part of standard error, "" for none expected
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class PackToolExits : public PackTool, public ::testing::WithParamInterface<ExitCase> {};

// The folder "out" appears only where a package was taken apart.
TEST_P(PackToolExits, CodeOutputAndFolder) {
  const ExitCase& c = GetParam();
  const ToolRun r = Tool(c.args);
  EXPECT_EQ(r.rc, c.rc) << "out: " << r.out << "\nerr: " << r.err;
  EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  if (*c.out == '\0') {
    EXPECT_EQ(r.out, "");
  }
  if (*c.err == '\0') {
    EXPECT_EQ(r.err, "");
  }
  const bool extracted = c.args[0] == "extract" && c.rc == 0;
  EXPECT_EQ(exists(dir.File("out")), extracted);
  if (extracted) {
    EXPECT_TRUE(exists(dir.File("out/main.hex")));
  }
}

const char kNoTrailer[] =
    "carries no update package (its last 355 bytes are not a package trailer)";
const char kTooShort[] = "100 bytes long, shorter than a package trailer (355 bytes)";
const char kNoPackageJson[] = "\"no_package\": true";
const char kUnreadable[] = "cannot read \"missing.exe\"";

const ExitCase kExitCases[] = {
    {"InspectSound", {"inspect", "update.exe"}, 0, "Signature: absent", ""},
    {"InspectDamaged", {"inspect", "damaged.exe"}, 1, "LanguageCode 9", ""},
    {"InspectBare", {"inspect", "bare"}, 1, kNoTrailer, ""},
    {"InspectBareJson", {"inspect", "--json", "bare"}, 1, kNoPackageJson, ""},
    {"InspectShort", {"inspect", "short.bin"}, 1, "", kTooShort},
    {"InspectShortJson", {"inspect", "--json", "short.bin"}, 1, kNoPackageJson, ""},
    {"InspectMissing", {"inspect", "missing.exe"}, 2, "", kUnreadable},
    {"InspectNoFile", {"inspect"}, 2, "", "EXE is required"},
    {"ExtractSound", {"extract", "update.exe", "out"}, 0, "main.hex", ""},
    {"ExtractDamaged", {"extract", "damaged.exe", "out"}, 0, "trailer.bin", ""},
    {"ExtractBare", {"extract", "bare", "out"}, 1, "", kNoTrailer},
    {"ExtractShort", {"extract", "short.bin", "out"}, 1, "", kTooShort},
    {"ExtractMissing", {"extract", "missing.exe", "out"}, 2, "", kUnreadable},
    {"ExtractNoFolder", {"extract", "update.exe"}, 2, "", "DIR is required"},
    // Refused for what the file is, before the folder's path is looked at.
    {"ExtractBareIntoNoParent", {"extract", "bare", "no/such/out"}, 1, "", kNoTrailer},
    {"UnknownSubcommand", {"unpack", "update.exe"}, 2, "", "unknown subcommand \"unpack\""},
};

INSTANTIATE_TEST_SUITE_P(Package, PackToolExits, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelnix
