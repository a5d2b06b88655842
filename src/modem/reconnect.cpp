#include "modem/reconnect.h"

#include <algorithm>
#include <set>

#include "modem/dialogue.h"
#include "modem/port_discovery.h"

namespace pelnix {
namespace {

using platform::SerialError;
using platform::SystemPort;

// Opens COM<com> on `port` if it is there now. The tries of a wait are not
// the run's record: only the open that finds the modem's port is.
bool OpenIfThere(ComPort& port, platform::SerialPorts& serial, int com) {
  // A bare open first: it costs one system call while the port is away,
  // where the component's open first asks who else holds the port (on Linux
  // a walk through every process's open files).
  try {
    serial.Open(com);
  } catch (const SerialError&) {
    return false;
  }
  PortObserver* const observer = port.Observer;
  port.Observer = nullptr;
  port.SetComNumber(com);
  bool opened = true;
  try {
    port.Open();
  } catch (const SerialError&) {
    opened = false;
  }
  port.Observer = observer;
  if (opened && observer != nullptr) observer->PortOpened(com, serial.DeviceName(com));
  return opened;
}

}  // namespace

const char* RestartMomentWord(RestartMoment moment) {
  switch (moment) {
    case RestartMoment::kBootLoader:
      return "boot-loader";
    case RestartMoment::kMainCode:
      return "main-code";
    case RestartMoment::kReset:
      return "reset";
  }
  return "?";
}

const char* RestartMomentText(RestartMoment moment) {
  switch (moment) {
    case RestartMoment::kBootLoader:
      return "when the modem restarted into its boot loader";
    case RestartMoment::kMainCode:
      return "when the modem restarted into its main code";
    case RestartMoment::kReset:
      return "when the modem reset";
  }
  return "when the modem restarted";
}

bool SameUsbDevice(const SystemPort& a, const SystemPort& b) {
  if (!a.usb_serial.empty() || !b.usb_serial.empty()) return a.usb_serial == b.usb_serial;
  return !a.location.empty() && a.location == b.location;
}

void RestartWatch::Expect(RestartMoment moment, int com) {
  expected_ = moment;
  com_ = com;
  identity_ = SystemPort{};
  before_.clear();
  // After the reset nothing is awaited, so nothing is looked for.
  if (moment == RestartMoment::kReset) return;
  for (const SystemPort& p : serial_.ListPorts()) {
    if (p.com == com) identity_ = p;
    if (p.present) before_.push_back(p.device);
  }
}

bool RestartWatch::AwaitReturn(DialogueContext& c, RestartMoment moment) {
  const int from = com_ != 0 ? com_ : c.port.ComNumber();
  const std::string from_device = serial_.DeviceName(from);
  const std::uint32_t start = c.loop.Now();
  const std::uint32_t limit = wait_s * 1000;
  c.port.Close();
  if (observer != nullptr) observer->WaitingForReturn(from, moment, wait_s);

  bool changed = false;
  serial_.WatchPortChanges([&changed] { changed = true; });
  const std::set<std::string> before(before_.begin(), before_.end());
  std::set<std::string> seen;   // new devices already told to the observer
  std::set<std::string> asked;  // new devices held by others, or silent or not the modem
  const AttentionAnswer wanted = moment == RestartMoment::kBootLoader ? AttentionAnswer::kBootLoader
                                                                      : AttentionAnswer::kMainCode;
  int to = 0;
  for (;;) {
    // Under its old name first: most modems come back so.
    if (OpenIfThere(c.port, serial_, from)) {
      to = from;
      break;
    }
    std::vector<SystemPort> fresh;
    std::set<std::string> listed;
    for (const SystemPort& p : serial_.ListPorts()) {
      if (!p.present || p.com == from || before.contains(p.device)) continue;
      listed.insert(p.device);
      if (seen.insert(p.device).second && observer != nullptr) observer->PortAppeared(p);
      fresh.push_back(p);
    }
    // A port that went and came again may be the modem on a second try.
    std::erase_if(asked, [&listed](const std::string& d) { return !listed.contains(d); });
    std::erase_if(fresh, [&asked](const SystemPort& p) { return asked.contains(p.device); });
    // Another program's port is never taken, whoever it is. (Asking costs a
    // walk through every process's open files on Linux: once per port.)
    std::erase_if(fresh, [&](const SystemPort& p) {
      if (serial_.OtherUsers(p.com).empty()) return false;
      asked.insert(p.device);
      return true;
    });
    for (const SystemPort& p : fresh) {
      if (SameUsbDevice(p, identity_) && OpenIfThere(c.port, serial_, p.com)) {
        to = p.com;
        break;
      }
    }
    if (to != 0) break;
    if (!fresh.empty()) {
      const auto answers = AskTogether(c.loop, serial_, fresh, c.port.Observer);
      for (std::size_t i = 0; i < fresh.size() && to == 0; ++i) {
        if (answers[i] == wanted && OpenIfThere(c.port, serial_, fresh[i].com)) to = fresh[i].com;
      }
      if (to != 0) break;
      // A port that would not open yet (its permissions not set yet, say)
      // is tried again; one that answered is not the modem.
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (answers[i]) asked.insert(fresh[i].device);
      }
    }
    const std::uint32_t elapsed = c.loop.Now() - start;
    if (elapsed >= limit) break;
    changed = false;
    PacedDelayUntil(c.loop,
                    static_cast<std::uint16_t>(std::min<std::uint32_t>(kPollMs, limit - elapsed)),
                    [&changed] { return changed; });
  }
  serial_.WatchPortChanges({});

  if (to == 0) {
    gone_ = true;
    if (observer != nullptr) {
      observer->NotReturned(from, "COM" + std::to_string(from) + " went away " +
                                      RestartMomentText(moment) + " and did not come back within " +
                                      std::to_string(wait_s) + " s");
    }
    return false;
  }
  c.ports.SelectedPort = static_cast<std::uint8_t>(to);
  if (observer != nullptr) {
    observer->Returned(
        {from, from_device, to, serial_.DeviceName(to), moment, c.loop.Now() - start});
  }
  return true;
}

void ExpectRestart(DialogueContext& c, RestartMoment moment) {
  if (c.restart == nullptr) return;
  // A line gone before the command that restarts the modem went out was not
  // taken by the restart.
  if (c.port.Lost()) {
    c.restart->Settle();
    return;
  }
  c.restart->Expect(moment, c.port.ComNumber());
}

void RestartSettled(DialogueContext& c) {
  if (c.restart != nullptr) c.restart->Settle();
}

bool FollowRestart(DialogueContext& c) {
  if (!c.port.Lost()) return true;
  if (c.restart == nullptr || !c.restart->expected_) return false;
  const RestartMoment moment = *c.restart->expected_;
  c.restart->expected_.reset();
  // After the reset line nothing is awaited: the run goes on without it.
  if (moment == RestartMoment::kReset) return false;
  return c.restart->AwaitReturn(c, moment);
}

}  // namespace pelnix
