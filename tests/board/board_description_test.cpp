#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "sim/board.h"
#include "sim/peripheral.h"

namespace sim {
namespace {

struct PinCase {
  const char* name;
  std::optional<PinRef> pin;
};

TEST(BoardDescription, PinsAreFoundByPortAndNumberOrByWhatIsWiredToThem) {
  const PinCase cases[] = {
      {"PF1", PinRef{'F', 1}},       {"pf4", PinRef{'F', 4}},        {"PA0", PinRef{'A', 0}},
      {"PA7", PinRef{'A', 7}},       {"LED_RED", PinRef{'F', 1}},    {"LED_BLUE", PinRef{'F', 2}},
      {"led_green", PinRef{'F', 3}}, {"SW1", PinRef{'F', 4}},        {"SW2", PinRef{'F', 0}},
      {"PF8", std::nullopt},         {"PB1", std::nullopt},          {"PG0", std::nullopt},
      {"P", std::nullopt},           {"PF", std::nullopt},           {"PF10", std::nullopt},
      {"PF/", std::nullopt},         {"", std::nullopt},             {"LED", std::nullopt},
      {"XF1", std::nullopt},         {"SW3", std::nullopt},
  };
  for (const PinCase& c : cases) {
    EXPECT_EQ(findPin(c.name), c.pin) << '"' << c.name << '"';
  }
}

TEST(BoardDescription, ButtonsPullTheirPinsAndAreFoundByName) {
  EXPECT_EQ(findButton("SW1"), Button::SW1);
  EXPECT_EQ(findButton("sw2"), Button::SW2);
  EXPECT_EQ(findButton("SW0"), std::nullopt);
  EXPECT_EQ(findButton("PF4"), std::nullopt) << "a pin is not a button";
  EXPECT_EQ(describe(Button::SW1).pin, (PinRef{'F', 4}));
  EXPECT_EQ(describe(Button::SW2).name, "SW2");
}

TEST(BoardDescription, EveryPeripheralHasItsOwnWindowGateAndInterrupt) {
  const BoardDescription& board = ekTm4c123gxl();
  EXPECT_EQ(board.name, "EK-TM4C123GXL");
  std::set<std::uint32_t> bases;
  std::set<unsigned> interrupts;
  std::set<std::pair<GateClass, unsigned>> gates;
  for (const PeripheralDescription& part : board.peripherals) {
    SCOPED_TRACE(std::string(part.name));
    EXPECT_TRUE(bases.insert(part.base).second);
    EXPECT_TRUE(gates.insert({part.gate.cls, part.gate.index}).second);
    EXPECT_EQ(part.base % kPeripheralWindow, 0u);
    if (part.kind != PeripheralKind::Gpio) {
      EXPECT_TRUE(interrupts.insert(part.interrupt).second);
    }
    EXPECT_EQ(findPeripheral(part.name), &part);
  }
  const auto* uart0 = findPeripheral("uart0");
  ASSERT_NE(uart0, nullptr);
  EXPECT_EQ(uart0->base, 0x4000C000u);
  EXPECT_EQ(uart0->interrupt, 21u);
  EXPECT_EQ(findPeripheral("GPIOF")->lockedPins, 0x01) << "PF0 needs the commit sequence";
  EXPECT_EQ(findPeripheral("TIMER1")->interrupt, 37u);
  EXPECT_EQ(findPeripheral("UART9"), nullptr);
  EXPECT_EQ(findPeripheral("GPIO"), nullptr);
  EXPECT_EQ(board.consoleUart, 0u);
  EXPECT_EQ(peripheralNames(), "GPIOA, GPIOF, UART0, UART1, UART2, TIMER0, TIMER1");
}

}  // namespace
}  // namespace sim
