#include "port/PortLoopback.h"
#include "port/PortUSBBase.h"
#include "protocol/Crc16.h"
#include "protocol/ProtocolDummy.h"
#include "tests/protocol/TestProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Tavik::Port::CPortLoopback;
using Tavik::Port::CProtocolDummy;
using Tavik::Port::PortError;
using test::CRecordingProtocol;

// Length 0x12 (18), protocol 7, version 0, message 0, no body, CRC 0x47D3.
const Bytes kQryVersion = {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0xD3};

// Writes a frame with the given body through the port's header and trailer writers.
Bytes Frame(Tavik::Port::CPortBase& port, int32_t protocolId, int32_t version, int32_t msgId,
            const Bytes& body)
{
    // Supplies the protocol id and version for the header and is never registered, so ids outside
    // the table work as well.
    CRecordingProtocol sender(&port, protocolId, version);
    Bytes buf(64 + body.size());
    CBitStream s(buf.data(), uint32_t(buf.size() * 8));
    port.WriteHeader(&sender, s, msgId, nullptr);
    s.WriteBytes(body.data(), uint32_t(body.size()));
    port.WriteTrailer(&sender, s);
    // After the trailer the position is the end of the frame in bits, so dividing by 8 gives its
    // size.
    buf.resize(s.GetPos() / 8);
    return buf;
}

// Returns 0 for an accepted block, otherwise the code of the check that failed. The block is a
// copy because the stream needs writable bytes.
int Receive(Tavik::Port::CPortBase& port, Bytes block)
{
    CBitStream s(block.data(), uint32_t(block.size() * 8));
    return port.OnReceive(s);
}

TEST(Frame, EmptyCtrlQueryIsTheKnown18Bytes)
{
    CPortLoopback port;
    EXPECT_EQ(Frame(port, 7, 0, 0, {}), kQryVersion);
}

TEST(Frame, WriteTrailerBackPatchesLengthAndLeavesPositionAfterCrc)
{
    CPortLoopback port;
    CRecordingProtocol p(&port, 7);
    Bytes buf(64, 0xEE);
    CBitStream s(buf.data(), uint32_t(buf.size() * 8));
    // Starts as true so that the false stored by WriteHeader can be seen.
    bool sevenBit = true;
    port.WriteHeader(&p, s, 7, &sevenBit);
    EXPECT_FALSE(sevenBit);
    for (int i = 0; i < 5; ++i)
        s.Write8(i);
    port.WriteTrailer(&p, s);
    // 16 header bytes, 5 body bytes and 2 CRC bytes make 23, or 184 bits.
    EXPECT_EQ(s.GetPos(), 184u);
    EXPECT_EQ(s.PeekBits(0, 32), 23u);
    // The CRC covers the length field too, so the length must be patched in before the checksum is
    // taken.
    EXPECT_EQ(s.PeekBits(21 * 8, 16), Crc16(buf.data(), 21, 0xFFFF));
}

TEST(Frame, ReceivedFrameReachesItsProtocolAtTheBody)
{
    CPortLoopback port;
    CRecordingProtocol ctrl(&port, 7);
    port.Register(&ctrl);
    EXPECT_EQ(Receive(port, kQryVersion), 0);
    ASSERT_EQ(ctrl.headers.size(), 1u);
    EXPECT_EQ(ctrl.headers[0].protocolId, 7);
    EXPECT_EQ(ctrl.headers[0].version, 0);
    EXPECT_EQ(ctrl.headers[0].msgId, 0);
    EXPECT_FALSE(ctrl.headers[0].sevenBit);
    EXPECT_EQ(ctrl.headers[0].bodyLength, 0);
    EXPECT_EQ(ctrl.bodyPositions[0], 128u);
}

