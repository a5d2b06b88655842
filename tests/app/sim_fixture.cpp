/*
 * Backs the updater tests with a private folder tree and recording fakes. UpdaterTest::SetUp
 * creates drive_c, windows and cwd folders under a fresh root and moves into cwd, and TearDown
 * moves back and deletes the tree. Run passes the host, registry and recording view to RunPelnix.
 * Once the window exists, it runs the callbacks that At and When queued in during_, so those must
 * be called before Run. SentLines and SentAt read back what the simulated ports received.
 */
#include "app/sim_fixture.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/program.h"
#include "package/temp_path.h"

namespace pelnix::testing {

std::vector<std::string> SimView::Lines() const {
  std::vector<std::string> lines;
  for (const auto& l : log) lines.push_back(l.text);
  return lines;
}

// Returns the time of the first matching line. On no match it adds a non-fatal failure and returns
// 0, so the test keeps running.
std::uint64_t SimView::TimeOf(const std::string& text) const {
  for (const auto& l : log) {
    if (l.text == text) return l.time;
  }
  ADD_FAILURE() << "no log line \"" << text << "\"";
  return 0;
}

bool SimView::Has(const std::string& text) const {
  return std::any_of(log.begin(), log.end(), [&](const TimedLine& l) { return l.text == text; });
}

namespace {

// The drive C: folders whose lock a RecordingOs of this process holds.
std::set<std::string>& HeldLocks() {
  // Shared by every RecordingOs in the process, so a second one on the same drive C: folder finds
  // the folder already taken.
  static std::set<std::string> held;
  return held;
}

}  // namespace

RecordingOs::RecordingOs(std::string drive_c, std::string windows)
    : drive_c_(std::move(drive_c)), windows_(std::move(windows)) {
  std::filesystem::create_directories(drive_c_);
  std::filesystem::create_directories(windows_);
}

RecordingOs::~RecordingOs() {
  // Only the instance that won the lock releases it, so a refused second instance leaves the first
  // one's lock held.
  if (locked_) HeldLocks().erase(drive_c_);
}

std::string RecordingOs::DriveCPath(const std::string& name) {
  return drive_c_ + "/" + name;
}

std::string RecordingOs::InfDirectory() {
  std::error_code ec;
  // The folder is created on demand and errors are ignored. The trailing slash lets callers append
  // a file name.
  std::filesystem::create_directories(windows_ + "/INF", ec);
  return windows_ + "/INF/";
}

bool RecordingOs::SetAttributes(const std::string& path, std::uint32_t attributes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // Read-only removes write permission for everyone. Clearing it adds back owner write only, e.g.
  // mode 0444 becomes 0644.
  if (attributes & platform::kAttrReadOnly) {
    fs::permissions(path, write, fs::perm_options::remove, ec);
  } else {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  return !ec;
}

bool RecordingOs::DeleteFile(const std::string& path) {
  // The path is recorded before any check, so attempts on folders or missing files also appear in
  // deleted.
  deleted.push_back(path);
  std::error_code ec;
  // Files only, never folders.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  return std::filesystem::remove(path, ec) && !ec;
}

bool RecordingOs::HoldSingleInstanceLock() {
  // The optional is set once, at the first request, whether or not the lock is then granted.
  if (!deletions_before_lock) deletions_before_lock = deleted.size();
  if (locked_) return true;
  // insert reports false when this folder is already in the set, which refuses the lock.
  locked_ = HeldLocks().insert(drive_c_).second;
  return locked_;
}

platform::DriverStaging RecordingOs::StageDriver(const std::string& inf_path) {
  staged.push_back(inf_path);
  std::vector<std::string> beside;
  std::error_code ec;
  // A listing error leaves beside empty. Sorting keeps the recorded names independent of directory
  // order.
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(inf_path).parent_path(), ec)) {
    beside.push_back(e.path().filename().string());
  }
  std::sort(beside.begin(), beside.end());
  staged_with.push_back(beside);
  return staging;
}

