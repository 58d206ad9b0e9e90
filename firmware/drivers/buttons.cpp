#include "drivers/buttons.h"

#include "hardware_access.h"
#include "platform/device.h"
#include "platform/rom.h"

// The module's state is private, but keeps its plain names (asm labels) so that the map file,
// a debugger and the simulator's reports show it as it is called here.

// Debounced pin levels, 1 = released (the pull-up holds an open button high).
static std::uint8_t g_ui8ButtonStates asm("g_ui8ButtonStates") = BUTTON_ALL;
// Vertical two-bit counter per button, 2·A + B: consecutive polls that disagreed with the
// debounced state, modulo 4.
static std::uint8_t ui8SwitchClockA asm("ui8SwitchClockA") = 0;
static std::uint8_t ui8SwitchClockB asm("ui8SwitchClockB") = 0;

namespace {

constexpr std::uint32_t kPortFLock = GPIO_PORTF_BASE + GPIO_O_LOCK;
constexpr std::uint32_t kPortFCommit = GPIO_PORTF_BASE + GPIO_O_CR;
constexpr std::uint32_t kLocked = 0;

}  // namespace

void ButtonsInit() {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);

  // PF0 doubles as NMI, so the chip ignores changes to its pad and direction until its commit
  // bit is set, and the commit register only takes writes while the lock holds the key.
  hw::write32(kPortFLock, GPIO_LOCK_KEY);
  hw::write32(kPortFCommit, hw::read32(kPortFCommit) | GPIO_PIN_0);
  hw::write32(kPortFLock, kLocked);

  ROM_GPIODirModeSet(GPIO_PORTF_BASE, BUTTON_ALL, GPIO_DIR_MODE_IN);
  ROM_GPIOPadConfigSet(GPIO_PORTF_BASE, BUTTON_ALL, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD_WPU);

  g_ui8ButtonStates = static_cast<std::uint8_t>(ROM_GPIOPinRead(GPIO_PORTF_BASE, BUTTON_ALL));
}

std::uint8_t ButtonsPoll(std::uint8_t* pui8Delta, std::uint8_t* pui8RawState) {
  // Read straight from the ROM call, not through a helper: a helper's frame would add to the
  // stack depth that a tick interrupting this poll builds on.
  const auto ui8Data = static_cast<std::uint8_t>(ROM_GPIOPinRead(GPIO_PORTF_BASE, BUTTON_ALL));
  if (pui8RawState) *pui8RawState = static_cast<std::uint8_t>(~ui8Data);

  std::uint8_t ui8Delta = ui8Data ^ g_ui8ButtonStates;

  // Count a disagreeing button 0, 1, 2, 3, 0; an agreeing one goes back to 0.
  ui8SwitchClockA = static_cast<std::uint8_t>((ui8SwitchClockA ^ ui8SwitchClockB) & ui8Delta);
  ui8SwitchClockB = static_cast<std::uint8_t>(~ui8SwitchClockB & ui8Delta);

  // A running counter holds the debounced state; a counter at 0 lets the raw level through,
  // which for a button that just wrapped from 3 is the confirmed change.
  const std::uint8_t ui8Counting = ui8SwitchClockA | ui8SwitchClockB;
  g_ui8ButtonStates = static_cast<std::uint8_t>((g_ui8ButtonStates & ui8Counting) |
                                                (ui8Data & ~ui8Counting));

  ui8Delta ^= ui8Counting;
  if (pui8Delta) *pui8Delta = ui8Delta;

  return static_cast<std::uint8_t>(~g_ui8ButtonStates);
}
