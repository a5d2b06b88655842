// The simulation host for tests: a virtual clock, simulated COM ports and the
// modems on their far ends.
//
//   SimHost h;
//   h.ports.AttachModem(2, {.start = modemsim::StartState::kBootCorrupt});
//   h.ports.SetMissing(1);              // Open(1) throws SerialError
//   h.ports.SetBusy(3);                 // so does Open(3)
//   h.ports.Port(4);                    // present, nothing answers
//   ... run the code under test on h.loop and h.ports ...
//   h.ports.Port(2).Sent();             // {virtual ms, bytes} the modem received
//
// SimLoop::WaitForEvent jumps virtual time to the next due event, so waits of
// seconds cost nothing; SimLoop::RunFor / RunUntil drive a main loop.
#pragma once

#include "modemsim/modem_config.h"
#include "support/sim_loop.h"
#include "support/sim_modem.h"
#include "support/sim_serial.h"

namespace pelnix::sim {

struct SimHost {
  SimLoop loop;
  SimSerialPorts ports{loop};
};

}  // namespace pelnix::sim
