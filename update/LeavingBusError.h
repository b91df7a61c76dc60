#pragma once
// The port errors an instrument leaving the bus brings with it: its pending reads end, and a write under
// way, or one sent after it went, fails as the device is gone.
#include <cstdint>

bool IsLeavingBusError(std::int32_t code, std::int32_t detail);