TEST(Frame, ChecksRunInOrderAndStopAtTheFirstFailure)
{
    CPortLoopback port;
    CRecordingProtocol ctrl(&port, 7);
    port.Register(&ctrl);

    Bytes badCrc = kQryVersion;
    badCrc.back() ^= 1;
    // The length field still says 18 while the block has 19 bytes.
    Bytes longer = kQryVersion;
    longer.push_back(0);
    Bytes longerBadCrc = badCrc;
    longerBadCrc.push_back(0);

    struct Case
    {
        const char* what;
        Bytes block;
        int code;
    };
    // The 4-byte block agrees with its own length field and is still refused, since it cannot hold
    // a header and a CRC. The frames for protocols 15 and -1 carry a good CRC, so they get as far
    // as the protocol check. Slot 3 has no real protocol, yet its frame is accepted and gives 0.
    const Case cases[] = {
        {"CRC error", badCrc, 2},
        {"19th byte appended", longer, 3},
        {"size checked before CRC", longerBadCrc, 3},
        {"protocol 15", Frame(port, 15, 0, 0, {}), 4},
        {"protocol 0xFFFFFFFF", Frame(port, -1, 0, 0, {}), 4},
        {"dummy slot 3", Frame(port, 3, 0, 0, {}), 0},
        {"empty block", {}, 3},
        {"4-byte block whose length says 4", {0, 0, 0, 4}, 3},
        {"17 bytes", Bytes(kQryVersion.begin(), kQryVersion.end() - 1), 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Receive(port, c.block), c.code) << c.what;
    EXPECT_TRUE(ctrl.headers.empty());
}

TEST(Frame, ErrorTexts)
{
    CPortLoopback port;
    const char* texts[] = {"Port failure",     "Message CRC error",     "Buffer size error",
                           "Unknown protocol", "Unregistered protocol", "Send failed",
                           "Unknown message"};
    for (int code = 1; code <= 7; ++code) {
        PortError e{code, 0};
        EXPECT_EQ(port.GetErrorText(&e), texts[code - 1]);
    }
    // Code 9 is outside the shared texts for 1 to 7, so the port's own text is used.
    PortError nine{9, 0};
    EXPECT_EQ(port.GetErrorText(&nine), port.GetPortErrorText(&nine));
    CRecordingProtocol p(&port, 2);
    PortError five{5, 0};
    EXPECT_EQ(p.GetErrorText(&five), "Unregistered protocol");
}

TEST(PortSlots, RegisterAndUnregister)
{
    CPortLoopback port;
    CRecordingProtocol it(&port, 2), outOfRange(&port, 15), negative(&port, -1);
    EXPECT_FALSE(port.IsRegistered(&it));
    // On a fresh port the dummy already counts as registered, before any call to Register.
    EXPECT_TRUE(port.IsRegistered(CProtocolDummy::Instance()));
    // Register returns the slot, which equals the protocol id, or -1 if the id has no slot.
    EXPECT_EQ(port.Register(&it), 2);
    EXPECT_TRUE(port.IsRegistered(&it));
    EXPECT_EQ(port.Register(&outOfRange), -1);
    EXPECT_EQ(port.Register(&negative), -1);
    EXPECT_FALSE(port.IsRegistered(&outOfRange));
    EXPECT_EQ(port.Unregister(&it), 2);
    EXPECT_FALSE(port.IsRegistered(&it));
}

// A client replaced by a new one of the same protocol must not unregister its successor when it goes.
TEST(PortSlots, ReplacedProtocolLeavesItsSuccessorRegistered)
{
    CPortLoopback port;
    CRecordingProtocol oldUi(&port, 6), newUi(&port, 6);
    port.Register(&oldUi);
    port.Register(&newUi);
    // The slot number comes back even though the slot now belongs to newUi and is left alone.
    EXPECT_EQ(port.Unregister(&oldUi), 6);
    EXPECT_TRUE(port.IsRegistered(&newUi));
}

TEST(PortSlots, NotificationsReachEveryRegisteredProtocol)
{
    CPortLoopback port;
    CRecordingProtocol ctrl(&port, 7), it(&port, 2);
    port.Register(&ctrl);
    port.Register(&it);
    port.NotifyOpen();
    port.NotifyClose();
    const PortError e{20, 31};
    port.NotifyError(&e);
    for (const auto* p : {&ctrl, &it}) {
        EXPECT_EQ(p->events, "OC");
        ASSERT_EQ(p->errors.size(), 1u);
        EXPECT_EQ(p->errors[0].code, 20);
        EXPECT_EQ(p->errors[0].detail, 31);
    }
}

}  // namespace
