#pragma once

#include "protocol/BitStream.h"

namespace Tavik::Port {

// Reads a message of type Message from the frame and calls the handler with it. A block that does not hold
// the whole message (Read returns 0) is dropped here, so no handler ever sees a half-read message.
template <class Message, class Protocol>
void ReadAndHandle(Protocol* protocol, CBitStream& stream, void (Protocol::*handler)(const Message&))
{
    Message message(protocol);
    if (message.Read(stream) != 0)
        (protocol->*handler)(message);
}

}  // namespace Tavik::Port
