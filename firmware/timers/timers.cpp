#include "timers/timers.h"

#include "drivers/buttons.h"
#include "hardware_access.h"
#include "platform/device.h"
#include "platform/linked_operations.h"
#include "platform/rom.h"
#include "utils/uartstdio.h"

namespace {

constexpr std::int32_t kStartCount = 4000;  // 2000 s per player
constexpr std::int32_t kPaused = 1;         // any other flag value lets the clock run
constexpr std::int32_t kPauseToggle = 1;

constexpr unsigned kOneSecondPhaseBit = 0;
constexpr unsigned kHalfSecondPhaseBit = 1;
constexpr std::uint8_t kOneSecondLed = GPIO_PIN_1;
constexpr std::uint8_t kHalfSecondLed = GPIO_PIN_2;
constexpr std::uint8_t kLedPins = kOneSecondLed | kHalfSecondLed;
// Phase bit n drives LED pin n + 1.
constexpr unsigned kPhaseToLedShift = 1;

// Erase in Display, then Cursor Position: erasing alone leaves the cursor where it was.
constexpr const char* kBanner = "\x1b[2J\x1b[HPendravine\n";
// Erase in Line after the values, so a shorter line leaves no digits of the longer one behind.
constexpr const char* kStatusLine = "\rT1: %i  T2: %i\x1b[K";
// Printed on a screen that the banner has just cleared: no erase needed.
constexpr const char* kStartupStatusLine = "T1: %i  T2: %i";

constexpr std::uint32_t kSystemClockConfig =
    SYSCTL_SYSDIV_1 | SYSCTL_USE_OSC | SYSCTL_OSC_MAIN | SYSCTL_XTAL_16MHZ;

constexpr std::uint32_t kConsolePort = 0;  // UART0, wired to the debug USB port
constexpr std::uint32_t kConsoleBaud = 115200;
constexpr std::uint32_t kPioscHz = tm4c123::sysctl::PIOSC_HZ;
constexpr std::uint8_t kUart0Pins = GPIO_PIN_0 | GPIO_PIN_1;

// Four polls confirm a change, so polls 5 ms apart filter contact bounce of up to 15 ms:
// 5 ms × 16 MHz = 80000 cycles, at 3 cycles per delay pass 26666 passes.
constexpr std::uint32_t kPollSpacingMicroseconds = 5000;
constexpr std::uint32_t kCyclesPerMicrosecond = SYSTEM_CLOCK_HZ / 1000000;
constexpr std::uint32_t kPollSpacingLoops =
    kPollSpacingMicroseconds * kCyclesPerMicrosecond / hw::kCyclesPerDelayLoop;
static_assert(kPollSpacingLoops == 26666);

void togglePhase(unsigned bit) {
  hw::bitBandWrite(&g_ui32Flags, bit, hw::bitBandRead(&g_ui32Flags, bit) ^ 1u);
}

std::uint8_t ledValue() { return static_cast<std::uint8_t>(g_ui32Flags << kPhaseToLedShift); }

void printStatus(const char* format) {
  UARTprintf(format, static_cast<int>(cOne), static_cast<int>(cTwo));
}

void stepClock(volatile std::int32_t& counter, const volatile std::int32_t& pauseFlag) {
  if (pauseFlag != kPaused) counter = counter - 1;
  printStatus(kStatusLine);
}

void togglePause(volatile std::int32_t& pauseFlag) { pauseFlag = pauseFlag ^ kPauseToggle; }

// True once per press: on the poll whose debounced result first shows the button down.
bool pressConfirmed(std::uint8_t buttons, std::uint8_t button, bool& bWasPressed) {
  const bool bPressed = (buttons & button) != 0;
  const bool bNewPress = bPressed && !bWasPressed;
  bWasPressed = bPressed;
  return bNewPress;
}

void startTimers() {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER0);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_TIMER1);
  ROM_IntMasterEnable();
  ROM_TimerConfigure(TIMER0_BASE, TIMER_CFG_PERIODIC);
  ROM_TimerConfigure(TIMER1_BASE, TIMER_CFG_PERIODIC);
  ROM_TimerLoadSet(TIMER0_BASE, TIMER_A, ROM_SysCtlClockGet());
  ROM_TimerLoadSet(TIMER1_BASE, TIMER_A, ROM_SysCtlClockGet() >> 1);
  ROM_IntEnable(INT_TIMER0A);
  ROM_IntEnable(INT_TIMER1A);
  ROM_TimerIntEnable(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
  ROM_TimerIntEnable(TIMER1_BASE, TIMER_TIMA_TIMEOUT);
  ROM_TimerEnable(TIMER0_BASE, TIMER_A);
  ROM_TimerEnable(TIMER1_BASE, TIMER_A);
}

}  // namespace

extern "C" {
volatile std::int32_t cOne = kStartCount;
volatile std::int32_t cTwo = kStartCount;
volatile std::int32_t TurnOffCone = 0;
volatile std::int32_t TurnOffCtwo = 0;
volatile std::uint32_t g_ui32Flags = 0;
}

void ConfigureUART() {
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOA);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
  ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
  ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
  ROM_GPIOPinTypeUART(GPIO_PORTA_BASE, kUart0Pins);
  // The internal oscillator keeps the baud rate independent of the system clock setting.
  UARTClockSourceSet(UART0_BASE, UART_CLOCK_PIOSC);
  UARTStdioConfig(kConsolePort, kConsoleBaud, kPioscHz);
}

void Timer0IntHandler() {
  ROM_TimerIntClear(TIMER0_BASE, TIMER_TIMA_TIMEOUT);
  togglePhase(kOneSecondPhaseBit);
  GPIOPinWrite(GPIO_PORTF_BASE, kOneSecondLed, ledValue());
}

void Timer1IntHandler() {
  ROM_TimerIntClear(TIMER1_BASE, TIMER_TIMA_TIMEOUT);
  togglePhase(kHalfSecondPhaseBit);
  GPIOPinWrite(GPIO_PORTF_BASE, kHalfSecondLed, ledValue());

  // The console has no lock: masked, the redraw cannot interleave with anything else.
  ROM_IntMasterDisable();
  UARTprintf(kBanner);
  stepClock(cTwo, TurnOffCtwo);
  stepClock(cOne, TurnOffCone);
  ROM_IntMasterEnable();
}

int main() {
  ButtonsInit();
  ROM_FPULazyStackingEnable();
  ROM_SysCtlClockSet(kSystemClockConfig);
  ConfigureUART();
  UARTprintf(kBanner);
  printStatus(kStartupStatusLine);
  ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_GPIOF);
  ROM_GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, kLedPins);
  startTimers();

  // Released at first, so a button held through ButtonsInit counts as a press in the first pass.
  bool bOneWasPressed = false;
  bool bTwoWasPressed = false;
  for (;;) {
    if (pressConfirmed(ButtonsPoll(nullptr, nullptr), BUTTON_PIN4, bOneWasPressed))
      togglePause(TurnOffCone);
    hw::delayLoops(kPollSpacingLoops);
    if (pressConfirmed(ButtonsPoll(nullptr, nullptr), BUTTON_PIN0, bTwoWasPressed))
      togglePause(TurnOffCtwo);
    hw::delayLoops(kPollSpacingLoops);
  }
}
