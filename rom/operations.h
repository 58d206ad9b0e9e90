// The operations the device ROM provides, with C linkage so that the ROM's symbols (and the
// simulator's reports) carry their plain names. The API table binds each one to its group and
// slot and checks its signature against the firmware's list.
#pragma once

#include <cstdint>

extern "C" {
void SysCtlClockSet(std::uint32_t config);
std::uint32_t SysCtlClockGet();
bool SysCtlPeripheralPresent(std::uint32_t periph);
void SysCtlPeripheralEnable(std::uint32_t periph);

void FPULazyStackingEnable();

void GPIODirModeSet(std::uint32_t port, std::uint8_t pins, std::uint32_t mode);
void GPIOPadConfigSet(std::uint32_t port, std::uint8_t pins, std::uint32_t strength,
                      std::uint32_t type);
std::int32_t GPIOPinRead(std::uint32_t port, std::uint8_t pins);
void GPIOPinTypeGPIOOutput(std::uint32_t port, std::uint8_t pins);
void GPIOPinConfigure(std::uint32_t pinConfig);
void GPIOPinTypeUART(std::uint32_t port, std::uint8_t pins);

void IntEnable(std::uint32_t interrupt);
bool IntMasterEnable();
bool IntMasterDisable();

void TimerConfigure(std::uint32_t base, std::uint32_t config);
void TimerLoadSet(std::uint32_t base, std::uint32_t timer, std::uint32_t value);
void TimerIntEnable(std::uint32_t base, std::uint32_t flags);
void TimerEnable(std::uint32_t base, std::uint32_t timer);
void TimerIntClear(std::uint32_t base, std::uint32_t flags);

void UARTConfigSetExpClk(std::uint32_t base, std::uint32_t uartClock, std::uint32_t baud,
                         std::uint32_t config);
void UARTEnable(std::uint32_t base);
void UARTCharPut(std::uint32_t base, unsigned char data);
std::int32_t UARTCharGet(std::uint32_t base);
}
