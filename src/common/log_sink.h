// Where log lines go: the window's log in the updater, a vector in tests.
#pragma once

#include <string>
#include <vector>

namespace pelnix {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One whole line, Windows-1252, without a line end.
  virtual void Line(const std::string& text) = 0;
};

// Keeps every line; for tests and tools.
class VectorLog : public LogSink {
 public:
  void Line(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

}  // namespace pelnix
