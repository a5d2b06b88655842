// A dialogue on the simulation host: one ComPort, the run's records and a log.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log_sink.h"
#include "common/message_catalogue.h"
#include "common/process_exit.h"
#include "common/run_config.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "modem/port_table.h"
#include "package/package_trailer.h"
#include "support/sim_host.h"

namespace pelnix::testing {

using sim::TimedBytes;

class DialogueTest : public ::testing::Test {
 protected:
  DialogueTest() { config.VendorName = "Veltane"; }

  DialogueContext& Ctx() {
    if (!context) {
      context.emplace(DialogueContext{h.loop, port, config, ports, trailer, log,
                                      [this](std::uint16_t s) { stored_states.push_back(s); }});
    }
    return *context;
  }

  // Message m in the run's language, with a suffix.
  std::string Msg(int m, const std::string& suffix = "") const {
    return MessageText(m, config.Language) + suffix;
  }

  sim::ModelModem& Modem(int n, modemsim::ModemConfig cfg = {}) {
    if (cfg.vendor_text == modemsim::ModemConfig{}.vendor_text) cfg.vendor_text = "Veltane V.92";
    return h.ports.AttachModem(n, cfg);
  }

  sim::SimHost h;
  ComPort port{h.loop, h.ports};
  RunConfig config;
  PortTable ports;
  PackageTrailer trailer;
  VectorLog log;
  std::vector<std::uint16_t> stored_states;
  std::optional<DialogueContext> context;
};

}  // namespace pelnix::testing
