#pragma once
// Writes a message of the project's message classes into a frame and sends it on the protocol it was made
// for; returns what the port's Send returned (the write id, or -1). The buffer holds the largest frame.
#include <cstdint>
#include <vector>

#include "protocol/BitStream.h"

namespace test {

template <class M>
std::int32_t SendMessage(M& msg)
{
    std::vector<std::uint8_t> buffer(1 << 17);
    CBitStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8));
    msg.Write(stream);
    return msg.GetProtocol()->Send(stream);
}

}  // namespace test
