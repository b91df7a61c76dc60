#pragma once
#include <cstdint>

// The 16-bit additive byte sum: start plus every byte as an unsigned value, modulo 65,536. Guards the
// headers and sections of the OS image and ends the image transfer.
uint16_t Sum16(const uint8_t* bytes, uint32_t count, uint16_t start);
