#include "update/Sum16.h"

uint16_t Sum16(const uint8_t* bytes, uint32_t count, uint16_t start)
{
    // A 32-bit sum that wraps keeps the low 16 bits right, and lets the compiler add many bytes at once.
    uint32_t sum = start;
    for (uint32_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint16_t>(sum);
}
