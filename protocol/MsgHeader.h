#pragma once

#include <cstdint>

namespace Tavik::Port {

// Header of the frame being dispatched, as the port read it.
struct MsgHeader
{
    int32_t protocolId = 0;
    int32_t version = 0;
    int32_t msgId = 0;
    bool sevenBit = false;   // the body uses the 7-bit-safe form; never on a USB link
    int32_t bodyLength = 0;  // frame length less header and trailer
};

}  // namespace Tavik::Port
