#pragma once
// How the outcome of an instrument's request, an errno value of the platform layer, is told to the
// stand-in driver (STANDIN_OK ... STANDIN_FAILED), which turns it into the status the program sees.
#include <cstdint>

namespace standin {

std::uint32_t StatusOf(int error);
const char* StatusName(std::uint32_t status);

}  // namespace standin
