// Whole runs with their record: a recorder on the simulation host, its log
// files in a private folder and its report read back as JSON.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/run_recorder.h"
#include "app/sim_fixture.h"
#include "support/sim_record.h"

namespace pelnix::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RunRecord : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    logs_ = root_ + "/logs";
    report_ = root_ + "/report.json";
  }
  void TearDown() override {
    recorder_ = nullptr;
    recorder.reset();
    UpdaterTest::TearDown();
  }
  // Runs with a recorder; the report goes to report_.
  int RecordedRun(std::vector<std::string> args = {}, std::string log_path = "") {
    std::vector<std::string> command_line = args;
    command_line.insert(command_line.begin(), exe_);
    services_ = std::make_unique<sim::SimRecordServices>(h_.loop, logs_);
    recorder = std::make_unique<RunRecorder>(
        *services_, h_.loop, [](int n) { return "sim:COM" + std::to_string(n); },
        RecordOptions{"1.01", command_line, std::move(log_path), report_, port_device_, port_com_});
    recorder_ = recorder.get();
    return Run(std::move(args), [this](TForm1& form) { form.PortDevice = port_device_; });
  }
  nlohmann::json Report() const { return nlohmann::json::parse(ReadFile(report_)); }
  std::vector<int> States(const nlohmann::json& report) const {
    std::vector<int> states;
    for (const auto& s : report.at("states")) states.push_back(s.at("state").get<int>());
    return states;
  }

  std::string logs_;
  std::string report_;
  std::string port_device_;  // "--port DEVICE", standing for COM port_com_
  int port_com_ = 0;
  std::unique_ptr<sim::SimRecordServices> services_;
  std::unique_ptr<RunRecorder> recorder;
};

}  // namespace pelnix::testing
