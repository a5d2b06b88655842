/*
 * Finds a modem among ports beyond COM1 to COM4 by asking many ports at once. PlanExtraPorts
 * orders the system's list by kind and COM number, drops COM1 to COM4 and repeated numbers, and
 * marks Bluetooth ports and out-of-range numbers as passed over. AskAttention opens each remaining
 * port and sends "AT". WaitForAttention then collects every answer within one shared limit.
 * ProbeExtraPorts walks the plan in order and runs the full probe only until one port is
 * identified. Every port, probed or not, is turned into a TriedPort record through Tried and
 * NoteLost.
 */
#include "modem/port_discovery.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "modem/at_protocol.h"
#include "modem/dialogue_log.h"
#include "modem/reply_matcher.h"
#include "modem/tick_limit.h"

namespace pelnix {
namespace {

using platform::SerialError;
using platform::SystemPort;

// Named ports come first, then modem, USB and other ports; Bluetooth, and any kind not listed
// here, ranks last at 4.
int KindRank(SystemPort::Kind kind) {
  switch (kind) {
    case SystemPort::Kind::kNamed:
      return 0;
    case SystemPort::Kind::kModem:
      return 1;
    case SystemPort::Kind::kUsb:
      return 2;
    case SystemPort::Kind::kOther:
      return 3;
    case SystemPort::Kind::kBluetooth:
      break;
  }
  return 4;
}

// One port of the round: open, "AT" sent, its answer awaited.
struct Candidate {
  const ExtraPort* planned = nullptr;
  std::unique_ptr<ComPort> port;
  // Each candidate has its own matcher fed only from its own port, so answers on several ports are
  // matched independently.
  ReplyMatcher matcher{at::kAttentionAnswers.alternatives};
  int answer = 0;                     // as WaitForReply numbers them
  std::optional<ProbeResult> failed;  // it could not be opened or sent to
  std::optional<std::string> lost;    // the line of a port that went away meanwhile
};

// A probed port that went away is said and recorded as lost, whatever the
// probe made of its silence.
void NoteLost(DialogueContext& c, const Candidate& cand, TriedPort& t) {
  // An identified modem keeps its result even if its line went afterwards; for any other port the
  // loss line replaces what the probe recorded.
  if (!cand.lost || t.result == "identified") return;
  c.log.Line(*cand.lost);
  t.result = "lost";
  t.detail = *cand.lost;
}

std::string Label(const SystemPort& port) {
  return PortLabel(port.com, port.device);
}

// Takes what arrived on each port until every one has answered, gone, or
// the probe's limit for "AT" has passed, which all share: they were sent
// together.
void WaitForAttention(platform::EventLoop& loop, std::vector<Candidate>& candidates) {
  // One limit serves all candidates, since every "AT" has already gone out by the time this runs.
  TickLimit limit(loop, at::kReplyTicks);
  for (;;) {
    loop.ProcessMessages();
    bool waiting = false;
    for (Candidate& cand : candidates) {
      if (cand.failed || cand.answer != 0) continue;
      // Taking stops at the match, and answered or failed candidates are skipped in later rounds.
      while (cand.answer == 0 && cand.port->CharsWaiting() > 0) {
        cand.answer = cand.matcher.Feed(cand.port->TakeChar());
      }
      // A lost port stops counting as waiting, so a round in which all ports are answered or lost
      // returns before the limit.
      if (cand.answer == 0 && !cand.port->Lost()) waiting = true;
    }
    if (!waiting || limit.Expired()) return;
    // Blocks until an event comes or the shared limit is due, instead of spinning.
    loop.WaitForEvent(limit.MsLeft());
  }
}

// Opens `port` and sends it "AT" as a new candidate of `candidates` (whose
// room is reserved, so that the loss hook's place stays put).
Candidate& AskAttention(platform::EventLoop& loop, platform::SerialPorts& serial,
                        const SystemPort& port, PortObserver* observer,
                        std::vector<Candidate>& candidates) {
  Candidate cand;
  cand.port = std::make_unique<ComPort>(loop, serial);
  cand.port->Observer = observer;
  cand.port->SetComNumber(port.com);
  const std::uint32_t started = loop.Now();
  try {
    cand.port->Open();
  } catch (const std::exception& error) {
    cand.failed = FailedProbe(false, error);
  }
  // A port whose open took longer than the extra-port limit is closed and counted as not opened
  // with kind kSlow, which Tried reports as "slow-to-open".
  if (!cand.failed && loop.Now() - started > kExtraOpenLimitMs) {
    cand.port->Close();
    cand.failed = ProbeResult{ProbeResult::Kind::kNotOpened,
                              Label(port) + ": still opening after 2 s", SerialError::Kind::kSlow};
  }
  if (!cand.failed) {
    try {
      cand.port->SendText(at::kAttention);
    } catch (const std::exception& error) {
      // The port did open, so the failure is passed as opened and the port is closed again.
      cand.failed = FailedProbe(true, error);
      cand.port->Close();
    }
  }
  candidates.push_back(std::move(cand));
  Candidate& placed = candidates.back();
  // The hook is set only once the candidate sits in the vector, and it points at that element's
  // `lost`. It stays valid only because callers reserve room for every candidate, so no later
  // push_back moves it.
  placed.port->OnPortLost = [lost = &placed.lost](const std::string& line) { *lost = line; };
  return placed;
}

}  // namespace

std::vector<std::optional<AttentionAnswer>> AskTogether(platform::EventLoop& loop,
                                                        platform::SerialPorts& serial,
                                                        const std::vector<SystemPort>& ports,
                                                        PortObserver* observer) {
  std::vector<Candidate> candidates;
  candidates.reserve(ports.size());
  for (const SystemPort& port : ports) AskAttention(loop, serial, port, observer, candidates);
  WaitForAttention(loop, candidates);
  std::vector<std::optional<AttentionAnswer>> answers;
  for (Candidate& cand : candidates) {
    if (cand.failed) {
      // A port that could not be opened or sent to gives no answer, while a port that opened but
      // stayed silent gives answer 0.
      answers.emplace_back();
    } else {
      answers.emplace_back(static_cast<AttentionAnswer>(cand.answer));
    }
    cand.port->Close();
  }
  return answers;
}

std::vector<ExtraPort> PlanExtraPorts(std::vector<SystemPort> listed) {
  // For example, USB COM9, modem COM12 and USB COM5 are ordered COM12, COM5, COM9.
  std::stable_sort(listed.begin(), listed.end(), [](const SystemPort& a, const SystemPort& b) {
    const int ra = KindRank(a.kind);
    const int rb = KindRank(b.kind);
    return ra != rb ? ra < rb : a.com < b.com;
  });
  std::vector<ExtraPort> plan;
  std::vector<int> seen;
  for (SystemPort& port : listed) {
    // The scan has had COM1 to COM4 already.
    if (port.com >= 1 && port.com <= 4) continue;
    // Only the first entry in sorted order is kept, so a COM number listed twice keeps its
    // better-ranked kind.
    if (std::find(seen.begin(), seen.end(), port.com) != seen.end()) continue;
    seen.push_back(port.com);
    // Passed-over ports stay in the plan so that they are still reported.
    ExtraPort e{std::move(port), {}};
    if (e.port.kind == SystemPort::Kind::kBluetooth) {
      e.passed_over = "a Bluetooth port";
    } else if (e.port.com < 1 || e.port.com > 255) {
      e.passed_over = "no COM number from 1 to 255";
    }
    plan.push_back(std::move(e));
  }
  return plan;
}

TriedPort Tried(const SystemPort& port, const ProbeResult& result) {
  TriedPort t{port.com, port.device, port.friendly, port.usb_id, {}, result.why};
  switch (result.kind) {
    case ProbeResult::Kind::kNotOpened:
      switch (result.error) {
        case SerialError::Kind::kMissing:
          t.result = "missing";
          break;
        case SerialError::Kind::kBusy:
          t.result = "busy";
          break;
        case SerialError::Kind::kDenied:
          t.result = "no-permission";
          break;
        case SerialError::Kind::kSlow:
          t.result = "slow-to-open";
          break;
        case SerialError::Kind::kFailed:
          t.result = "error";
          break;
      }
      break;
    case ProbeResult::Kind::kFailed:
      t.result = "error";
      break;
    case ProbeResult::Kind::kSilent:
      t.result = "silent";
      break;
    case ProbeResult::Kind::kNotIdentified:
      t.result = "not-identified";
      break;
    case ProbeResult::Kind::kIdentified:
      t.result = "identified";
      break;
  }
  return t;
}

int ProbeExtraPorts(DialogueContext& c, platform::SerialPorts& serial,
                    const std::vector<ExtraPort>& plan, PortObserver* observer,
                    const std::function<void(const TriedPort&)>& tried) {
  // The pause each probe makes before it opens its port, made once for all.
  PacedDelay(c.loop, at::kBeforeProbe);
  std::vector<Candidate> candidates;
  candidates.reserve(plan.size());  // each port's loss is noted in its place
  for (const ExtraPort& e : plan) {
    if (!e.passed_over.empty()) continue;
    // Candidates are made in plan order, skipping passed-over entries. The walk below skips those
    // same entries before advancing `next`, so each remaining entry meets its own candidate.
    AskAttention(c.loop, serial, e.port, observer, candidates).planned = &e;
  }
  WaitForAttention(c.loop, candidates);

  int chosen = 0;
  auto next = candidates.begin();
  for (const ExtraPort& e : plan) {
    const int n = e.port.com;
    if (!e.passed_over.empty()) {
      // Passed-over ports are logged only while no modem has been chosen, but every one is
      // reported to `tried`.
      if (chosen == 0) c.log.Line(Label(e.port) + " is " + e.passed_over + ": passed over.");
      TriedPort t{n, e.port.device, e.port.friendly, e.port.usb_id, "passed-over", e.passed_over};
      if (e.port.kind == SystemPort::Kind::kBluetooth) t.result = "bluetooth";
      if (tried) tried(t);
      continue;
    }
    Candidate& cand = *next++;
    ProbeResult result;
    // After the chosen port, later ports get no probe and no log line; one that replied to "AT" is
    // reported as "answered".
    if (chosen != 0) {
      // Too late to matter: it only ever got "AT".
      if (cand.failed) {
        result = *cand.failed;
      } else {
        result.kind = ProbeResult::Kind::kSilent;
      }
      TriedPort t = Tried(e.port, result);
      if (!cand.failed && cand.answer != 0) t.result = "answered";
      cand.port->Close();
      NoteLost(c, cand, t);
      if (tried) tried(t);
      continue;
    }
    c.log.Line("Checking COM" + std::to_string(n) + "...");
    if (cand.failed) {
      c.log.Line(cand.failed->why + "; passed over.");
      result = *cand.failed;
    } else if (cand.answer == 0) {
      // As the probe words silence, without its pauses: nothing more is sent.
      if (!cand.lost) dialogue::Log(c, Msg::kNoDevice, dialogue::PortSuffix(n));
      result.kind = ProbeResult::Kind::kSilent;
    } else {
      // The probe runs on this candidate's own port with no next-state hand-off and no restart
      // watch, so a line lost here is simply lost.
      DialogueContext on_port{c.loop,    *cand.port, c.config, c.ports,
                              c.trailer, c.log,      {},       c.observer};
      try {
        result = ProbeAnswered(on_port, n, static_cast<AttentionAnswer>(cand.answer));
      } catch (const std::exception& error) {
        result = FailedProbe(true, error);
      }
    }
    cand.port->Close();
    // The first identified port in plan order is chosen, and 0 is returned when none was
    // identified.
    if (result.kind == ProbeResult::Kind::kIdentified) chosen = n;
    TriedPort t = Tried(e.port, result);
    NoteLost(c, cand, t);
    if (tried) tried(t);
  }
  return chosen;
}

}  // namespace pelnix
