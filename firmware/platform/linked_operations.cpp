#include "linked_operations.h"

#include "device.h"
#include "hardware_access.h"

// Address bits 9:2 of a GPIO data access select the pins it affects, so one store changes only
// the masked pins and needs no read-modify-write.
void GPIOPinWrite(std::uint32_t port, std::uint8_t pins, std::uint8_t value) {
  hw::write32(port + GPIO_O_DATA + (static_cast<std::uint32_t>(pins) << 2), value);
}

void UARTClockSourceSet(std::uint32_t base, std::uint32_t source) {
  hw::write32(base + UART_O_CC, source);
}
