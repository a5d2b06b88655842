// Ending the process from anywhere in the core, also from inside a nested wait.
// Thrown, never derived from std::exception, so handlers that catch failures
// (catch (const std::exception&)) let it pass; the program entry catches it.
#pragma once

namespace pelnix {

struct ProcessExit {
  int code;
};

[[noreturn]] inline void EndProcess(int code) {
  throw ProcessExit{code};
}

}  // namespace pelnix
