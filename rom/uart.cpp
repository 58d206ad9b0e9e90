// UARTs: baud-rate divisors, line control, enable, and blocking byte transfer.
#include "operations.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kDr = 0x000;
constexpr std::uint32_t kEcr = 0x004;
constexpr std::uint32_t kFr = 0x018;
constexpr std::uint32_t kIbrd = 0x024;
constexpr std::uint32_t kFbrd = 0x028;
constexpr std::uint32_t kLcrh = 0x02C;
constexpr std::uint32_t kCtl = 0x030;

constexpr std::uint32_t kFrBusy = 0x08;
constexpr std::uint32_t kFrRxfe = 0x10;
constexpr std::uint32_t kFrTxff = 0x20;
constexpr std::uint32_t kLcrhFen = 0x10;
constexpr std::uint32_t kCtlUarten = 0x001;
constexpr std::uint32_t kCtlHse = 0x020;
constexpr std::uint32_t kCtlTxe = 0x100;
constexpr std::uint32_t kCtlRxe = 0x200;
constexpr std::uint32_t kCtlRunning = kCtlUarten | kCtlTxe | kCtlRxe;

// BRD = clock / (16 × baud) (8 with HSE); FBRD holds the fraction in 64ths.
constexpr std::uint32_t kOversampling = 16;
constexpr std::uint32_t kHighSpeedFactor = 2;
constexpr std::uint32_t kFractionSteps = 64;
constexpr std::uint32_t kRoundingScale = 2;  // divisor in 128ths, rounded to 64ths

void disable(std::uint32_t base) {
  while (romhw::read(base + kFr) & kFrBusy) {
  }
  romhw::clearBits(base + kLcrh, kLcrhFen);
  romhw::clearBits(base + kCtl, kCtlRunning);
}

}  // namespace

// The divisors take effect with the LCRH write that follows them.
void UARTConfigSetExpClk(std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud,
                         std::uint32_t config) {
  disable(base);
  const bool highSpeed = baud * kOversampling > uartClock;
  romhw::assignBits(base + kCtl, kCtlHse, highSpeed);
  const std::uint32_t effectiveBaud = highSpeed ? baud / kHighSpeedFactor : baud;
  const std::uint32_t scaled =
      (uartClock * (kFractionSteps * kRoundingScale / kOversampling)) / effectiveBaud;
  const std::uint32_t divisor = (scaled + 1) / kRoundingScale;
  romhw::write(base + kIbrd, divisor / kFractionSteps);
  romhw::write(base + kFbrd, divisor % kFractionSteps);
  romhw::write(base + kLcrh, config);
  romhw::write(base + kEcr, 0);
}

void UARTEnable(std::uint32_t base) {
  romhw::setBits(base + kLcrh, kLcrhFen);
  romhw::setBits(base + kCtl, kCtlRunning);
}

void UARTCharPut(std::uint32_t base, unsigned char data) {
  while (romhw::read(base + kFr) & kFrTxff) {
  }
  romhw::write(base + kDr, data);
}

// The data register's bits 11:8 carry the byte's error flags, as the hardware gives them.
std::int32_t UARTCharGet(std::uint32_t base) {
  while (romhw::read(base + kFr) & kFrRxfe) {
  }
  return static_cast<std::int32_t>(romhw::read(base + kDr));
}
