// pelnix-pack: the vendor's tool to build, inspect and extract update packages
// and to compress and expand files.
//
// Exit codes: 0 success; 1 failure (one line on stderr); 2 usage or I/O error
// where a subcommand says so.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "pack_commands.h"
#include "package/temp_path.h"

#ifdef _WIN32
#include "lz/lz_utils.h"
#include "platform/win32/version_info.h"
#include "platform/win32/wide_text.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Compressed headers carry the source's FileVersion, as the updater's do.
  pelnix::lz::SetVersionInfoReader(&pelnix::platform::win32::ReadVersionInfoValue);
#endif
  // Scratch folders go with the process, also when a crash or Ctrl-C ends it.
  pelnix::RemoveScratchFoldersOnFatalSignals();
  CLI::App app{"Build, inspect and extract Pelnix update packages; compress and expand files."};
  app.name("pelnix-pack");
  app.set_version_flag("--version", "pelnix-pack (Pelnix) " PELNIX_RELEASE);
  app.require_subcommand(1, 1);
  pelnix::pack::Commands commands;
  pelnix::pack::AddLzCommands(app, commands);
  pelnix::pack::AddPackageCommands(app, commands);
  // CLI11 would only say that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    std::string known;
    bool found = false;
    for (const auto& c : commands) {
      found = found || c.sub->get_name() == argv[1];
      known += (known.empty() ? "" : ", ") + c.sub->get_name();
    }
    if (!found) {
      std::cerr << "pelnix-pack: unknown subcommand \"" << pelnix::VisibleText(argv[1])
                << "\" (one of " << known << ")\n";
      return 2;
    }
  }
  try {
#ifdef _WIN32
    // Paths in UTF-8, as the package and LZ code open them: the narrow argv
    // has lost every character outside the ANSI code page.
    std::vector<std::string> args = pelnix::platform::win32::Utf8Arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& a : args) utf8_argv.push_back(a.data());
    app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
#else
    app.parse(argc, argv);
#endif
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : 2;
  }
  for (const auto& c : commands) {
    if (!c.sub->parsed()) continue;
    try {
      return c.run();
    } catch (const std::exception& e) {
      std::cerr << "pelnix-pack " << c.sub->get_name() << ": " << e.what() << "\n";
      return 1;
    } catch (...) {
      // Caught so that the stack unwinds and every scratch folder is removed.
      std::cerr << "pelnix-pack " << c.sub->get_name() << ": unknown error\n";
      return 1;
    }
  }
  return 2;
}
