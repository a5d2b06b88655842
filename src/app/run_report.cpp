/*
 * Turns a RunReport into one JSON object and writes it to disk. ReportJson opens the object,
 * WriteRun adds the run's plain fields, and then each part follows in a fixed order through
 * helpers that all append to the same JsonWriter: port, ports tried, reconnections, modem,
 * package, images, companions, states and log. A part held as an empty optional becomes null.
 * OutcomeWord and Iso8601 produce the outcome and time texts the report stores. WriteReportFile
 * sends the finished text through a ReplacementFile and commits it only after the whole write has
 * succeeded.
 */
#include "app/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/json_writer.h"
#include "app/log_file.h"
#include "lz/native_file.h"

namespace pelnix {
namespace {

namespace fs = std::filesystem;

// Writes one object for the chosen port. The name and id keys are left out entirely when unknown,
// whereas WritePortsTried always writes them and lets Member handle the empty value.
void WritePort(JsonWriter& j, const ReportPort& port) {
  j.BeginObject();
  j.Member("com", port.com);
  j.Member("device", port.device);
  // What the system's list tells of the device, where it tells.
  if (port.friendly_name) j.Member("friendly_name", *port.friendly_name);
  if (port.usb_id) j.Member("usb_id", *port.usb_id);
  j.Member("chosen_by", port.chosen_by);
  j.EndObject();
}

// Maps the empty string to nullopt so Member treats it like any other absent value; "x" stays "x".
std::optional<std::string> UnlessEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A TriedPort keeps detail, friendly name and USB id as plain strings, with empty meaning none.
// Each entry becomes one object, in vector order.
void WritePortsTried(JsonWriter& j, const std::vector<TriedPort>& ports) {
  j.BeginArray();
  for (const TriedPort& t : ports) {
    j.BeginObject();
    j.Member("com", t.com);
    j.Member("device", t.device);
    j.Member("result", t.result);
    j.Member("detail", UnlessEmpty(t.detail));
    j.Member("friendly_name", UnlessEmpty(t.friendly));
    j.Member("usb_id", UnlessEmpty(t.usb_id));
    j.EndObject();
  }
  j.EndArray();
}

// Writes all four keys every time; the optional answers go to Member as they are.
void WriteModem(JsonWriter& j, const ReportModem& modem) {
  j.BeginObject();
  j.Member("identification", modem.identification);
  j.Member("version_answer", modem.version_answer);
  j.Member("product_code", modem.product_code);
  j.Member("code_damaged", modem.code_damaged);
  j.EndObject();
}

// Sizes and names go into two separate arrays, each in its vector's order, so a size and a name
// are paired only by their position.
void WritePackage(JsonWriter& j, const ReportPackage& package) {
  j.BeginObject();
  j.Member("vendor", package.vendor);
  j.Member("boot_version", package.boot_version);
  j.Member("main_version", package.main_version);
  j.Member("force_update", package.force_update);
  j.Member("boot_size", package.boot_size);
  j.Member("main_size", package.main_size);
  j.Key("companion_sizes");
  j.BeginArray();
  for (const std::int64_t size : package.companion_sizes) j.Integer(size);
  j.EndArray();
  j.Key("companion_names");
  j.BeginArray();
  for (const std::string& name : package.companion_names) j.String(name);
  j.EndArray();
  j.EndObject();
}

// Whether the image needed flashing; unknown when the modem gave no answer.
std::optional<bool> Needed(const std::optional<VersionCheck>& check) {
  // Comparing an optional with an enumerator is false when the optional is empty, so an empty
  // check and any third value both fall through to nullopt.
  if (check == VersionCheck::kNeeded) return true;
  if (check == VersionCheck::kNotNeeded) return false;
  return std::nullopt;
}

void WriteImage(JsonWriter& j, const ReportImage& image) {
  j.BeginObject();
  // Any kind other than kBoot is written as "main".
  j.Member("kind", image.kind == ImageKind::kBoot ? "boot" : "main");
  j.Member("hex_bytes", image.hex_bytes);
  j.Member("sha256", image.sha256);
  j.Member("hex_problem", image.hex_problem);
  j.Member("needed", Needed(image.version_check));
  j.Member("bytes_sent", image.bytes_sent);
  j.Key("upload_seconds");
  j.OptionalDecimal(image.upload_seconds, 3);
  j.Member("upload_end", image.upload_end);
  j.Member("verdict", image.verdict);
  j.Member("LoaderAnswered", image.loader_answered);
  j.EndObject();
}

void WriteCompanion(JsonWriter& j, const ReportCompanion& companion) {
  j.BeginObject();
  j.Member("name", companion.name);
  j.Member("action", companion.action);
  if (companion.published_name) j.Member("published_name", *companion.published_name);
  j.EndObject();
}

// Only adds members. The caller must already have opened the object, which is why ReportJson calls
// this straight after BeginObject and before its first Key. The "format" value names this layout
// for readers.
void WriteRun(JsonWriter& j, const RunReport& r) {
  j.Member("format", "pelnix-report/1");
  j.Member("program_version", r.program_version);
  j.Member("started", r.started);
  j.Member("ended", r.ended);
  j.Member("exit_code", r.exit_code);
  j.Member("debug_mode", r.debug_mode);
  j.Member("language", r.language);
  j.Member("outcome", OutcomeWord(r.outcome));
  j.Member("outcome_text", r.outcome_text);
  j.Member("check", r.check);
  j.Member("exit_codes", r.exit_codes);
  j.Member("restart_needed", r.restart_needed);
  j.Member("error", r.error);
  j.Member("log_file", r.log_file);
}

}  // namespace

// kError breaks out of the switch to the shared return. Any value that no case matches also ends
// as "error".
const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUpdated:
      return "updated";
    case Outcome::kNoModem:
      return "no-modem";
    case Outcome::kNotNeeded:
      return "not-needed";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNotResponding:
      return "not-responding";
    case Outcome::kRejected:
      return "rejected";
    case Outcome::kBadPackage:
      return "bad-package";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kPortLost:
      return "port-lost";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kTerminated:
      return "terminated";
    case Outcome::kCurrent:
      return "current";
    case Outcome::kUpdateAvailable:
      return "update-available";
    case Outcome::kError:
      break;
  }
  return "error";
}

