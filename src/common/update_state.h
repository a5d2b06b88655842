// The states of the update's table. `UpdateState` keeps the number: the log's
// "Error in state N" and the run record show it.
#pragma once

#include <cstdint>

namespace pelnix {

enum class State : std::uint16_t {
  kStart = 0,     // read the command line and the package's trailer
  kScanCom2 = 1,  // the scan probes COM2, COM1, COM3, COM4 in turn
  kScanCom1 = 2,
  kScanCom3 = 3,
  kScanCom4 = 4,          // the last port: nothing found ends the run, unless
  kScanSystemPorts = 5,   // ... the system lists other ports: probed together
  kModemChosen = 21,      // ask the product code, choose the first image
  kExtractBootCode = 22,  // boot code image out of the package
  kExpandBootCode = 24,   // ... expanded to Intel HEX
  kPrepareBootCode = 25,  // flash mode, version check, programming mode
  kUploadBootCode = 30,   // the HEX upload; its end event moves on
  kBootVerdict = 40,      // the boot loader's verdict and the restart
  kBootCodeDone = 50,     // on to the main code, if the package has one
  kExtractMainCode = 52,  // main code image out of the package
  kExpandMainCode = 54,   // ... expanded to Intel HEX
  kPrepareMainCode = 55,  // flash mode, version check, programming mode
  kUploadMainCode = 60,   // the HEX upload; its end event moves on
  kMainVerdict = 70,      // the boot loader's verdict and the restart
  kSplitCompanion1 = 80,  // the companion files out of the package, one a state
  kSplitCompanion2 = 81,
  kSplitCompanion3 = 82,
  kSplitCompanion4 = 83,
  kPlaceCompanions = 85,  // the companion files to their places
  kFinishModem = 90,      // the modem's templates reset: the update succeeded
  kFailure = 95,          // the update failed
  kFinal = 99,            // clean up and end the process
};

constexpr std::uint16_t StateNumber(State s) {
  return static_cast<std::uint16_t>(s);
}

}  // namespace pelnix
