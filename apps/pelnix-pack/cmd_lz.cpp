// pelnix-pack compress, expand and lz-info: thin wrappers over src/lz.
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "common/cp1252.h"
#include "common/file_closer.h"
#include "lz/lz_dos_time.h"
#include "lz/lz_names.h"
#include "lz/lz_utils.h"
#include "lz/native_file.h"
#include "pack_commands.h"

namespace pelnix::pack {

namespace {

// Converts struct tm's years since 1900 and zero-based month back to calendar numbers; a value
// TmFromDosDateTime rejects is shown as its raw 32-bit hex instead.
std::string DosDateText(std::int32_t dos) {
  const auto tm = lz::TmFromDosDateTime(dos);
  char text[80];
  if (!tm) {
    std::snprintf(text, sizeof text, "0x%08X (not a valid date)", static_cast<unsigned>(dos));
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900,
                  tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
  }
  return text;
}

int LzInfo(const std::string& name) {
  // errno is cleared first so that a failed open reports its own cause, and ENOENT is used when
  // the open left errno at zero.
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(OpenNativeFile(name, "rb"));
  if (!file) lz::RaiseFileError("open", name, errno ? errno : ENOENT);
  lz::TLZHeaderRec h;
  // IsLZFile fills h from the header; a file without one is no error but exit code 1 with a
  // one-line note on standard output.
  if (!lz::IsLZFile(file.get(), h)) {
    std::cout << VisibleText(name) << ": not a compressed file\n";
    return 1;
  }
  // The header's texts are whatever the compressing tool stored.
  std::cout << "StoredName     " << VisibleText(h.StoredName) << "\n"
            << "ExpandedSize   " << h.ExpandedSize << "\n"
            << "CompressedSize " << h.CompressedSize << "\n"
            << "FileDate       " << DosDateText(h.FileDate) << "\n"
            << "Version        " << VisibleText(h.Version) << "\n"
            << "Signature      " << VisibleText(h.Signature) << "\n";
  return 0;
}

}  // namespace

void AddLzCommands(CLI::App& app, Commands& commands) {
  struct Args {
    std::string in;
    std::string out;
  };
  // One Args is shared by all three subcommands; this works because main accepts exactly one
  // subcommand per run, so only one set of options is ever filled.
  auto args = std::make_shared<Args>();

  auto* compress =
      app.add_subcommand("compress", "Compress a file (43-byte header and LZSS stream)");
  compress->add_option("IN", args->in, "file to compress")->required();
  compress->add_option("OUT", args->out, "compressed file to create")->required();
  // Returns 0 whenever the library call returns; an exception it throws reaches main's handler,
  // which prints it and exits 1.
  commands.push_back({compress, [args] {
                        lz::LZCompressFile(args->in, args->out, nullptr, nullptr);
                        return 0;
                      }});

  auto* expand = app.add_subcommand(
      "expand", "Expand a compressed file; a file that is not compressed is copied unchanged");
  expand->add_option("IN", args->in, "compressed file")->required();
  expand->add_option("OUT", args->out, "file to create")->required();
  commands.push_back({expand, [args] {
                        lz::LZExpandFile(args->in, args->out, nullptr, nullptr);
                        return 0;
                      }});

  auto* info = app.add_subcommand(
      "lz-info", "Print a compressed file's header (exit 1 when the file is not compressed)");
  info->add_option("FILE", args->in, "file to inspect")->required();
  commands.push_back({info, [args] { return LzInfo(args->in); }});
}

}  // namespace pelnix::pack
