#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/gpio_model.h"

namespace sim {
namespace {

using namespace tm4c123::gpio;

constexpr std::uint32_t kPortFBase = 0x40025000;
constexpr std::uint8_t kPortFLockedPins = 0x01;
constexpr std::uint32_t kAllPins = 0xFF;

// DATA's address bits 9:2 select the pins an access touches.
constexpr std::uint32_t dataAt(std::uint32_t pins) { return DATA + (pins << 2); }

class PortF : public ::testing::Test {
 protected:
  VirtualClock clock;
  GpioModel port{"GPIOF", kPortFBase, 5, kPortFLockedPins, clock};
  std::array<std::vector<LevelChange>, GpioModel::kPins> history;  // every change, per pin

  PortF() {
    port.onLevelChange([this](unsigned pin, const LevelChange& change) { history.at(pin).push_back(change); });
  }

  void commitPin0() {
    port.write(LOCK, LOCK_KEY);
    port.write(CR, port.read(CR) | 0x01);
    port.write(LOCK, 0);
  }
};

TEST_F(PortF, DataAccessTouchesOnlyTheAddressedPins) {
  port.write(DIR, kAllPins);
  port.write(DEN, kAllPins);
  port.write(dataAt(0x06), 0xFF);
  EXPECT_EQ(port.read(dataAt(kAllPins)), 0x06u);
  EXPECT_EQ(port.read(dataAt(0x02)), 0x02u);
  EXPECT_EQ(port.read(dataAt(0x01)), 0x00u);

  port.write(dataAt(0x04), 0x00);
  EXPECT_EQ(port.read(dataAt(kAllPins)), 0x02u);
  port.write(dataAt(0x00), 0xFF);  // a write with no address bits changes nothing
  EXPECT_EQ(port.read(dataAt(kAllPins)), 0x02u);
  EXPECT_TRUE(port.level(1));
  EXPECT_FALSE(port.level(2));
}

TEST_F(PortF, LockedPinIgnoresConfigurationUntilCommitted) {
  EXPECT_EQ(port.read(LOCK), lock::LOCKED);
  EXPECT_EQ(port.read(CR), 0xFEu);

  port.write(PUR, 0x11);
  port.write(DEN, 0x11);
  port.write(AFSEL, 0x11);
  port.write(PCTL, 0x00070007);
  EXPECT_EQ(port.read(PUR), 0x10u);
  EXPECT_EQ(port.read(DEN), 0x10u);
  EXPECT_EQ(port.read(AFSEL), 0x10u);
  EXPECT_EQ(port.read(PCTL), 0x00070000u);
  // The button on pin 0 has no pull-up yet: it must not read as released.
  EXPECT_EQ(port.read(dataAt(0x11)), 0x10u);

  port.write(CR, 0xFF);  // commit refused while locked
  EXPECT_EQ(port.read(CR), 0xFEu);

  port.write(LOCK, LOCK_KEY);
  EXPECT_EQ(port.read(LOCK), lock::UNLOCKED);
  port.write(CR, port.read(CR) | 0x01);
  port.write(LOCK, 0);
  EXPECT_EQ(port.read(LOCK), lock::LOCKED);
  EXPECT_EQ(port.read(CR), 0xFFu);

  port.write(AFSEL, 0);
  port.write(PUR, 0x11);
  port.write(DEN, 0x11);
  EXPECT_EQ(port.read(PUR), 0x11u);
  EXPECT_EQ(port.read(DEN), 0x11u);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x11u);

  port.write(CR, 0x00);  // relocked: the commit bit stays
  EXPECT_EQ(port.read(CR), 0xFFu);
}

TEST_F(PortF, WrongKeyLocksAgain) {
  port.write(LOCK, LOCK_KEY);
  port.write(LOCK, LOCK_KEY + 1);
  EXPECT_EQ(port.read(LOCK), lock::LOCKED);
  port.write(CR, 0xFF);
  EXPECT_EQ(port.read(CR), 0xFEu);
}

TEST(GpioModel, UnprotectedPinsCommitBitsAreWiredToOne) {
  VirtualClock clock;
  GpioModel portA{"GPIOA", 0x40004000, 0, 0x00, clock};
  EXPECT_EQ(portA.read(CR), 0xFFu);
  portA.write(LOCK, LOCK_KEY);
  portA.write(CR, 0x00);
  EXPECT_EQ(portA.read(CR), 0xFFu);
  portA.write(AFSEL, 0x03);
  portA.write(PCTL, 0x11);
  EXPECT_EQ(portA.read(AFSEL), 0x03u);
  EXPECT_EQ(portA.read(PCTL), 0x11u);
}

TEST_F(PortF, InputLevelComesFromOutsideDriveOrPull) {
  commitPin0();
  port.write(DEN, 0x11);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x00u) << "floating inputs without pull read low";

