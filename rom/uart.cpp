// UARTs: baud-rate divisors, line control, enable, and blocking byte transfer.
#include "chip/tm4c123_registers.h"
#include "operations.h"
#include "registers.h"

namespace {

using namespace tm4c123::uart;

constexpr std::uint32_t kRunning = ctl::UARTEN | ctl::TXE | ctl::RXE;

// BRD = clock / (16 × baud) (8 with HSE); FBRD holds the fraction in 64ths.
constexpr std::uint32_t kOversampling = 16;
constexpr std::uint32_t kHighSpeedFactor = 2;
constexpr std::uint32_t kFractionSteps = 64;
constexpr std::uint32_t kRoundingScale = 2;  // divisor in 128ths, rounded to 64ths

void disable(std::uint32_t base) {
  while (romhw::read(base + FR) & fr::BUSY) {
  }
  romhw::clearBits(base + LCRH, lcrh::FEN);
  romhw::clearBits(base + CTL, kRunning);
}

}  // namespace

// The divisors take effect with the LCRH write that follows them.
void UARTConfigSetExpClk(std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud,
                         std::uint32_t config) {
  disable(base);
  const bool highSpeed = baud * kOversampling > uartClock;
  romhw::assignBits(base + CTL, ctl::HSE, highSpeed);
  const std::uint32_t effectiveBaud = highSpeed ? baud / kHighSpeedFactor : baud;
  const std::uint32_t scaled =
      (uartClock * (kFractionSteps * kRoundingScale / kOversampling)) / effectiveBaud;
  const std::uint32_t divisor = (scaled + 1) / kRoundingScale;
  romhw::write(base + IBRD, divisor / kFractionSteps);
  romhw::write(base + FBRD, divisor % kFractionSteps);
  romhw::write(base + LCRH, config);
  romhw::write(base + ECR, 0);
}

void UARTEnable(std::uint32_t base) {
  romhw::setBits(base + LCRH, lcrh::FEN);
  romhw::setBits(base + CTL, kRunning);
}

void UARTCharPut(std::uint32_t base, unsigned char data) {
  while (romhw::read(base + FR) & fr::TXFF) {
  }
  romhw::write(base + DR, data);
}

// The data register's bits 11:8 carry the byte's error flags, as the hardware gives them.
std::int32_t UARTCharGet(std::uint32_t base) {
  while (romhw::read(base + FR) & fr::RXFE) {
  }
  return static_cast<std::int32_t>(romhw::read(base + DR));
}
