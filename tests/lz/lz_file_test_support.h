// A scratch directory and recording callbacks for the file driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lz/lz_file.h"

namespace pelnix::lz::testing {

using Blob = std::vector<std::uint8_t>;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("pelnix-lz-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  void Write(const std::string& name, const Blob& bytes) const {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Blob Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }

  std::filesystem::path dir_;
};

// What the callbacks saw. Plain function pointers cannot carry state.
struct CallbackLog {
  std::vector<std::int32_t> progress;
  std::vector<std::string> progress_names;
  std::vector<TLZReportRec> queries;
  std::vector<std::string> query_dests;
  std::uint8_t answer = 1;
  int throw_on_call = -1;  // progress call (0-based) that throws

  static CallbackLog& Get() {
    static CallbackLog log;
    return log;
  }
  static void Reset() { Get() = CallbackLog{}; }

  static void Progress(TLZReportRec& report, std::int32_t count) {
    CallbackLog& log = Get();
    log.progress.push_back(count);
    log.progress_names.push_back(report.FileName);
    if (static_cast<int>(log.progress.size()) - 1 == log.throw_on_call) {
      throw std::runtime_error("stop");
    }
  }
  static std::uint8_t Query(TLZReportRec& report, const std::string& dest) {
    CallbackLog& log = Get();
    log.queries.push_back(report);
    log.query_dests.push_back(dest);
    return log.answer;
  }
};

}  // namespace pelnix::lz::testing
