// pelnix-modemsim: a modem with its boot loader on a pseudo-terminal, for
// trying a package without hardware and for end-to-end tests.
//
// It prints the terminal's path (and links it at --link), answers the
// updater's AT commands and HEX text until SIGTERM or SIGINT (or, with
// --hang-up-after, until it closes the terminal mid-upload), then writes a
// JSON transcript (--transcript) and exits: 0, or 3 when --expect was given
// and no uploaded image matched the file. With --reenumerate it drops the
// line when the modem restarts and prints the path of each new terminal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "lz/native_file.h"
#include "modem_line.h"
#include "modem_server.h"
#include "modemsim/modem_model.h"
#include "platform/posix/loop_poll.h"
#include "pty_pair.h"
#include "transcript.h"

namespace {

using namespace pelnix::modemsim;

// The write end of the signal pipe; it stays -1 until main sets it, so a signal that comes earlier
// writes nothing.
volatile sig_atomic_t g_signal_fd = -1;

// Wakes the event loop by writing one byte to the pipe, which a signal handler may do; errno is
// saved and restored so the interrupted code keeps its own value.
extern "C" void OnSignal(int) {
  const int saved = errno;
  const char c = 'x';
  if (g_signal_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_signal_fd, &c, 1);
  }
  errno = saved;
}

// "ATGBOOT5" or "ATGBOOT5:1" (the first time only).
void AddOverride(ModemConfig& cfg, const std::string& text, Override action) {
  std::string command = text;
  int times = 0;
  // Only the last colon counts, and only when something follows it: "ATGBOOT5:1" gives the command
  // "ATGBOOT5" with times 1, while "AT:" keeps the whole text with times 0.
  if (const auto colon = text.rfind(':'); colon != std::string::npos && colon + 1 < text.size()) {
    const std::string count = text.substr(colon + 1);
    // A suffix that is not all digits, as in "AT+X:ab", stays part of the command.
    if (std::all_of(count.begin(), count.end(), [](char c) { return std::isdigit(c) != 0; })) {
      command = text.substr(0, colon);
      times = std::stoi(count);
    }
  }
  // Upper-cased so that "atgboot5" and "ATGBOOT5" share one key; a later entry for the same
  // command replaces an earlier one.
  for (char& c : command) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cfg.overrides[command] = {action, times};
}

