#pragma once

#include <cstdint>

namespace Tavik::Port {

// Error record that a port hands to every protocol's OnError.
struct PortError
{
    int32_t code = 0;
    int32_t detail = 0;
};

// Codes of the frame layer. Higher codes belong to the concrete port.
enum PortErrorCode : int32_t {
    PortFailure = 1,
    MessageCrcError = 2,
    BufferSizeError = 3,  // the length field differs from the block size, or the block cannot hold a frame
    UnknownProtocol = 4,  // protocol identifier outside 0 to 14
    UnregisteredProtocol = 5,
    SendFailed = 6,
    UnknownMessage = 7,
    LastFrameError = UnknownMessage,
};

// Fixed text of a frame-layer code, or null for the concrete port's codes.
inline const char* FrameErrorText(int32_t code)
{
    switch (code) {
    case PortFailure: return "Port failure";
    case MessageCrcError: return "Message CRC error";
    case BufferSizeError: return "Buffer size error";
    case UnknownProtocol: return "Unknown protocol";
    case UnregisteredProtocol: return "Unregistered protocol";
    case SendFailed: return "Send failed";
    case UnknownMessage: return "Unknown message";
    default: return nullptr;
    }
}

}  // namespace Tavik::Port
