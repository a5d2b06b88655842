// The simulated modem's behaviour: what it answers in each mode, how its boot
// loader checks HEX text, and its overrides.
#include "modemsim/modem_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modemsim/hex_record.h"

namespace pelnix::modemsim {
namespace {

// One line for ParseHexRecord and whether it must parse.
struct RecordCase {
  const char* line;
  bool valid;
};

class HexRecordCheck : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HexRecordCheck, Validity) {
  EXPECT_EQ(ParseHexRecord(GetParam().line).has_value(), GetParam().valid) << GetParam().line;
}

// Valid: a data record, an end-of-file record, types 04 and 05, and hex digits in either case.
// Each other line breaks one rule: the last checksum digit, a count of 0F for sixteen data bytes,
// too short or empty, no leading colon, an end-of-file record carrying a byte, type 06, or a
// non-hex digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, HexRecordCheck,
    ::testing::Values(RecordCase{":10010000214601360121470136007EFE09D2190140", true},
                      RecordCase{":00000001FF", true}, RecordCase{":020000040800F2", true},
                      RecordCase{":0400000508000000EF", true},
                      RecordCase{":10010000214601360121470136007efe09d2190140", true},
                      RecordCase{":10010000214601360121470136007EFE09D2190141", false},  // sum
                      RecordCase{":0F010000214601360121470136007EFE09D2190140", false},  // length
                      RecordCase{":0", false}, RecordCase{"", false},
                      RecordCase{"10010000214601360121470136007EFE09D2190140", false},
                      RecordCase{":0100000100FE", false},  // EOF with data
                      RecordCase{":00000006FA", false},    // unknown type
                      RecordCase{":0G00000001FF", false}));

// Drives one ModemModel by hand on its own clock, without the simulation host.
class Model : public ::testing::Test {
 protected:
  // Say feeds the bytes at the current time, joins every queued reply whatever its due time,
  // checks that none is due before the send, then moves the clock on 100 ms so the next call is
  // later.
  std::string Say(const std::string& bytes) {
    model->Receive(bytes, now);
    std::string out;
    for (const auto& r : model->TakeReplies()) {
      EXPECT_GE(r.at_ms, now);
      out += r.bytes;
    }
    now += 100;
    return out;
  }
  // The model is built from cfg here, so each test sets cfg first; a second Make replaces the
  // model.
  void Make(StartState s) {
    cfg.start = s;
    model.emplace(cfg);
  }

  ModemConfig cfg;
  std::optional<ModemModel> model;
  std::uint64_t now = 1000;
};

// Commands match without regard to letter case and after backspace editing; a line without AT gets
// nothing, an unknown command ERROR, and ATGBOOT5 moves the model into its boot loader.
TEST_F(Model, MainCodeAnswers) {
  cfg.vendor_text = "Veltane V.92";
  cfg.main_version = "M2.10";
  cfg.product_code = "012";
  Make(StartState::kMainCode);
  EXPECT_EQ(Say("AT\r"), "OK\r\n");
  EXPECT_EQ(Say("ati3\r"), "Veltane V.92\r\nOK\r\n");
  EXPECT_EQ(Say("ATI0\r"), "M2.10\r\nOK\r\n");
  EXPECT_EQ(Say("ATY\bY14\r"), "012\r\nOK\r\n") << "the backspace edits the line";
  EXPECT_EQ(Say("ATGM\r"), "OK\r\n");
  EXPECT_EQ(Say("ATXYZ\r"), "ERROR\r\n");
  EXPECT_EQ(Say("hello\r"), "") << "no AT prefix: ignored";
  EXPECT_EQ(Say("AT&F1S0=0&W&F2S0=0&W1YZ\r"), "OK\r\n");
  EXPECT_TRUE(model->templates_written());
  EXPECT_EQ(model->resets(), 1);
  EXPECT_EQ(Say("ATGBOOT5\r"), "Boot>\r\n");
  EXPECT_EQ(model->mode(), Mode::kBootLoader);
}

struct RestartCase {
  StartState start;
  const char* answer;
  Mode after;
};

class LoaderRestart : public Model, public ::testing::WithParamInterface<RestartCase> {};

