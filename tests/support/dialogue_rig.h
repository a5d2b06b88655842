// What the modem dialogue runs with, on any host's event loop and serial
// ports: the ComPort, the run's configuration, port table, trailer and log,
// and the context that binds them. The dialogue fixture, the pseudo-terminal
// end-to-end test and the dialogue bench each derive from it.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "common/log_sink.h"
#include "common/run_config.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "modem/port_table.h"
#include "package/package_trailer.h"
#include "platform/host.h"

namespace pelnix::testing {

class DialogueRig {
 public:
  DialogueRig(platform::EventLoop& loop, platform::SerialPorts& serial,
              std::function<void(State state)> store_next_state = nullptr)
      : port(loop, serial),
        c{loop, port, config, ports, trailer, log, std::move(store_next_state), nullptr} {
    config.VendorName = "Veltane";
  }
  DialogueRig(const DialogueRig&) = delete;
  DialogueRig& operator=(const DialogueRig&) = delete;

  ComPort port;
  RunConfig config;
  PortTable ports;
  PackageTrailer trailer;
  VectorLog log;
  DialogueContext c;
};

}  // namespace pelnix::testing
