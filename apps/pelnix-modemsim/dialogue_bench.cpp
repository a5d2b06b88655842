// pelnix-dialogue-bench: runs the modem dialogue over the POSIX host against
// a modem on COM<n> (normally pelnix-modemsim) and reports its own CPU time,
// for scripts/bench-serial.sh.
//
//   dialogue mode: probe, product code, flash mode, version check,
//     programming mode, a one-line image, verdict and restart, over and over
//     for --seconds of wall time;
//   upload mode (--upload FILE): one pass with FILE uploaded in between.
//
// Prints one JSON object on stdout.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "modem/ascii_upload.h"
#include "platform/posix/loop_poll.h"
#include "platform/posix/serial_termios.h"
#include "support/dialogue_rig.h"

namespace {

using namespace pelnix;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The POSIX host's loop and serial ports, built before the dialogue's parts.
struct PosixHostBase {
  platform::posix::PollEventLoop loop;
  platform::posix::TermiosSerialPorts serial{loop};
};

struct Bench : PosixHostBase, testing::DialogueRig {
  Bench() : DialogueRig(loop, serial) {}

  // Up to programming mode; false when the modem did not go along.
  bool Prepare(int n) {
    ports = PortTable{};
    ProbePort(c, n);
    if (ports.ModemsFound == 0) return false;
    ports.SelectedPort = static_cast<std::uint8_t>(n);
    if (!ports.CodeDamaged[static_cast<std::size_t>(n)]) CheckProductCode(c);
    return EnterFlashMode(c) == ModeEntry::kEntered &&
           CheckMainVersion(c) == VersionCheck::kNeeded &&
           EnterProgrammingMode(c) == ModeEntry::kEntered;
  }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the modem dialogue against a modem and reports CPU time."};
  int com = 2;
  double seconds = 30;
  std::string upload_path, vendor = "Veltane", main_version = "M1.00";
  app.add_option("--port", com, "COM number (PELNIX_COM<n> names its device)");
  app.add_option("--seconds", seconds, "Dialogue mode: how long to keep talking");
  app.add_option("--vendor", vendor, "Maker's name the identification must contain");
  app.add_option("--main-version", main_version, "Version text that makes the image needed");
  app.add_option("--upload", upload_path, "Upload mode: the HEX file to send");
  CLI11_PARSE(app, argc, argv);

  Bench b;
  b.config.VendorName = vendor;
  b.config.MainVersion = main_version;
  b.trailer.ProductCodeFlags[7] = true;

  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  auto wall = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  };
  int passes = 0;
  double upload_seconds = 0;
  std::int64_t uploaded = 0;
  bool ok = true;

  if (upload_path.empty()) {
    while (ok && wall() < seconds) {
      ok = b.Prepare(com);
      if (!ok) break;
      b.port.SendText(":00000001FF\r\n");
      ReportProgramResult(b.c, at::kBootVerdictTicks, at::kAfterBootVerdict);
      b.port.Close();
      ++passes;
    }
  } else {
    ok = b.Prepare(com);
    if (ok) {
      AsciiUpload upload(b.loop, b.port);
      bool done = false, failed = false;
      upload.OnProtocolError = [&](int) { failed = true; };
      upload.OnProtocolFinish = [&](int) { done = true; };
      const double t0 = wall();
      upload.StartUpload(upload_path);
      while (!done) {
        b.loop.ProcessMessages();
        if (!done) b.loop.WaitForEvent(1000);
      }
      upload_seconds = wall() - t0;
      uploaded = static_cast<std::int64_t>(upload.BlockNumber()) * upload.BlockLength();
      ReportProgramResult(b.c, at::kMainVerdictTicks, at::kAfterMainVerdict);
      ok = !failed && b.config.LoaderAnswered == 1;
      b.port.Close();
      passes = 1;
    }
  }

  const double wall_s = wall();
  const double cpu_s = CpuSeconds() - cpu_start;
  std::printf(
      "{\"ok\": %s, \"passes\": %d, \"wall_s\": %.3f, \"cpu_s\": %.4f, \"cpu_share\": %.5f, "
      "\"wakeups\": %llu, \"upload_s\": %.3f, \"uploaded_blocks_bytes\": %lld, \"log_lines\": "
      "%zu}\n",
      ok ? "true" : "false", passes, wall_s, cpu_s, wall_s > 0 ? cpu_s / wall_s : 0.0,
      static_cast<unsigned long long>(b.loop.Wakeups()), upload_seconds,
      static_cast<long long>(uploaded), b.log.lines.size());
  return ok ? 0 : 1;
}
