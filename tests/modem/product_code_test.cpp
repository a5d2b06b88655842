// CheckProductCode in virtual time.
#include <gtest/gtest.h>

#include "modem/dialogue_fixture.h"

namespace pelnix::testing {
namespace {

// Fixture for CheckProductCode on simulated port 2. Line() and ModemWithCode() both use port 2,
// the same number the constructor selects, so the check's writes land on the modem the test
// builds.
class ProductCodeTest : public DialogueTest {
 protected:
  ProductCodeTest() { ports.SelectedPort = 2; }
  sim::SimLine& Line() { return h.ports.Port(2); }
  sim::ModelModem& ModemWithCode(const std::string& code) {
    modemsim::ModemConfig cfg;
    cfg.product_code = code;
    return Modem(2, cfg);
  }
  // The query for one code: "ATY", a backspace, "Y14\r", 50 ms apart.
  static std::vector<TimedBytes> Query(std::uint64_t at) {
    // Times are virtual milliseconds. The three writes go out at `at`, `at`+50 and `at`+100.
    return {{at, "ATY"}, {at + 50, "\b"}, {at + 100, "Y14\r"}};
  }
};

TEST_F(ProductCodeTest, AsksEachFlaggedCodeUntilOneIsConfirmed) {
  trailer.ProductCodeFlags[0] = true;
  trailer.ProductCodeFlags[7] = true;
  trailer.ProductCodeFlags[9] = true;
  auto& modem = ModemWithCode("007");
  CheckProductCode(Ctx());
  // "000" is not confirmed: 12 ticks from 350 ms (tick 6) end at tick 19, 1045 ms.
  auto expected = Query(250);
  // The second query begins at 1095 ms, 50 ms after the first code's wait ends at 1045 ms.
  for (const auto& q : Query(1095)) expected.push_back(q);
  EXPECT_EQ(Line().Sent(), expected);
  // 1215 ms is 120 ms after the second query's first byte, so the check stops there without
  // sending a third query.
  EXPECT_EQ(h.loop.Time(), 1215u) << "\"007\" confirmed: 009 never asked";
  // "ATY", a backspace and "Y14" reach the modem model as one command each time, "ATY14", because
  // the backspace removes the second "Y".
  EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATY14", "ATY14"}));
  EXPECT_TRUE(port.IsOpen()) << "opened by the first send and left open";
  // One open, at 250 ms, which is the time of the first write.
  EXPECT_EQ(Line().OpenTimes(), std::vector<std::uint64_t>{250});
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ProductCodeTest, AConfirmedFirstCodeEndsTheCheck) {
  trailer.ProductCodeFlags[0] = true;
  trailer.ProductCodeFlags[7] = true;
  ModemWithCode("000");
  CheckProductCode(Ctx());
  EXPECT_EQ(Line().Sent(), Query(250));
}

// Flags 25 to 49 produce no query and no open. Only 200 ms of virtual time passes.
TEST_F(ProductCodeTest, CodesFrom25UpAreNeverAsked) {
  for (int i = 25; i < 50; ++i) trailer.ProductCodeFlags[static_cast<std::size_t>(i)] = true;
  ModemWithCode("030");
  CheckProductCode(Ctx());
  EXPECT_TRUE(Line().Sent().empty());
  EXPECT_TRUE(h.ports.OpenAttempts().empty()) << "the port is not opened";
  EXPECT_EQ(h.loop.Time(), 200u);
}

TEST_F(ProductCodeTest, TwentyFourIsTheLastCodeAsked) {
  trailer.ProductCodeFlags[24] = true;
  auto& modem = ModemWithCode("024");
  CheckProductCode(Ctx());
  EXPECT_EQ(modem.Commands(), std::vector<std::string>{"ATY14"});
}

// With port 9 selected, the single open attempt on 9 fails and platform::SerialError leaves
// CheckProductCode uncaught.
TEST_F(ProductCodeTest, AMissingPortThrowsToTheCaller) {
  trailer.ProductCodeFlags[3] = true;
  ports.SelectedPort = 9;
  EXPECT_THROW(CheckProductCode(Ctx()), platform::SerialError);
  EXPECT_EQ(h.ports.OpenAttempts(), std::vector<int>{9});
}

}  // namespace
}  // namespace pelnix::testing
