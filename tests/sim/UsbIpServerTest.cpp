// The USB/IP export, exercised with a small client of our own over 127.0.0.1.
#include "sim/Instrument.h"
#include "sim/ManualScheduler.h"
#include "sim/PrintableText.h"
#include "sim/UsbIpServer.h"
#include "sim/UsbIpServerWire.h"
#include "tests/sim/UsbIpTestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using simtest::MakeFrame;
using simtest::UsbIpTestClient;

namespace {

// A frame with protocol 7, message 0 and no body, so 18 bytes: 16 of header and 2 of CRC. The
// tests send it on bulk OUT whenever they need the instrument to produce a reply; that reply is 32
// bytes long.
const std::vector<std::uint8_t> kQryVersion = MakeFrame(7, 0, 0);

// A null `fault` leaves the fault list empty; "held-open" is the one fault used here.
sim::InstrumentConfig Config(const char* fault = nullptr)
{
    sim::InstrumentConfig config;
    // Both delays are kept short because the tests wait for them in real time.
    config.interruptInterval = 20ms;
    config.rebootDelay = 20ms;
    if (fault != nullptr)
        config.faults.Add(fault);
    return config;
}

// Each test gets a server of its own with two instruments: index 0 is bus id 1-1 and index 1 is
// bus id 1-2. The tests use the index for Plug, Unplug and WithInstrument, and the bus id for
// imports. Clients are locals of the test body, so they are destroyed before the server member.
class UsbIpServerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        server.AddInstrument(Config());
        server.AddInstrument(Config());
        ASSERT_TRUE(server.Start()) << server.Error();
        // The server was built with port 0, so the port the system chose has to be read back
        // before a client can connect.
        ASSERT_NE(server.Port(), 0);
    }

    // A client that imported bus id 1-1 (or `busId`).
    void Imported(UsbIpTestClient& client, const std::string& busId = "1-1")
    {
        // A failed ASSERT leaves this helper only; the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(client.Connect(server.Port()));
        // Import gives an empty optional when the connection breaks, and that compares unequal to
        // 0, so a lost connection fails here just like a refusal.
        ASSERT_EQ(client.Import(busId), 0u);
    }

    // Takes the next reply from the stream and checks that it belongs to `seq`. It does not search
    // or reorder, so a test with several URBs under way must call it in the order in which they
    // complete. The result is empty when no reply could be read, hence the ASSERT_TRUE before each
    // use.
    std::optional<UsbIpTestClient::Ret> Transfer(UsbIpTestClient& client, std::uint32_t seq)
    {
        auto ret = client.Read();
        if (ret) {
            EXPECT_EQ(ret->seqnum, seq);
        }
        return ret;
    }

    // Polls the device list until `busId` is listed or not, as wanted; at most five seconds.
    bool WaitListed(const std::string& busId, bool listed)
    {
        for (int i = 0; i < 500; ++i) {
            // Each poll needs a new connection, because the server closes the connection after
            // answering a device list.
            UsbIpTestClient client;
            // A refused connection gives false whichever state was wanted: without a server
            // neither can be confirmed.
            if (!client.Connect(server.Port()))
                return false;
            const auto devices = client.DevList();
            bool found = false;
            for (const auto& d : devices.value_or(std::vector<UsbIpTestClient::Device>{}))
                found |= d.busId == busId;
            if (found == listed)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    sim::CUsbIpServer server{0};
};

}  // namespace