bool ReadFile(const std::string& path, std::string& out) {
  // The size limit passed is 1 << 30 bytes.
  const pelnix::FileHandle in = pelnix::OpenForReadingWhole(path, std::uint64_t{1} << 30);
  if (!in) return false;
  out.clear();
  char buffer[65536];
  // Reads 64 KiB at a time until fread returns 0; the ferror check then tells end of file apart
  // from a read error.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
    out.append(buffer, n);
  return std::ferror(in.get()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"A modem with its boot loader on a pseudo-terminal."};
  app.set_version_flag("--version", "pelnix-modemsim (Pelnix) " PELNIX_RELEASE);
  ModemConfig cfg;
  ServerOptions options;
  // The --start and --verdict texts are turned into enums only after parsing, so an unknown value
  // gets its own message and exit 2.
  std::string link, start = "main", verdict = "check", expect_path, transcript_path;
  std::vector<std::string> refusals, silences;
  std::string reenumerate;
  double away_seconds = 0;
  ReenumerateOptions reenumerate_options;

  app.add_option("--link", link, "Make a symlink to the terminal at this path");
  app.add_option("--start", start,
                 "main, boot-valid, boot-corrupt, boot-missing or absent (nothing answers)")
      ->capture_default_str();
  app.add_option("--vendor", cfg.vendor_text, "Identification text (ATI3)")->capture_default_str();
  app.add_option("--boot-version", cfg.boot_version, "Boot code version (ATI0 in the loader)")
      ->capture_default_str();
  app.add_option("--main-version", cfg.main_version, "Main code version (ATI0)")
      ->capture_default_str();
  app.add_option("--product-code", cfg.product_code, "Product code (ATY14)")->capture_default_str();
  app.add_flag("--intel", cfg.intel, "The loader answers AT{A} with INTEL");
  app.add_option("--verdict", verdict,
                 "check, success, no-rx-timeout or silent: the answer to a whole image")
      ->capture_default_str();
  app.add_option("--refuse", refusals, "Answer ERROR to a command (CMD or CMD:times)");
  app.add_option("--silence", silences, "Answer nothing to a command (CMD or CMD:times)");
  app.add_option("--reply-delay", cfg.reply_delay_ms, "Milliseconds before each answer")
      ->capture_default_str();
  app.add_option("--rx-timeout", cfg.rx_timeout_ms,
                 "Milliseconds without HEX text before \"No RX data timeout\"")
      ->capture_default_str();
  app.add_option("--verdict-delay", cfg.verdict_delay_ms,
                 "Milliseconds the loader spends writing an image before its verdict")
      ->capture_default_str();
  app.add_option("--baud", options.baud, "Take bytes no faster than this line rate (8N1)");
  app.add_option("--hang-up-after", options.hang_up_after,
                 "Close the terminal and exit once this many bytes of HEX text arrived");
  // The option pointers are kept so that count() can tell whether an option was given at all,
  // which its default value cannot show.
  auto* reenumerate_opt = app.add_option(
      "--reenumerate", reenumerate,
      "boot, main or reset: at every such restart the line drops, as a USB modem's does");
  auto* away_opt = app.add_option(
      "--away", away_seconds, "Seconds (0 to 600) before the modem comes back on a new terminal");
  auto* return_as_opt = app.add_option("--return-as", reenumerate_options.return_as,
                                       "Link the new terminal here instead of at --link");
  auto* never_opt = app.add_flag("--never-return", reenumerate_options.never_return,
                                 "The modem does not come back");
  auto* lose_opt = app.add_flag("--lose-answer", options.lose_answer,
                                "The answer of the restarting command never reaches the line");
  app.add_option("--expect", expect_path, "Compare the uploaded image with this HEX file");
  app.add_option("--transcript", transcript_path, "Write a JSON transcript here on exit");
  app.add_flag("-v,--verbose", options.verbose, "Show the dialogue on stderr");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A usage error exits 2, as the other programs' do; --help exits 0.
    const int rc = app.exit(e);
    // CLI11 also throws for --help and --version, and app.exit returns 0 for those; any other
    // parse error becomes 2.
    return rc == 0 ? 0 : 2;
  }

  const auto start_state = ParseStartState(start);
  const auto verdict_mode = ParseVerdictMode(verdict);
  if (!start_state || !verdict_mode) {
    std::cerr << "pelnix-modemsim: unknown --start or --verdict value\n";
    return 2;
  }
  if (reenumerate_opt->count() > 0) {
    options.reenumerate = RestartNamed(reenumerate);
    if (!options.reenumerate) {
      std::cerr << "pelnix-modemsim: --reenumerate takes boot, main or reset, not \"" << reenumerate
                << "\"\n";
      return 2;
    }
    // --away 0 is valid, so whether it was given is checked by count() rather than by its value.
    if (away_opt->count() == 0 && !reenumerate_options.never_return) {
      std::cerr << "pelnix-modemsim: --reenumerate needs --away SECONDS or --never-return\n";
      return 2;
    }
    // Written as a negation so that NaN, which fails both comparisons, is rejected too.
    if (!(away_seconds >= 0 && away_seconds <= 600)) {
      std::cerr << "pelnix-modemsim: --away takes 0 to 600 seconds\n";
      return 2;
    }
    if (reenumerate_options.never_return && return_as_opt->count() > 0) {
      std::cerr << "pelnix-modemsim: --return-as and --never-return exclude each other\n";
      return 2;
    }
    // Seconds become milliseconds rounded to nearest: 1.5 gives 1500, and 0.0004 gives 0.
    reenumerate_options.away_ms = static_cast<std::uint32_t>(std::lround(away_seconds * 1000));
  } else {
    // Without --reenumerate, each of these four options is refused; the first one given is named
    // in the message.
    for (const auto* o : {away_opt, return_as_opt, never_opt, lose_opt}) {
      if (o->count() > 0) {
        std::cerr << "pelnix-modemsim: " << o->get_name() << " needs --reenumerate\n";
        return 2;
      }
    }
  }
  cfg.start = *start_state;
  cfg.verdict = *verdict_mode;
  // Silences are added after refusals, so a command named in both ends up silent.
  for (const auto& r : refusals) AddOverride(cfg, r, Override::kRefuse);
  for (const auto& s : silences) AddOverride(cfg, s, Override::kSilent);
  std::string expected;
  // The expected image is read before any terminal exists, so a bad path exits 2 without opening a
  // pseudo-terminal.
  if (!expect_path.empty() && !ReadFile(expect_path, expected)) {
    std::cerr << "pelnix-modemsim: cannot read " << expect_path << ": "
              << pelnix::OpenFailureText(errno) << "\n";
    return 2;
  }

  int signal_pipe[2];
  // Nonblocking, so the handler's write never blocks on a full pipe and the drain loop below ends
  // when the pipe is empty.
  if (::pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
  g_signal_fd = signal_pipe[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // SIGHUP ends the run the same way as SIGTERM and SIGINT.
  sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  try {
    // Declared in this order so they are destroyed in reverse: the server unwatches its master
    // before the line closes it, and the loop goes last.
    pelnix::platform::posix::PollEventLoop loop;
    ModemLine line(loop, link);
    ModemModel model(cfg);
    ModemServer server(loop, line.master(), model, options);
    bool quit = false;
    // Drains every byte, so several signals give one wakeup; quit then ends the loop below.
    loop.Watch(signal_pipe[0], POLLIN, [&](short) {
      char buf[16];
      while (::read(signal_pipe[0], buf, sizeof buf) > 0) {
      }
      quit = true;
    });
    // The terminal is raw and held open: ready for the updater.
    std::printf("%s\n", line.terminal().c_str());
    // Flushed at once so a script reading stdout through a pipe sees the path without waiting for
    // the buffer to fill.
    std::fflush(stdout);
    if (options.reenumerate) {
      reenumerate_options.verbose = options.verbose;
      // The handler prints each new terminal's path, flushed for the same reason as the first one.
      line.Reenumerate(server, reenumerate_options, [&](const std::string& terminal) {
        std::printf("%s\n", terminal.c_str());
        std::fflush(stdout);
      });
    }

    // HangUpDue is checked again after processing so no 60-second wait starts once the hang-up is
    // due; the wait itself returns early on any event or timer.
    while (!quit && !server.HangUpDue()) {
      loop.ProcessMessages();
      if (!quit && !server.HangUpDue()) loop.WaitForEvent(60000);
    }
    if (server.HangUpDue()) {
      // Closes both ends of the current terminal, so the updater sees the line die.
      line.HangUp();
      if (options.verbose) std::fprintf(stderr, "pelnix-modemsim: line closed\n");
    }

    std::optional<ExpectResult> expect;
    // Compared only after the loop ends, so every session the model recorded is counted.
    if (!expect_path.empty()) expect = CompareImage(model, expect_path, expected);
    if (!transcript_path.empty()) {
      // Pretty-printed with two-space indents; invalid UTF-8 in the dialogue is replaced instead
      // of making dump throw.
      const std::string text = Transcript(model, options, expect, line)
                                   .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                               "\n";
      pelnix::ReplacementFile out(transcript_path);
      if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() ||
          !out.Commit()) {
        std::cerr << "pelnix-modemsim: cannot write " << transcript_path << ": "
                  << pelnix::OpenFailureText(out.error() != 0 ? out.error() : errno) << "\n";
        return 1;
      }
    }
    // Exit 3 only when --expect was given and nothing matched; a run without --expect exits 0.
    return expect && !expect->matched ? 3 : 0;
  } catch (const std::exception& e) {
    std::cerr << "pelnix-modemsim: " << e.what() << "\n";
    // Failures from opening or linking a terminal, thrown as exceptions, exit 1.
    return 1;
  }
}
