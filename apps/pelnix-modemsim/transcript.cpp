/*
 * Turns the simulator's finished state into a report. CompareImage checks an expected image
 * against the sessions the model recorded. Transcript builds one JSON object from the model's
 * configuration, final mode, event log and sessions. It adds the comparison only when one was
 * made, and the line's re-enumeration settings and drops only when a restart moment was chosen.
 * Both functions only read the model, options and line they are given.
 */
#include "transcript.h"

#include <algorithm>

namespace pelnix::modemsim {

ExpectResult CompareImage(const ModemModel& model, const std::string& path,
                          const std::string& expected) {
  ExpectResult r;
  r.file = path;
  r.expected_bytes = expected.size();
  const auto& sessions = model.sessions();
  // Every session is checked without stopping, so when several carry the same text the index of
  // the last one is reported.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (sessions[i].text == expected) {
      r.matched = true;
      r.session = static_cast<int>(i);
    }
  }
  // With no match, the newest session that reached an end-of-file record is compared; if no
  // session did, first_difference stays empty.
  if (!r.matched) {
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
      if (!it->end_of_file) continue;
      const auto& got = it->text;
      // The four-iterator mismatch stops at the shorter text, so a session that is a prefix of the
      // file gives its own length: got "AB" against "ABCD" gives 2, and got "ABXD" also gives 2.
      const auto diff = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
      r.first_difference = static_cast<std::size_t>(diff.first - got.begin());
      break;
    }
  }
  return r;
}

nlohmann::json Transcript(const ModemModel& model, const ServerOptions& options,
                          const std::optional<ExpectResult>& expect, const ModemLine& line) {
  using nlohmann::json;
  const ModemConfig& c = model.config();
  json overrides = json::object();
  for (const auto& [command, o] : c.overrides) {
    // Any action other than kRefuse is written as silence.
    overrides[command] = {{"action", o.action == Override::kRefuse ? "refuse" : "silence"},
                          {"times", o.times}};
  }
  json events = json::array();
  for (const auto& e : model.transcript()) {
    events.push_back({{"t_ms", e.at_ms}, {"dir", e.from_host ? "in" : "out"}, {"text", e.text}});
  }
  json sessions = json::array();
  for (const auto& s : model.sessions()) {
    // Measured from first to last byte, not from session start; a session whose bytes all came in
    // one millisecond has zero seconds and reports a rate of 0 instead of dividing by zero.
    const double seconds = static_cast<double>(s.last_byte_ms - s.first_byte_ms) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(s.text.size()) / seconds : 0.0;
    // At 9600 baud an 8N1 line carries 960 bytes a second, so a session received at 480 bytes a
    // second shows line_busy 0.5; a baud of 0 gives 0.
    sessions.push_back({{"start_ms", s.start_ms},
                        {"first_byte_ms", s.first_byte_ms},
                        {"last_byte_ms", s.last_byte_ms},
                        {"bytes", s.text.size()},
                        {"records", s.records},
                        {"bad_records", s.bad_records},
                        {"data_bytes", s.data_bytes},
                        {"end_of_file", s.end_of_file},
                        {"verdict", s.verdict},
                        {"bytes_per_second", rate},
                        // Against the emulated line's 8N1 byte rate.
                        {"line_busy", options.baud > 0 ? rate / (options.baud / 10.0) : 0.0}});
  }
  json j = {
      {"config",
       {{"start", StartStateName(c.start)},
        {"vendor", c.vendor_text},
        {"boot_version", c.boot_version},
        {"main_version", c.main_version},
        {"product_code", c.product_code},
        {"intel", c.intel},
        {"verdict", VerdictModeName(c.verdict)},
        {"overrides", overrides},
        {"reply_delay_ms", c.reply_delay_ms},
        {"rx_timeout_ms", c.rx_timeout_ms},
        {"verdict_delay_ms", c.verdict_delay_ms},
        {"baud", options.baud}}},
      {"final", {{"mode", ModeName(model.mode())}, {"code", CodeStateName(model.code())}}},
      {"templates_written", model.templates_written()},
      {"resets", model.resets()},
      {"bytes_received", model.bytes_received()},
      {"events", events},
      {"sessions", sessions},
  };
  if (expect) {
    j["expect"] = {{"file", expect->file},
                   {"matched", expect->matched},
                   {"expected_bytes", expect->expected_bytes},
                   {"session", expect->session}};
    // first_difference is written only when CompareImage found an end-of-file session to compare.
    if (expect->first_difference) j["expect"]["first_difference"] = *expect->first_difference;
  }
  // Unset values, such as a line that never returns, an empty name or a drop with no return time,
  // become JSON null instead of 0 or an empty string.
  if (options.reenumerate) {
    const ReenumerateOptions& r = line.reenumerate_options();
    j["config"]["reenumerate"] = {
        {"moment", RestartName(*options.reenumerate)},
        {"away_ms", r.never_return ? json(nullptr) : json(r.away_ms)},
        {"return_as", r.return_as.empty() ? json(nullptr) : json(r.return_as)},
        {"lose_answer", options.lose_answer}};
    json drops = json::array();
    for (const auto& e : line.reenumerations()) {
      drops.push_back({{"moment", RestartName(e.moment)},
                       {"left_ms", e.left_ms},
                       {"returned_ms", e.returned_ms ? json(*e.returned_ms) : json(nullptr)},
                       {"terminal", e.terminal.empty() ? json(nullptr) : json(e.terminal)},
                       {"link", e.link.empty() ? json(nullptr) : json(e.link)}});
    }
    j["reenumerations"] = drops;
  }
  return j;
}

}  // namespace pelnix::modemsim
