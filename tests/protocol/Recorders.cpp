/*
 * Builds frames byte by byte without the port's own writers, so any protocol, version or id can be
 * sent.
 */
#include "tests/protocol/Recorders.h"

#include "protocol/Crc16.h"

namespace test {

namespace {

void Put32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

}  // namespace

Bytes MakeFrame(uint32_t protocolId, uint32_t version, uint32_t msgId, const Bytes& body)
{
    Bytes frame;
    // The length counts the whole frame, itself included: 16 header bytes, the body and 2 CRC
    // bytes.
    Put32(frame, uint32_t(body.size() + 18));
    Put32(frame, protocolId);
    Put32(frame, version);
    Put32(frame, msgId);
    frame.insert(frame.end(), body.begin(), body.end());
    const uint16_t crc = Crc16(frame.data(), uint32_t(frame.size()), 0xFFFF);
    frame.push_back(uint8_t(crc >> 8));
    frame.push_back(uint8_t(crc));
    return frame;
}

}  // namespace test