// Index 10 is the character that follows a ten-character date, so this relies on Timestamp
// starting with the date and one separator. The zone comes from the minutes offset: 60 gives
// "+01:00", -330 gives "-05:30" (330 / 60 = 5 and 330 % 60 = 30), and 0 gives "+00:00".
std::string Iso8601(const platform::LocalTime& t) {
  std::string text = LogFile::Timestamp(t);
  text[10] = 'T';
  const int offset = t.utc_offset_minutes;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return text + zone;
}

// The keys always appear in the same order. A missing port, modem or package is written as null,
// and the vectors become arrays, empty when they hold nothing. Both branches of the conditional
// expressions return void, so they work as if/else.
std::string ReportJson(const RunReport& r) {
  JsonWriter j;
  j.BeginObject();
  WriteRun(j, r);
  j.Key("port");
  r.port ? WritePort(j, *r.port) : j.Null();
  j.Key("ports_tried");
  WritePortsTried(j, r.ports_tried);
  j.Key("reconnections");
  j.BeginArray();
  for (const ReportReconnection& c : r.reconnections) {
    j.BeginObject();
    j.Member("from", c.from);
    j.Member("from_device", c.from_device);
    j.Member("to", c.to);
    j.Member("to_device", c.to_device);
    j.Member("moment", c.moment);
    j.Member("after_ms", c.after_ms);
    j.EndObject();
  }
  j.EndArray();
  j.Key("modem");
  r.modem ? WriteModem(j, *r.modem) : j.Null();
  j.Key("package");
  r.package ? WritePackage(j, *r.package) : j.Null();
  j.Key("images");
  j.BeginArray();
  for (const ReportImage& image : r.images) WriteImage(j, image);
  j.EndArray();
  j.Key("companions");
  j.BeginArray();
  for (const ReportCompanion& c : r.companions) WriteCompanion(j, c);
  j.EndArray();
  j.Key("states");
  j.BeginArray();
  for (const ReportState& e : r.states) {
    j.BeginObject();
    // States are written as their numbers from StateNumber, not as names.
    j.Member("state", StateNumber(e.state));
    j.Member("ms", e.ms);
    j.EndObject();
  }
  j.EndArray();
  j.Key("log");
  j.BeginArray();
  for (const std::string& line : r.log) j.String(line);
  j.EndArray();
  j.EndObject();
  return j.Text();
}

// `why` is set only on a false return and is left unchanged on success. Each failure returns
// before Commit, so the text is committed only after it was written in full.
bool WriteReportFile(const std::string& path, const std::string& text, std::string& why) {
  // Beside the target, then renamed over it: a reader never sees half a report.
  ReplacementFile file(path);
  if (!file) {
    why = OpenFailureText(file.error());
    return false;
  }
  // A short write can leave errno at zero. EIO then stands in, so `why` still reads as a failure.
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
    why = OpenFailureText(errno != 0 ? errno : EIO);
    return false;
  }
  if (!file.Commit()) {
    why = OpenFailureText(file.error());
    return false;
  }
  return true;
}

}  // namespace pelnix
