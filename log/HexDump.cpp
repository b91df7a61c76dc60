/*
 * Builds the text digit by digit from a lookup table; a null pointer gives an empty text whatever
 * the length.
 */
#include "log/HexDump.h"

namespace vlog {

std::string HexDump(const std::uint8_t* data, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    if (data == nullptr)
        return {};
    const std::size_t shown = length < kHexDumpLimit ? length : kHexDumpLimit;
    std::string text;
    // Two digits and a space per byte, plus room for the closing note: 300 bytes give 767
    // characters and a note of 16.
    text.reserve(shown * 3 + 24);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    if (shown < length)
        text += " ... (" + std::to_string(length) + " bytes)";
    return text;
}

}  // namespace vlog
