// Device constants of the TM4C123 as the firmware uses them: base addresses, peripheral ids,
// interrupt numbers, pin masks and the configuration words passed to the driver library.
#pragma once

#include <cstdint>

#include "chip/ek_tm4c123gxl.h"
#include "chip/tm4c123_registers.h"

inline constexpr std::uint32_t GPIO_PORTA_BASE = tm4c123::gpio::PORTA_BASE;
inline constexpr std::uint32_t GPIO_PORTF_BASE = tm4c123::gpio::PORTF_BASE;
inline constexpr std::uint32_t TIMER0_BASE = tm4c123::timer::TIMER0_BASE;
inline constexpr std::uint32_t TIMER1_BASE = tm4c123::timer::TIMER1_BASE;
inline constexpr std::uint32_t UART0_BASE = tm4c123::uart::UART0_BASE;
inline constexpr std::uint32_t UART1_BASE = tm4c123::uart::UART1_BASE;
inline constexpr std::uint32_t UART2_BASE = tm4c123::uart::UART2_BASE;

inline constexpr std::uint32_t SYSCTL_PERIPH_GPIOA = 0xF0000800;
inline constexpr std::uint32_t SYSCTL_PERIPH_GPIOF = 0xF0000805;
inline constexpr std::uint32_t SYSCTL_PERIPH_TIMER0 = 0xF0000400;
inline constexpr std::uint32_t SYSCTL_PERIPH_TIMER1 = 0xF0000401;
inline constexpr std::uint32_t SYSCTL_PERIPH_UART0 = 0xF0001800;
inline constexpr std::uint32_t SYSCTL_PERIPH_UART1 = 0xF0001801;
inline constexpr std::uint32_t SYSCTL_PERIPH_UART2 = 0xF0001802;

inline constexpr std::uint32_t INT_TIMER0A = tm4c123::vector::TIMER0A;
inline constexpr std::uint32_t INT_TIMER1A = tm4c123::vector::TIMER1A;

inline constexpr std::uint8_t GPIO_PIN_0 = 0x01;
inline constexpr std::uint8_t GPIO_PIN_1 = 0x02;
inline constexpr std::uint8_t GPIO_PIN_2 = 0x04;

inline constexpr std::uint32_t TIMER_A = 0xFF;
inline constexpr std::uint32_t TIMER_TIMA_TIMEOUT = 0x01;
inline constexpr std::uint32_t TIMER_CFG_PERIODIC = 0x22;

inline constexpr std::uint32_t SYSCTL_SYSDIV_1 = 0x07800000;
inline constexpr std::uint32_t SYSCTL_USE_OSC = 0x00003800;
inline constexpr std::uint32_t SYSCTL_OSC_MAIN = 0x00000000;
inline constexpr std::uint32_t SYSCTL_XTAL_16MHZ = 0x00000540;

inline constexpr std::uint32_t GPIO_PA0_U0RX = 0x00000001;
inline constexpr std::uint32_t GPIO_PA1_U0TX = 0x00000401;
inline constexpr std::uint32_t GPIO_DIR_MODE_IN = 0;
inline constexpr std::uint32_t GPIO_STRENGTH_2MA = 0x1;
inline constexpr std::uint32_t GPIO_PIN_TYPE_STD_WPU = 0xA;

inline constexpr std::uint32_t UART_CLOCK_PIOSC = tm4c123::uart::cc::CS_PIOSC;
inline constexpr std::uint32_t UART_CONFIG_WLEN_8 = 0x60;

// Register offsets that the image touches itself, outside the driver library.
inline constexpr std::uint32_t GPIO_O_DATA = tm4c123::gpio::DATA;  // masked by address bits 9:2
inline constexpr std::uint32_t GPIO_O_LOCK = tm4c123::gpio::LOCK;
inline constexpr std::uint32_t GPIO_O_CR = tm4c123::gpio::CR;
inline constexpr std::uint32_t GPIO_LOCK_KEY = tm4c123::gpio::LOCK_KEY;
inline constexpr std::uint32_t UART_O_CC = tm4c123::uart::CC;

// Core registers.
inline constexpr std::uint32_t NVIC_CPACR = tm4c123::scs::kBase + tm4c123::scs::CPACR;
inline constexpr std::uint32_t CPACR_CP10_CP11_FULL = tm4c123::scs::cpacr::FULL_ACCESS;

inline constexpr std::uint32_t SRAM_BASE = tm4c123::memory::SRAM_BASE;
// The main oscillator undivided (SYSCTL_OSC_MAIN, SYSCTL_SYSDIV_1), told its crystal's frequency.
inline constexpr std::uint32_t SYSTEM_CLOCK_HZ = ek_tm4c123gxl::MAIN_OSCILLATOR_HZ;
static_assert(tm4c123::sysctl::rcc::XTAL_HZ[SYSCTL_XTAL_16MHZ >> tm4c123::sysctl::rcc::XTAL_SHIFT] == SYSTEM_CLOCK_HZ);