TEST_F(UsbIpServerTest, ListsEveryInstrumentWithItsIdsAndInterfaceThenCloses)
{
    UsbIpTestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    const auto devices = client.DevList();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].busId, "1-1");
    EXPECT_EQ((*devices)[1].busId, "1-2");
    for (const auto& d : *devices) {
        EXPECT_EQ(d.vendorId, sim::kVendorId);
        EXPECT_EQ(d.productId, 32);
        // In USB/IP, speed 3 is high speed.
        EXPECT_EQ(d.speed, 3u);
        // One interface, of the vendor-specific class 0xFF.
        EXPECT_EQ(d.interfaceClasses, (std::vector<std::uint8_t>{0xFF}));
    }
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(UsbIpServerTest, ControlBulkAndInterruptTransfers)
{
    UsbIpTestClient client;
    Imported(client);

    // The standard GET_DESCRIPTOR request (0x80, 6) for descriptor type 1, the device descriptor,
    // whose full length is 18 bytes.
    auto seq = client.ControlIn(0x80, 6, 0x0100, 0, 18);
    auto ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, 0);
    ASSERT_EQ(ret->data.size(), 18u);
    // The descriptor holds the vendor id at offset 8, low byte first, unlike the big-endian fields
    // of the USB/IP headers around it.
    EXPECT_EQ(ret->data[8] | (ret->data[9] << 8), sim::kVendorId);

    // 0xC0 is a vendor request to the device with data going IN, as opposed to the standard
    // request 0x80 above.
    seq = client.ControlIn(0xC0, sim::kReqMaxFrameSize, 0, 0, 4);
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->data, (std::vector<std::uint8_t>{0x00, 0xC0, 0x00, 0x00}));  // 49152, little-endian

    // SET_CONFIGURATION 1: an OUT control transfer without data.
    seq = client.Submit(0, false, 0, {0x00, 9, 1, 0, 0, 0, 0, 0});
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, 0);

    // A bulk IN waits for the reply to the frame sent on bulk OUT and carries exactly that frame.
    const auto in = client.Submit(1, true, 49152);
    const auto out = client.Submit(2, false, static_cast<std::uint32_t>(kQryVersion.size()), {}, kQryVersion);
    // The OUT reply is read first although the IN was submitted first: the IN has nothing to carry
    // until the instrument has answered the frame. Replies follow completion, not submission.
    ret = Transfer(client, out);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, 0);
    // For an OUT transfer the actual length counts the bytes taken, here 18, and no data follows
    // the header.
    EXPECT_EQ(ret->actual, kQryVersion.size());
    ret = Transfer(client, in);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, 0);
    ASSERT_EQ(ret->data.size(), 32u);  // CRpyVersion: 18 + 14 bytes
    EXPECT_EQ(ret->data[7], 7);        // protocol Ctrl
    EXPECT_EQ(ret->data[15], 1);       // message CRpyVersion
    EXPECT_EQ(ret->data[20], 0);       // mode: the OS runs

    // A frame longer than the URB's buffer is not cut: the URB fails and the frame waits for the next one.
    client.Submit(2, false, static_cast<std::uint32_t>(kQryVersion.size()), {}, kQryVersion);
    // Takes the reply to the OUT, which would otherwise be what the next Transfer reads.
    ASSERT_TRUE(client.Read());
    // The waiting reply has 32 bytes and this buffer 16.
    seq = client.Submit(1, true, 16);
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, -EOVERFLOW);
    EXPECT_EQ(ret->actual, 0u);
    // With room for 64 bytes the same reply now arrives whole, which shows that the failed URB did
    // not consume it.
    seq = client.Submit(1, true, 64);
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->data.size(), 32u);

    // Interrupt records come every 20 ms, one per URB.
    for (std::uint32_t i = 0; i < 2; ++i) {
        seq = client.Submit(3, true, 16);
        ret = Transfer(client, seq);
        ASSERT_TRUE(ret);
        EXPECT_EQ(ret->status, 0);
        ASSERT_EQ(ret->data.size(), 16u);
        EXPECT_EQ(ret->data[0], 'V');
    }
}

TEST_F(UsbIpServerTest, UnlinkCancelsAWaitingUrbOnly)
{
    UsbIpTestClient client;
    Imported(client);
    // No frame has been sent, so there is no reply to deliver and this URB stays pending until it
    // is unlinked.
    const auto waiting = client.Submit(1, true, 49152);
    auto seq = client.Unlink(waiting);
    auto ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    // Command 4 is RET_UNLINK. Its status -ECONNRESET says that a pending URB was cancelled; no
    // RET_SUBMIT for that URB comes before it.
    EXPECT_EQ(ret->command, 4u);
    EXPECT_EQ(ret->status, -ECONNRESET);

    // No URB has this number, which to the server looks the same as one that has already
    // completed. Nothing is cancelled and the status is 0.
    seq = client.Unlink(12345);
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, 0);

    // The cancelled URB never completes: the next reply goes to a new URB.
    client.Submit(2, false, static_cast<std::uint32_t>(kQryVersion.size()), {}, kQryVersion);
    ASSERT_TRUE(client.Read());
    // If the cancelled URB were still queued, the frame's reply would come back under the number
    // in `waiting`, and the check in Transfer would fail.
    seq = client.Submit(1, true, 49152);
    ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->data.size(), 32u);
}

