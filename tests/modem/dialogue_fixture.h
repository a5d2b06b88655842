// A dialogue on the simulation host: one ComPort, the run's records and a log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "common/process_exit.h"
#include "support/dialogue_rig.h"
#include "support/sim_host.h"

namespace pelnix::testing {

using sim::TimedBytes;

// A modem of the package's maker that starts in state s.
inline modemsim::ModemConfig Start(modemsim::StartState s) {
  modemsim::ModemConfig cfg;
  cfg.start = s;
  cfg.vendor_text = "Veltane V.92";
  return cfg;
}

// The simulation host, built before the dialogue's parts that work on it.
struct SimHostBase {
  sim::SimHost h;
};

class DialogueTest : public ::testing::Test, protected SimHostBase, protected DialogueRig {
 protected:
  DialogueTest() : DialogueRig(h.loop, h.ports, [this](State s) { stored_states.push_back(s); }) {}

  DialogueContext& Ctx() { return c; }

  // Message m in the run's language, with a suffix.
  std::string Text(Msg m, const std::string& suffix = "") const {
    return MessageText(m, config.Language) + suffix;
  }

  sim::ModelModem& Modem(int n, modemsim::ModemConfig cfg = {}) {
    if (cfg.vendor_text == modemsim::ModemConfig{}.vendor_text) cfg.vendor_text = "Veltane V.92";
    return h.ports.AttachModem(n, cfg);
  }

  std::vector<State> stored_states;
};

}  // namespace pelnix::testing