  port.write(PUR, 0x11);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x11u);

  port.setExternalDrive(4, false);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x01u);
  port.setExternalDrive(4, std::nullopt);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x11u);

  port.write(PDR, 0x01);  // a pull-down replaces the pull-up
  EXPECT_EQ(port.read(PUR), 0x10u);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x10u);
  port.write(PUR, 0x11);  // and a pull-up the pull-down
  EXPECT_EQ(port.read(PDR), 0x00u);
  EXPECT_EQ(port.read(dataAt(0x11)), 0x11u);

  port.write(DEN, 0x01);  // digital function off: reads 0 whatever the pin does
  EXPECT_TRUE(port.level(4));
  EXPECT_EQ(port.read(dataAt(0x10)), 0x00u);
}

TEST_F(PortF, OutputNeedsDirectionAndDigitalEnableAndNoAlternateFunction) {
  port.write(dataAt(0x02), 0x02);
  EXPECT_FALSE(port.level(1));
  port.write(DIR, 0x02);
  EXPECT_FALSE(port.level(1));
  port.write(DEN, 0x02);
  EXPECT_TRUE(port.level(1));
  port.setExternalDrive(1, false);
  EXPECT_TRUE(port.level(1)) << "the port's own driver wins";
  port.write(AFSEL, 0x02);
  EXPECT_FALSE(port.level(1));
}

TEST_F(PortF, OpenDrainOutputDrivesOnlyLow) {
  port.write(DIR, 0x08);
  port.write(DEN, 0x08);
  port.write(ODR, 0x08);
  port.write(dataAt(0x08), 0x08);
  EXPECT_FALSE(port.level(3));
  port.write(PUR, 0x08);
  EXPECT_TRUE(port.level(3));
  port.write(dataAt(0x08), 0x00);
  EXPECT_FALSE(port.level(3));
}

TEST_F(PortF, DriveStrengthSelectionsExcludeEachOther) {
  EXPECT_EQ(port.read(DR2R), 0xFFu);
  port.write(DR8R, 0x06);
  EXPECT_EQ(port.read(DR2R), 0xF9u);
  port.write(DR4R, 0x02);
  EXPECT_EQ(port.read(DR8R), 0x04u);
}

TEST_F(PortF, HistoryRecordsRealChangesWithCycleStamps) {
  port.write(DIR, 0x06);
  port.write(DEN, 0x06);
  clock.advanceTo(100);
  port.write(dataAt(0x02), 0x02);
  clock.advanceTo(250);
  port.write(dataAt(0x02), 0x02);  // same level again
  port.write(dataAt(0x04), 0x00);  // pin 2 stays low
  clock.advanceTo(300);
  port.write(dataAt(0x02), 0x00);

  ASSERT_EQ(history.at(1).size(), 2u);
  EXPECT_EQ(history.at(1)[0].cycle, 100u);
  EXPECT_TRUE(history.at(1)[0].high);
  EXPECT_EQ(history.at(1)[1].cycle, 300u);
  EXPECT_FALSE(history.at(1)[1].high);
  EXPECT_TRUE(history.at(2).empty());

  clock.advanceTo(400);
  port.write(PUR, 0x10);  // a released button rises when its pull-up comes on
  clock.advanceTo(500);
  port.setExternalDrive(4, false);
  ASSERT_EQ(history.at(4).size(), 2u);
  EXPECT_EQ(history.at(4)[0].cycle, 400u);
  EXPECT_EQ(history.at(4)[1].cycle, 500u);
  EXPECT_FALSE(history.at(4)[1].high);
}

TEST_F(PortF, UnknownOffsetsAndPinNumbers) {
  port.write(0x410, 0xFF);  // interrupt mask: not modelled
  EXPECT_EQ(port.read(0x410), 0u);
  EXPECT_EQ(port.read(0xFE0), 0x61u);
  EXPECT_EQ(port.read(0xFF0), 0x0Du);
  EXPECT_THROW(port.level(8), std::out_of_range);
  EXPECT_THROW(port.setExternalDrive(8, true), std::out_of_range);
}

// A reset returns the registers to power-on: outputs stop driving, pull-ups go, the locked pin
// needs its commit again; a button held from outside stays held.
TEST_F(PortF, ResetReleasesOutputsAndPullsButNotTheOutsideWorld) {
  commitPin0();
  port.write(DIR, 0x0E);
  port.write(DEN, 0x1F);
  port.write(PUR, 0x11);
  port.write(dataAt(0x02), 0x02);
  port.setExternalDrive(0, false);  // SW2 held
  ASSERT_TRUE(port.level(1));
  ASSERT_TRUE(port.level(4));
  clock.advanceTo(700);
  port.reset();
  EXPECT_FALSE(port.level(1));
  EXPECT_FALSE(port.level(4)) << "without its pull-up a floating input reads low";
  EXPECT_FALSE(port.level(0));
  ASSERT_FALSE(history.at(1).empty());
  EXPECT_EQ(history.at(1).back().cycle, 700u);
  EXPECT_FALSE(history.at(1).back().high);
  EXPECT_EQ(port.read(DEN), 0u);
  EXPECT_EQ(port.read(CR), 0xFEu) << "PF0 is locked again";
  port.setExternalDrive(0, std::nullopt);
  port.write(PUR, 0x01);
  EXPECT_FALSE(port.level(0)) << "the pull-up of the locked pin needs a commit";
  port.write(PUR, 0x10);
  EXPECT_TRUE(port.level(4));
}

}  // namespace
}  // namespace sim