TEST_F(UsbIpServerTest, BadUrbsGetAnErrorStatus)
{
    UsbIpTestClient client;
    Imported(client);
    struct Case
    {
        const char* name;
        // A callable, so nothing is sent while the table is built. The loop submits one case and
        // reads its reply before the next, so an error status can be tied to its case.
        std::function<std::uint32_t()> submit;
        std::int32_t status;
    };
    const Case cases[] = {
        {"unknown endpoint", [&] { return client.Submit(5, true, 64); }, -EPIPE},
        {"bulk IN endpoint written",
         [&] {
             return client.Submit(1, false, 4, {}, {1, 2, 3, 4});
         },
         -EPIPE},
        {"bulk OUT endpoint read", [&] { return client.Submit(2, true, 64); }, -EPIPE},
        {"interrupt endpoint written", [&] { return client.Submit(3, false, 1, {}, {1}); }, -EPIPE},
        {"unknown vendor request", [&] { return client.ControlIn(0xC0, 7, 0, 0, 2); }, -EPIPE},
        {"interface request for another interface", [&] { return client.ControlIn(0xC1, 9, 0, 3, 2); },
         -EPIPE},
        {"IN setup on an OUT transfer",
         [&] {
             // The setup packet's 0x80 announces data going IN while the URB header says OUT; the
             // two directions have to agree.
             return client.Submit(0, false, 0, {0x80, 6, 0, 1, 0, 0, 18, 0});
         },
         -EPIPE},
        {"isochronous packets", [&] { return client.Submit(1, true, 64, {}, {}, 4); }, -EINVAL},
        {"wrong devid",
         [&] {
             const auto devid = client.DevId();
             // The wrong id is set for one packet only. Without putting it back, the requests
             // after it would be refused with -ENODEV too.
             client.SetDevId(devid + 1);
             const auto seq = client.ControlIn(0x80, 6, 0x0100, 0, 18);
             client.SetDevId(devid);
             return seq;
         },
         -ENODEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seq = c.submit();
        const auto ret = Transfer(client, seq);
        ASSERT_TRUE(ret);
        EXPECT_EQ(ret->status, c.status);
    }
    // The connection still works.
    const auto seq = client.ControlIn(0xC0, sim::kReqImageKind, 0, 0, 2);
    const auto ret = Transfer(client, seq);
    ASSERT_TRUE(ret);
    // The image kind is a 16-bit little-endian number, 0 for an instrument that has not been
    // rebooted.
    EXPECT_EQ(ret->data, (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(UsbIpServerTest, MalformedInputClosesThatConnectionAndTheServerGoesOn)
{
    // Builds the 8-byte operation header: version and code, each with the high byte first, then a
    // status of four zero bytes.
    auto op = [](std::uint16_t version, std::uint16_t code) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(version >> 8),
                                         static_cast<std::uint8_t>(version),
                                         static_cast<std::uint8_t>(code >> 8),
                                         static_cast<std::uint8_t>(code),
                                         0,
                                         0,
                                         0,
                                         0};
    };
    // Builds a 48-byte URB header with just the fields the cases vary. Command and direction fit
    // into the low byte of their 32-bit words, at offsets 3 and 15, while the length needs its
    // whole word at 24 to 27. The sequence number, device id and endpoint stay 0.
    auto urb = [](std::uint32_t command, std::uint32_t direction, std::uint32_t length) {
        std::vector<std::uint8_t> p(48, 0);
        p[3] = static_cast<std::uint8_t>(command);
        p[15] = static_cast<std::uint8_t>(direction);
        p[24] = static_cast<std::uint8_t>(length >> 24);
        p[25] = static_cast<std::uint8_t>(length >> 16);
        p[26] = static_cast<std::uint8_t>(length >> 8);
        p[27] = static_cast<std::uint8_t>(length);
        return p;
    };
    struct Case
    {
        const char* name;
        // URB headers are understood only on a connection that has imported a device; before that
        // the server expects operation headers. The flag picks the stage that the bytes are meant
        // for.
        bool import;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"wrong protocol version", false, op(0x0106, 0x8005)},
        {"unknown operation", false, op(0x0111, 0x8009)},
        {"a reply code sent to the server", false, op(0x0111, 0x0005)},
        {"unknown URB command", true, urb(9, 0, 0)},
        {"a RET_SUBMIT sent to the server", true, urb(3, 0, 0)},
        {"OUT data far beyond any frame", true, urb(1, 0, 0x7FFFFFFF)},
        {"a direction that is neither IN nor OUT", true, urb(1, 7, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UsbIpTestClient client;
        if (c.import)
            Imported(client);
        else
            ASSERT_TRUE(client.Connect(server.Port()));
        ASSERT_TRUE(client.SendRaw(c.bytes));
        // For the length 0x7FFFFFFF only the 48-byte header is sent, so the close has to come from
        // the length alone: a server that first waited for the data would let this client time
        // out.
        EXPECT_TRUE(client.ClosedByServer());
    }
    // Truncated packets followed by a disconnect: the server forgets them.
    for (std::size_t cut : {1u, 7u, 20u}) {
        UsbIpTestClient client;
        ASSERT_TRUE(client.Connect(server.Port()));
        auto bytes = op(0x0111, 0x8003);
        // A whole import request is 8 + 32 = 40 bytes. Cutting it to 1 or 7 bytes stops inside the
        // header, and 20 stops inside the bus id. The client's destructor then closes the socket.
        bytes.resize(40, 0);
        bytes.resize(cut);
        ASSERT_TRUE(client.SendRaw(bytes));
    }
    {
        UsbIpTestClient client;
        Imported(client);
        // The header promises 100 bytes of OUT data and only 50 follow, so the server is left in
        // the middle of a transfer.
        auto bytes = urb(1, 0, 100);
        bytes.resize(48 + 50);
        ASSERT_TRUE(client.SendRaw(bytes));
    }
    // An unknown bus id is refused with status 1.
    UsbIpTestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    EXPECT_EQ(client.Import("9-9"), 1u);
    EXPECT_TRUE(client.ClosedByServer());
    // And the server still serves imports and lists.
    UsbIpTestClient again;
    Imported(again, "1-2");
    EXPECT_TRUE(WaitListed("1-1", true));
}

TEST_F(UsbIpServerTest, AnImportIsExclusiveAndAHeldDeviceIsBusy)
{
    UsbIpTestClient first;
    Imported(first);
    UsbIpTestClient second;
    ASSERT_TRUE(second.Connect(server.Port()));
    // Status 2 means that the device exists but is in use; an unknown bus id gets 1.
    EXPECT_EQ(second.Import("1-1"), 2u);
    // Once the first client goes, the device is free again.
    first.Close();
    // Close returns before the server has noticed the disconnect, so the import is freed a little
    // later and has to be polled for.
    for (int i = 0; i < 500; ++i) {
        UsbIpTestClient third;
        ASSERT_TRUE(third.Connect(server.Port()));
        if (third.Import("1-1") == 0u)
            break;
        // Fails in the last round, i = 499, after about five seconds of waiting.
        ASSERT_LT(i, 499) << "the import never became free";
        std::this_thread::sleep_for(10ms);
    }

    // Added while the server is already running. The returned index is turned into a bus id by the
    // server, so the test need not assume which one comes next.
    const int held = server.AddInstrument(Config("held-open"));
    UsbIpTestClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    // With this fault the device is refused as busy although no client has imported it, and it
    // stays in the device list.
    EXPECT_EQ(client.Import(server.BusId(held)), 2u);
    EXPECT_TRUE(WaitListed(server.BusId(held), true));
}

// Refused at random: each refusal says 1 or 2, as servers do; never more in a row than the fault allows; the
// same seed refuses alike.
TEST_F(UsbIpServerTest, ImportsRefusedAtRandomAreFewInARowAndSeeded)
{
    auto statuses = [](std::uint32_t seed) {
        sim::CUsbIpServer refusing{0};
        sim::InstrumentConfig config = Config();
        config.refuseImportPercent = 100;  // every import the run allows
        config.refuseImportRun = 6;
        config.seed = seed;
        refusing.AddInstrument(config);
        EXPECT_TRUE(refusing.Start());
        std::vector<std::uint32_t> seen;
        for (int i = 0; i < 7; ++i) {
            UsbIpTestClient client;
            EXPECT_TRUE(client.Connect(refusing.Port()));
            seen.push_back(client.Import("1-1").value_or(99));
        }
        return seen;
    };
    const std::vector<std::uint32_t> seen = statuses(11);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.back(), 0u);  // the seventh is let through
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(seen[i] == 1u || seen[i] == 2u) << seen[i];
    EXPECT_NE(std::count(seen.begin(), seen.end(), 1u), 0);
    EXPECT_NE(std::count(seen.begin(), seen.end(), 2u), 0);
    EXPECT_EQ(statuses(11), seen);
}

// A device kept busy after its import ended: refused with the status the instrument's server gives a busy
// device (1 here, as older servers say it), until the time has passed.
TEST_F(UsbIpServerTest, ADeviceStaysBusyForAWhileAfterItsImportEnded)
{
    sim::InstrumentConfig config = Config();
    config.busyAfterRelease = 200ms;
    config.refusedStatus = 1;
    const std::string busId = server.BusId(server.AddInstrument(config));
    {
        UsbIpTestClient first;
        Imported(first, busId);
    }
    UsbIpTestClient second;
    ASSERT_TRUE(second.Connect(server.Port()));
    EXPECT_EQ(second.Import(busId), 1u);
    bool freed = false;
    for (int i = 0; i < 500 && !freed; ++i) {
        UsbIpTestClient later;
        ASSERT_TRUE(later.Connect(server.Port()));
        freed = later.Import(busId) == 0u;
        if (!freed)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(freed);
}

TEST_F(UsbIpServerTest, LeavingTheBusEndsTheImportAndComingBackListsItAgain)
{
    UsbIpTestClient client;
    Imported(client);
    const auto waiting = client.Submit(1, true, 49152);
    // A round trip behind it makes sure the server holds the bulk URB before the device goes.
    const auto probe = client.ControlIn(0xC0, sim::kReqImageKind, 0, 0, 2);
    ASSERT_TRUE(Transfer(client, probe));
    server.Unplug(0);
    // The pending URB is completed with -ENODEV before the connection closes, so this reply must
    // be read before the check for the close.
    const auto ret = Transfer(client, waiting);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->status, -ENODEV);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(WaitListed("1-1", false));
    EXPECT_TRUE(WaitListed("1-2", true));

    UsbIpTestClient refused;
    ASSERT_TRUE(refused.Connect(server.Port()));
    // A device off the bus is refused with 1, like a bus id that never existed, not with the 2 of
    // a busy one.
    EXPECT_EQ(refused.Import("1-1"), 1u);

    server.Plug(0);
    EXPECT_TRUE(WaitListed("1-1", true));
    UsbIpTestClient back;
    // The instrument returns under its old bus id and can be imported again.
    Imported(back);
}

TEST_F(UsbIpServerTest, ARebootRequestDropsTheDeviceAndItReturnsInTheFirmwareAskedFor)
{
    UsbIpTestClient client;
    Imported(client);
    const std::uint32_t before = client.DevId();
    // Message 4 with a one-byte body, 19 bytes in all. The byte 4 is the image kind asked for, and
    // the same value is read back through kReqImageKind below.
    const auto reboot = MakeFrame(7, 0, 4, {4});
    client.Submit(2, false, static_cast<std::uint32_t>(reboot.size()), {}, reboot);
    // The reply to the bulk OUT is not read separately: ClosedByServer skips bytes that are still
    // on the way and waits for the end of the stream.
    EXPECT_TRUE(client.ClosedByServer());
    ASSERT_TRUE(WaitListed("1-1", true));

    UsbIpTestClient back;
    for (int i = 0; i < 500; ++i) {
        // Connect closes the previous socket first, so one client object can serve all the
        // attempts.
        ASSERT_TRUE(back.Connect(server.Port()));
        if (back.Import("1-1") == 0u)
            break;
        ASSERT_LT(i, 499) << "the instrument never came back";
        std::this_thread::sleep_for(10ms);
    }
    // Back on the bus it is a new device, as a host controller numbers it.
    EXPECT_NE(back.DevId(), before);
    const auto seq = back.ControlIn(0xC0, sim::kReqImageKind, 0, 0, 2);
    const auto ret = Transfer(back, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->data, (std::vector<std::uint8_t>{4, 0}));
    int rebooted = 0;
    // The count is copied out inside the callback, so no reference to the instrument is kept past
    // the call.
    server.WithInstrument(0, [&](sim::CInstrument& instrument) { rebooted = instrument.RebootCount(); });
    EXPECT_EQ(rebooted, 1);
}

TEST_F(UsbIpServerTest, StopsWithConnectionsOpenAndRefusesATakenPort)
{
    UsbIpTestClient client;
    Imported(client);
    // A bulk IN is left pending so that Stop has to deal with an unfinished transfer as well as an
    // open connection.
    client.Submit(1, true, 49152);

    // The first server still listens on this port, so Start has to fail and leave a message in
    // Error.
    sim::CUsbIpServer other(server.Port());
    EXPECT_FALSE(other.Start());
    EXPECT_FALSE(other.Error().empty());

    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_TRUE(client.ClosedByServer());
    // A second Stop on a stopped server must do no harm, since an explicit Stop can be followed by
    // another during cleanup.
    server.Stop();
}

TEST_F(UsbIpServerTest, SeveralInstrumentsAreImportedAndGoIndependently)
{
    UsbIpTestClient first;
    UsbIpTestClient second;
    Imported(first, "1-1");
    Imported(second, "1-2");
    // Both clients put their device id into every URB header, so the two devices need different
    // ones.
    EXPECT_NE(first.DevId(), second.DevId());
    for (auto* client : {&first, &second}) {
        const auto in = client->Submit(1, true, 49152);
        client->Submit(2, false, static_cast<std::uint32_t>(kQryVersion.size()), {}, kQryVersion);
        // This is the reply to the bulk OUT; the IN submitted before it completes second.
        ASSERT_TRUE(client->Read());
        const auto ret = Transfer(*client, in);
        ASSERT_TRUE(ret);
        EXPECT_EQ(ret->data.size(), 32u);
    }
    server.Unplug(0);
    EXPECT_TRUE(first.ClosedByServer());
    // The second connection has to answer after the first device has gone.
    const auto seq = second.ControlIn(0xC0, sim::kReqVersion, 0, 0, 2);
    const auto ret = Transfer(second, seq);
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->data, (std::vector<std::uint8_t>{140, 0}));
}

// The socketless conversation that the request fuzzer uses: it answers as a connection would, and an import
// it made is released when it ends, so the next conversation (or client) can import the device again.
TEST_F(UsbIpServerTest, ASocketlessConversationAnswersAndReleasesItsImport)
{
    // Version 0x0111 and code 0x8005, the device list request, with status 0.
    const std::vector<std::uint8_t> devlist = {0x01, 0x11, 0x80, 0x05, 0, 0, 0, 0};
    const auto listed = server.Converse(devlist.data(), devlist.size());
    // The 8-byte header and the 32-bit device count come before the device records.
    ASSERT_GE(listed.size(), 12u);
    EXPECT_EQ(listed[3], 0x05);
    // The low byte of the big-endian count at offsets 8 to 11.
    EXPECT_EQ(listed[11], 2);  // two devices

    std::vector<std::uint8_t> import = {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0, '1', '-', '1'};
    import.resize(8 + 32, 0);
    // If the first round kept its import, the second would be refused as busy with a non-zero
    // status instead of receiving the 320 bytes of header and device record.
    for (int round = 0; round < 2; ++round) {
        const auto answer = server.Converse(import.data(), import.size());
        ASSERT_EQ(answer.size(), 8u + 312u) << "round " << round;
        EXPECT_EQ(answer[7], 0) << "round " << round;  // status 0: imported
    }
    UsbIpTestClient client;
    Imported(client);
}

// A CMD_SUBMIT of a control IN request on endpoint 0, or of an IN transfer on another endpoint.
std::vector<std::uint8_t> InUrb(std::uint32_t seq, std::uint32_t devid, std::uint32_t ep,
                                std::uint32_t length, std::array<std::uint8_t, 8> setup = {})
{
    std::vector<std::uint8_t> p;
    // These ten words and the 8 setup bytes make up the 48-byte header. The zero after the
    // endpoint is the transfer flags, the one after the length the start frame, and the last the
    // interval. A packet count of 0xFFFFFFFF marks a transfer that is not isochronous.
    for (const std::uint32_t word :
         {sim::usbip::kCmdSubmit, seq, devid, sim::usbip::kDirIn, ep, 0u, length, 0u, 0xFFFFFFFFu, 0u})
        sim::usbip::Put32(p, word);
    p.insert(p.end(), setup.begin(), setup.end());
    return p;
}

// A client that sends requests faster than it takes the replies is no longer read from once about the
// pause limit of replies waits; it loses nothing and is answered in order once it reads.
TEST_F(UsbIpServerTest, AClientThatDoesNotTakeItsRepliesIsReadFromLaterAndLosesNothing)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    server.SetLogSink([&](const std::string& line) {
        std::lock_guard lock(mutex);
        // The flag is only ever raised, so log lines that come after the pause cannot clear it
        // before the test looks.
        paused |= line.find("does not take its replies") != std::string::npos;
        changed.notify_all();
    });
    // The limit is far below the total: 64 KiB holds about 990 replies of 66 bytes, while 20,000
    // of them take 1,320,000 bytes. The rest must wait until the client reads.
    server.SetOutputPauseLimit(64 * 1024);
    UsbIpTestClient client;
    Imported(client);

    // Device descriptor requests, each answered with a header and 18 bytes.
    constexpr std::uint32_t kRequests = 20000;
    constexpr std::size_t kReplySize = sim::usbip::kUrbHeaderSize + 18;
    std::vector<std::uint8_t> requests;
    for (std::uint32_t seq = 1; seq <= kRequests; ++seq) {
        // These URBs are built by hand with numbers from 1 and not through Submit, so the client
        // does not know their direction. The replies are therefore read as raw bytes and not with
        // Read.
        const auto urb = InUrb(seq, client.DevId(), 0, 18, {0x80, 6, 0, 1, 0, 0, 18, 0});
        requests.insert(requests.end(), urb.begin(), urb.end());
    }
    // Once the server pauses, this send can block with requests left over. On a thread of its own
    // it leaves the test free to start reading, which is what lets the server go on.
    std::thread sender([&] { EXPECT_TRUE(client.SendRaw(requests)); });
    {
        // Nothing is read until the pause has been logged; reading earlier could drain the replies
        // fast enough that the limit is never reached.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return paused; }));
    }
    std::vector<std::uint8_t> replies;
    EXPECT_TRUE(client.ReadExact(kRequests * kReplySize, replies));
    // Joined after the read, because the last requests can be sent only while the replies are
    // being taken.
    sender.join();
    // The sink refers to locals of this test, so it has to be removed before they are destroyed.
    server.SetLogSink(nullptr);
    ASSERT_EQ(replies.size(), kRequests * kReplySize);
    for (std::uint32_t seq = 1; seq <= kRequests; ++seq) {
        // Replies have equal size and come in order, so number 1 starts at byte 0 and number 3 at
        // byte 132.
        const std::uint8_t* reply = replies.data() + (seq - 1) * kReplySize;
        ASSERT_EQ(sim::usbip::Get32(reply + 4), seq);
        ASSERT_EQ(sim::usbip::Get32(reply + 20), 0u) << "status of " << seq;
    }
}