// In the loader AT and ATI3 get only the prompt; ATGM's answer depends on the code state, and only
// valid code leaves the loader for main-code mode.
TEST_P(LoaderRestart, AnswersByTheStateOfTheCode) {
  Make(GetParam().start);
  EXPECT_EQ(Say("AT\r"), "Boot>\r\n");
  EXPECT_EQ(Say("ATI3\r"), "Boot>\r\n");
  EXPECT_EQ(Say("ATGM\r"), std::string(GetParam().answer) + "\r\n");
  EXPECT_EQ(model->mode(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    States, LoaderRestart,
    ::testing::Values(RestartCase{StartState::kBootValid, "Starting Modem Code", Mode::kMainCode},
                      RestartCase{StartState::kBootCorrupt, "Corrupt", Mode::kBootLoader},
                      RestartCase{StartState::kBootMissing, "Missing", Mode::kBootLoader}));

TEST_F(Model, LoaderReportsBothVersions) {
  cfg.boot_version = "B3";
  cfg.main_version = "M4";
  Make(StartState::kBootValid);
  EXPECT_EQ(Say("ATI0\r"), "Boot B3\r\nMain M4\r\nBoot>\r\n");
}

// Two 16-byte data records and an end-of-file record: 3 records and 2 × 16 = 32 data bytes, as the
// session checks below expect.
const char* const kImage =
    ":10010000214601360121470136007EFE09D2190140\r\n"
    ":100110002146017E17C20001FF5F16002148011928\r\n"
    ":00000001FF\r\n";

// Missing code becomes valid once a clean image is accepted, so the next ATGM starts it.
TEST_F(Model, ProgrammingAcceptsACleanImage) {
  Make(StartState::kBootMissing);
  EXPECT_EQ(Say("AT{A}\r"), "Prog HEX\r\n");
  EXPECT_EQ(Say(kImage), "Program was successful\r\n");
  ASSERT_EQ(model->sessions().size(), 1u);
  const auto& s = model->sessions()[0];
  EXPECT_EQ(s.text, kImage) << "the whole text, down to the last line feed";
  EXPECT_EQ(s.records, 3u);
  EXPECT_EQ(s.data_bytes, 32u);
  EXPECT_TRUE(s.end_of_file);
  EXPECT_EQ(model->code(), CodeState::kValid);
  EXPECT_EQ(Say("ATGM\r"), "Starting Modem Code\r\n");
}

// A loader that takes its time to write the flash answers the whole image
// late; the answers before it keep their own delay.
TEST_F(Model, VerdictWaitsForTheFlashToBeWritten) {
  cfg.verdict_delay_ms = 1500;
  Make(StartState::kBootMissing);
  EXPECT_EQ(Say("AT{A}\r"), "Prog HEX\r\n");
  const std::uint64_t sent = now;
  model->Receive(kImage, sent);
  const auto replies = model->TakeReplies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, "Program was successful\r\n");
  // AT{A} is said at 1000, so the image is sent at 1100 and the verdict is due at 1100 + 1500 +
  // the reply delay.
  EXPECT_EQ(replies[0].at_ms, sent + 1500 + cfg.reply_delay_ms);
}

// A record with a bad checksum gets ERROR at once, and the end-of-file record then gets "Program
// failed", leaving the code corrupt although it started valid.
TEST_F(Model, ABadRecordIsRefusedAndSpoilsTheImage) {
  Make(StartState::kBootValid);
  Say("AT{A}\r");
  EXPECT_EQ(Say(":10010000214601360121470136007EFE09D2190141\r\n"), "ERROR\r\n");
  EXPECT_EQ(Say(":00000001FF\r\n"), "Program failed\r\n");
  EXPECT_EQ(model->code(), CodeState::kCorrupt);
}

TEST_F(Model, IntelAnswerAndTheResynchronisation) {
  cfg.intel = true;
  Make(StartState::kBootValid);
  // The first AT{A} gets INTEL and each ":0" gets ERROR; after ATYR and AT{A} answer "Prog HEX",
  // only the image sent after the last restart is kept, as one session.
  EXPECT_EQ(Say("AT{A}\r"), "INTEL\r\n");
  EXPECT_EQ(Say(":0\r"), "ERROR\r\n");
  EXPECT_EQ(Say("ATYR\r"), "Prog HEX\r\n");
  EXPECT_EQ(Say(":0\r"), "ERROR\r\n");
  EXPECT_EQ(Say("AT{A}\r"), "Prog HEX\r\n");
  EXPECT_EQ(Say(kImage), "Program was successful\r\n");
  ASSERT_EQ(model->sessions().size(), 1u) << "each restart of the receiver starts the image over";
  EXPECT_EQ(model->sessions()[0].text, kImage);
}

TEST_F(Model, DataThatStopsTimesOut) {
  cfg.rx_timeout_ms = 3000;
  Make(StartState::kBootValid);
  Say("AT{A}\r");
  // The timeout starts with the first data: a record at 5000 sets the deadline to 5000 + 3000 =
  // 8000, nothing is due at 7999, and at 8000 the timeout answer spoils the code while the model
  // stays in its loader.
  EXPECT_FALSE(model->NextDeadline()) << "no timeout before data starts";
  model->Receive(":10010000214601360121470136007EFE09D2190140\r\n", 5000);
  EXPECT_EQ(model->NextDeadline(), 8000u);
  model->Advance(7999);
  EXPECT_TRUE(model->TakeReplies().empty());
  model->Advance(8000);
  const auto replies = model->TakeReplies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, "No RX data timeout\r\n");
  EXPECT_EQ(model->code(), CodeState::kCorrupt);
  EXPECT_EQ(model->mode(), Mode::kBootLoader);
}

