// The vendor tool's whole read of a package, on any file: `pelnix-pack
// inspect` (text and JSON, through the tool's own command code) and the
// extraction into a folder. Besides the sanitizers' checks: a command ends
// with an exit code rather than an exception, the extraction writes exactly
// the files it names and only into its folder, and nothing is left in the
// temporary folder or anywhere else under the scratch root.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "pack_commands.h"
#include "package/package_extract.h"

namespace {

using namespace pelnix;
using fuzz::Fail;
namespace fs = std::filesystem;

int RunTool(std::vector<std::string> args) {
  CLI::App app{"fuzz"};
  app.require_subcommand(1, 1);
  pack::Commands commands;
  pack::AddLzCommands(app, commands);
  pack::AddPackageCommands(app, commands);
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError&) {
    Fail("the tool refused its arguments");
  }
  for (const auto& c : commands) {
    if (!c.sub->parsed()) continue;
    try {
      return c.run();
    } catch (const std::exception& e) {
      Fail(c.sub->get_name() + " threw: " + e.what());
    }
  }
  Fail("no command ran");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pelnix::fuzz::RequireAbsolutePaths(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::ScratchRoot scratch;
  static const std::set<std::string> kBefore = [] {
    fuzz::WriteFile(scratch.work() / "pkg.exe", nullptr, 0);
    return scratch.List();
  }();
  const fs::path package = scratch.work() / "pkg.exe";
  const fs::path folder = scratch.work() / "out";
  fuzz::WriteFile(package, data, size);

  // The tool prints to the standard streams: kept, and dropped.
  std::ostringstream sink;
  std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* const err = std::cerr.rdbuf(sink.rdbuf());
  const int text_rc = RunTool({"inspect", package.string()});
  const int json_rc = RunTool({"inspect", "--json", package.string()});
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  if (text_rc != json_rc) Fail("inspect exits differently with --json");

  const PackageExtractResult r = ExtractPackage(package.string(), folder.string());
  std::set<std::string> expected = kBefore;
  if (!r.written.empty() || fs::exists(folder)) expected.insert("a/b/work/out");
  for (const std::string& name : r.written) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      Fail("the extraction names \"" + name + "\"");
    }
    expected.insert("a/b/work/out/" + name);
  }
  const std::set<std::string> now = scratch.List();
  if (now != expected) {
    std::string diff;
    for (const auto& p : now) {
      if (!expected.count(p)) diff += " +" + p;
    }
    for (const auto& p : expected) {
      if (!now.count(p)) diff += " -" + p;
    }
    Fail("the files are not what the extraction says:" + diff);
  }
  fuzz::ScratchRoot::Empty(folder);
  fs::remove(folder);
  return 0;
}
