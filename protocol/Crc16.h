#pragma once

#include <cstdint>

// CRC-16 with the polynomial 0x1021, most significant bit first, no reflection and no final XOR. Every
// frame is checked from the initial value 0xFFFF ("123456789" gives 0x29B1).
uint16_t Crc16(const uint8_t* bytes, uint32_t count, uint16_t initial);

// Fills the table Crc16 looks up. The table is already filled when the program starts (it is computed at
// compile time by the same rule); calling this again changes nothing.
void InitCrc16Table();