void UpdaterTest::SetUp() {
  root_ = CreatePrivateFolder("pelnix-app-");
  ASSERT_FALSE(root_.empty());
  for (const char* sub : {"drive_c", "windows", "cwd"}) {
    std::filesystem::create_directories(root_ + "/" + sub);
  }
  os_ = std::make_unique<RecordingOs>(root_ + "/drive_c", root_ + "/windows");
  old_cwd_ = std::filesystem::current_path().string();
  std::filesystem::current_path(root_ + "/cwd");
  // Points at a file that does not exist until Package builds one.
  exe_ = root_ + "/missing-executable";
}

void UpdaterTest::TearDown() {
  std::filesystem::current_path(old_cwd_);
  std::error_code ec;
  // Read-only files left by a failing test must not stop the clean-up.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(root_, ec);
}

int UpdaterTest::Run(std::vector<std::string> args, std::function<void(TForm1&)> during) {
  platform::Host host{h_.loop, h_.ports, *os_, registry_, view_};
  args.insert(args.begin(), exe_);
  const int code = RunPelnix(
      host, std::move(args),
      [&](TForm1& form) {
        // form_ is set only while the run is inside RunPelnix, and scheduled callbacks skip their
        // work once it is null again.
        form_ = &form;
        for (auto& fn : during_) fn(form);
        if (during) during(form);
      },
      recorder_);
  form_ = nullptr;
  return code;
}

void UpdaterTest::At(std::uint64_t at, std::function<void(TForm1&)> fn) {
  // Scheduling waits until the window exists; `at` is an absolute time on the loop.
  during_.push_back([this, at, fn](TForm1&) {
    h_.loop.At(at, [this, fn] {
      if (form_ != nullptr) fn(*form_);
    });
  });
}

void UpdaterTest::DuringMainUpload(std::function<void(TForm1&)> fn, std::int32_t blocks) {
  h_.ports.SetDrainRate(11520);
  When(
      [blocks](const TForm1& f) {
        // Strictly greater, so with the default of 2 blocks the callback fires while block 3 is
        // going out.
        return f.UpdateState == State::kUploadMainCode && f.ApdProtocol1.BlockNumber() > blocks;
      },
      std::move(fn));
}

void UpdaterTest::RemoveExecutableAt(State state) {
  When([state](const TForm1& f) { return f.UpdateState == state; },
       [this](TForm1&) { std::filesystem::remove(exe_); });
}

void UpdaterTest::When(std::function<bool(const TForm1&)> when, std::function<void(TForm1&)> fn) {
  during_.push_back([this, when, fn](TForm1&) {
    // The check reschedules itself through a weak reference; the test owns it.
    auto check = std::make_shared<std::function<void()>>();
    checks_.push_back(check);
    std::weak_ptr<std::function<void()>> weak = check;
    *check = [this, when, fn, weak] {
      if (form_ == nullptr) return;
      if (when(*form_)) {
        fn(*form_);
        return;
      }
      // The check polls every 5 virtual ms until `when` holds. After fn runs, nothing is
      // rescheduled.
      if (auto self = weak.lock())
        h_.loop.At(h_.loop.Time() + 5, [weak] {
          if (auto s = weak.lock()) (*s)();
        });
    };
    h_.loop.At(0, [weak] {
      if (auto s = weak.lock()) (*s)();
    });
  });
}

std::vector<std::string> UpdaterTest::DriveCFiles() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_ + "/drive_c")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> UpdaterTest::SentLines(int com) const {
  std::vector<std::string> lines;
  if (!h_.ports.Has(com)) return lines;
  const std::string text = const_cast<sim::SimSerialPorts&>(h_.ports).Port(com).SentText();
  std::string line;
  for (char c : text) {
    line += c;
    // Splits after each CR and keeps it; text after the last CR becomes a final line, e.g.
    // "AT\rATZ" gives "AT\r" and "ATZ".
    if (c == '\r') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::uint64_t UpdaterTest::SentAt(int com, const std::string& text, std::uint64_t after) const {
  for (const auto& t : const_cast<sim::SimSerialPorts&>(h_.ports).Port(com).Sent()) {
    // Matches the first write at or after `after` whose bytes contain text as a substring.
    if (t.time >= after && t.bytes.find(text) != std::string::npos) return t.time;
  }
  ADD_FAILURE() << "\"" << text << "\" never reached COM" << com;
  return 0;
}

}  // namespace pelnix::testing
