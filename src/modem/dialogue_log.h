// Log lines of the dialogue: a catalogue text in the run's language, then the
// caller's suffix.
#pragma once

#include <string>

#include "common/message_catalogue.h"
#include "modem/dialogue.h"

namespace pelnix::dialogue {

inline void Log(DialogueContext& c, Msg message, const std::string& suffix = "") {
  c.log.Line(MessageText(message, c.config.Language) + suffix);
}

// "2." for COM2.
inline std::string PortSuffix(int port) {
  return std::to_string(port) + ".";
}

}  // namespace pelnix::dialogue
