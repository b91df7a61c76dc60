#pragma once
// The SHA-256 of a block of bytes as 64 lower-case hex digits.
#include <cstdint>
#include <string>

std::string Sha256Hex(const uint8_t* data, uint32_t size);