// A connection that imports nothing is closed after the deadline; an imported one stays however quiet.
TEST_F(UsbIpServerTest, AConnectionThatImportsNothingIsClosedAfterTheDeadline)
{
    UsbIpTestClient imported;
    Imported(imported);
    // Set before the two idle clients connect and after the first one has imported.
    server.SetRequestDeadline(200ms);
    UsbIpTestClient silent;
    ASSERT_TRUE(silent.Connect(server.Port()));
    UsbIpTestClient halfway;
    ASSERT_TRUE(halfway.Connect(server.Port()));
    // Three bytes of an 8-byte header: having started a request does not save the connection.
    ASSERT_TRUE(halfway.SendRaw({0x01, 0x11, 0x80}));
    // The 200 ms lie well within the client's five-second receive timeout, after which
    // ClosedByServer would give false.
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_TRUE(halfway.ClosedByServer());
    // By now this connection has been quiet for longer than the deadline, and it still has to
    // answer.
    const auto seq = imported.ControlIn(0xC0, sim::kReqImageKind, 0, 0, 2);
    EXPECT_TRUE(Transfer(imported, seq));
}

// What a client can make the server or the instrument keep is bounded: IN transfers left waiting, replies
// not collected, the display's record; and a client's text reaches the log escaped.
TEST_F(UsbIpServerTest, WhatAClientLeavesBehindIsBounded)
{
    std::vector<std::uint8_t> import = {0x01, 0x11, 0x80, 0x03, 0, 0, 0, 0, '1', '-', '1'};
    import.resize(sim::usbip::kOpHeaderSize + sim::usbip::kBusIdSize, 0);
    // This conversation serves only to learn the device id, which the URBs of the later ones must
    // carry. The import ends with it, so each conversation below starts with an import of its own.
    const auto imported = server.Converse(import.data(), import.size());
    constexpr std::size_t kImportAnswer = sim::usbip::kOpHeaderSize + sim::usbip::kDeviceRecordSize;
    ASSERT_EQ(imported.size(), kImportAnswer);
    const std::uint8_t* record = imported.data() + sim::usbip::kOpHeaderSize;
    // Bus number in the high half and device number in the low half, the same value that the test
    // client computes on import.
    const std::uint32_t devid = (sim::usbip::Get32(record + 288) << 16) | sim::usbip::Get32(record + 292);

    // Bulk IN transfers left waiting, then a control request: past 1,024 the connection is gone before it.
    const auto control = InUrb(5000, devid, 0, 2, {0xC0, sim::kReqImageKind, 0, 0, 0, 0, 2, 0});
    for (const std::uint32_t waiting : {1024u, 1025u}) {
        SCOPED_TRACE(waiting);
        std::vector<std::uint8_t> conversation = import;
        for (std::uint32_t seq = 1; seq <= waiting; ++seq) {
            const auto urb = InUrb(seq, devid, 1, 64);
            conversation.insert(conversation.end(), urb.begin(), urb.end());
        }
        conversation.insert(conversation.end(), control.begin(), control.end());
        // With 1,024 waiting the control request is answered with a header and 2 bytes. With 1,025
        // only the import's answer comes back. The waiting transfers add no bytes, because no
        // frame was sent for them.
        const std::size_t answered = waiting <= 1024 ? sim::usbip::kUrbHeaderSize + 2 : 0;
        EXPECT_EQ(server.Converse(conversation.data(), conversation.size()).size(), kImportAnswer + answered);
    }

    // Requests whose replies nobody collects.
    sim::CManualScheduler scheduler;
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration{0};
    sim::CInstrument instrument(config, scheduler);
    instrument.Plug();
    scheduler.RunUntilIdle();
    for (int i = 0; i < 100; ++i) {
        instrument.BulkOut(kQryVersion);
        // Each request is worked off before the next one goes in, so replies pile up one by one.
        scheduler.RunUntilIdle();
    }
    // Of 100 replies 64 are kept.
    EXPECT_EQ(instrument.UncollectedReplies(), 64u);

    // The display's record keeps the newest texts.
    sim::CDisplay display;
    for (int i = 0; i < 10000; ++i)
        display.ShowText(0, std::to_string(i));
    EXPECT_LE(display.Texts().size(), sim::CDisplay::kMaxRecords);
    EXPECT_EQ(display.Texts().back().text, "9999");

    // The escape, newline and 0xff bytes become \x and two hex digits, and printable characters
    // stay. A backslash is doubled so that text which merely looks like an escape can be told from
    // a real one.
    EXPECT_EQ(sim::PrintableText("1-1\x1b[2J\\\n\xff"), "1-1\\x1b[2J\\\\\\x0a\\xff");
}