struct VerdictCase {
  VerdictMode mode;
  const char* answer;
  CodeState code;
};

class VerdictChoice : public Model, public ::testing::WithParamInterface<VerdictCase> {};

// The verdict mode picks only the end-of-file answer; a silent verdict still leaves the code
// valid.
TEST_P(VerdictChoice, AtTheEndOfFile) {
  cfg.verdict = GetParam().mode;
  Make(StartState::kBootValid);
  Say("AT{A}\r");
  EXPECT_EQ(Say(kImage), GetParam().answer);
  EXPECT_EQ(model->code(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VerdictChoice,
    ::testing::Values(
        VerdictCase{VerdictMode::kSuccess, "Program was successful\r\n", CodeState::kValid},
        VerdictCase{VerdictMode::kNoRxTimeout, "No RX data timeout\r\n", CodeState::kCorrupt},
        VerdictCase{VerdictMode::kSilent, "", CodeState::kValid}));

TEST_F(Model, OverridesRefuseOrSilenceChosenCommands) {
  // The count of 1 refuses ATGBOOT5 once only, while the silenced ATI3 stays silent on both tries.
  cfg.Refuse("ATGBOOT5", 1).Silence("ATI3");
  Make(StartState::kMainCode);
  EXPECT_EQ(Say("ATGBOOT5\r"), "ERROR\r\n");
  EXPECT_EQ(Say("ATI3\r"), "");
  EXPECT_EQ(Say("ATI3\r"), "");
  EXPECT_EQ(Say("ATGBOOT5\r"), "Boot>\r\n") << "refused the first time only";
}

TEST_F(Model, SilentModemAnswersNothingButHearsEverything) {
  Make(StartState::kSilent);
  EXPECT_EQ(Say("AT\r"), "");
  EXPECT_EQ(Say("ATI3\r"), "");
  ASSERT_EQ(model->transcript().size(), 2u);
  // A silent model still keeps each line in its transcript, stored without the carriage return.
  EXPECT_EQ(model->transcript()[1].text, "ATI3");
}

TEST_F(Model, RepliesLeaveInOrderAfterTheDelay) {
  cfg.reply_delay_ms = 40;
  Make(StartState::kMainCode);
  model->Receive("ATI3\r", 100);
  const auto replies = model->TakeReplies();
  // ATI3 gives two replies, the vendor line and OK, both due at 100 + 40 = 140 ms, in the order
  // sent.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].at_ms, 140u);
  EXPECT_EQ(replies[1].at_ms, 140u);
}

}  // namespace
}  // namespace pelnix::modemsim
