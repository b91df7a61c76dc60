// The USB port on a wxBase event loop: its error mapping, and the port bound through the factory and a
// stream to simulated instruments exported by an in-process USB/IP server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "log/Log.h"
#include "platform/SystemError.h"
#include "port/PortUSB.h"
#include "port/PortUSBError.h"
#include "port/PortUSBEvent.h"
#include "protocol/Crc16.h"
#include "sim/Identity.h"
#include "sim/Instrument.h"
#include "tests/sim/ToolSide.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/SimRig.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

namespace {

using namespace Ondel::Port;
using Ondel::USB::CDeviceDescription;
using Ondel::USB::CFactory;
using Ondel::USB::CIOEvent;
using Ondel::USB::DeviceFilter;
using Ondel::USB::ResultText;
using Ondel::USB::UsbResult;
using Tavik::Port::PortError;
using test::PumpUntil;

// --- Mapping between USB results and port errors --------------------------------------------------------

TEST(PortUSBError, UsbResultsMapToPortCodesAndBack)
{
    struct Case
    {
        UsbResult usb;
        PortError port;
    };
    const Case toPort[] = {
        {{0, 0}, {0, 0}},    {{1, 5}, {13, 5}},   {{7, 5}, {19, 5}},
        {{8, 31}, {20, 31}}, {{9, 19}, {21, 19}}, {{32, 2}, {44, 2}},
        {{33, 7}, {45, 7}},  {{34, 0}, {45, 0}},  {{0xFFFFFFFF, 1}, {45, 1}},
    };
    for (const Case& c : toPort) {
        const PortError e = ToPortError(c.usb);
        EXPECT_EQ(e.code, c.port.code) << "USB code " << c.usb.code;
        EXPECT_EQ(e.detail, c.port.detail) << "USB code " << c.usb.code;
    }
    const Case toUsb[] = {
        {{0, 3}, {0, 3}},  {{1, 9}, {13, 9}}, {{8, 31}, {20, 31}}, {{32, 0}, {44, 0}}, {{34, 4}, {45, 4}},
        {{34, 0}, {1, 0}}, {{34, 0}, {7, 0}}, {{34, 0}, {8, 0}},   {{34, 0}, {12, 0}}, {{34, 0}, {-1, 0}},
    };
    for (const Case& c : toUsb)
        EXPECT_EQ(ToUsbResult(c.port), c.usb) << "port code " << c.port.code;
}

// --- The port on simulated instruments -------------------------------------------------------------------

// Stands for the main window: the port's target and the end of the factory's chain.
class WindowRecorder : public wxEvtHandler
{
public:
    bool ProcessEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (type == EVT_USB_PORT_ERROR)
            seen.push_back("ERROR " + static_cast<CPortUSBEvent&>(event).GetText().ToStdString());
        else if (type == EVT_USB_PORT_OPENED)
            seen.push_back("OPENED " + static_cast<CPortUSBEvent&>(event).GetText().ToStdString());
        else if (type == EVT_USB_PORT_CLOSED)
            seen.push_back("CLOSED");
        else if (type == Ondel::USB::EVT_USB_DEVICE_ARRIVED)
            seen.push_back("ARRIVED");
        else
            return wxEvtHandler::ProcessEvent(event);
        if (auto* portEvent = dynamic_cast<CPortUSBEvent*>(&event)) {
            EXPECT_EQ(portEvent->GetId(), -1);
            EXPECT_NE(portEvent->GetEventObject(), nullptr);
        }
        return true;
    }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const std::string& s : seen)
            n += s.rfind(what, 0) == 0;
        return n;
    }
    std::vector<std::string> seen;
};

class PortUSBOnSim : public ::testing::Test
{
protected:
    ~PortUSBOnSim() override
    {
        m_ctrl.reset();
        m_port.reset();
        m_factory.reset();
        m_rig.reset();
    }

    // Instruments on the bus and a factory that has not yet scanned.
    void Start(int instruments)
    {
        m_rig = std::make_unique<test::CSimRig>(instruments);
        ASSERT_TRUE(m_rig->started) << m_rig->server.Error();
        m_factory = std::make_unique<CFactory>(&window, -1);
        m_factory->GetManager()->SetTimings(0, 5000);
    }

    void MakePort(bool passive = false)
    {
        m_port = std::make_unique<CPortUSB>(m_factory.get(), DeviceFilter(32, 0), &window, passive);
        m_ctrl = std::make_unique<simtest::ToolCtrl>(m_port.get());
    }

    // The 250 ms scan is fired rather than waited for.
    void Scan()
    {
        m_factory->GetManager()->Stop();
        m_factory->GetManager()->Notify();
    }

    void Unplug(int i)
    {
        m_rig->server.Unplug(i);
        m_rig->Sync();
        Scan();
    }

    void Plug(int i)
    {
        m_rig->server.Plug(i);
        m_rig->Sync();
        Scan();
    }

    void StartOpen()
    {
        Start(1);
        MakePort();
        Scan();
        ASSERT_TRUE(PumpUntil([&] { return m_ctrl->opens == 1; }));
    }

    // Hands the port one stream event as the stream would.
    void Deliver(wxEventType type, const UsbResult& result, const std::vector<uint8_t>& data = {},
                 void* context = nullptr, int32_t writeId = -1)
    {
        CIOEvent event(type, -1, m_port->GetStream() ? m_port->GetStream()->GetSlotIndex() : 255);
        event.SetResult(result);
        event.SetData(data.empty() ? nullptr : data.data(), static_cast<uint32_t>(data.size()));
        event.SetLength(static_cast<uint32_t>(data.size()));
        event.SetContext(context);
        event.SetWriteId(writeId);
        m_port->ProcessEvent(event);
    }

    WindowRecorder window;
    std::unique_ptr<test::CSimRig> m_rig;
    std::unique_ptr<CFactory> m_factory;
    std::unique_ptr<CPortUSB> m_port;
    std::unique_ptr<simtest::ToolCtrl> m_ctrl;
};

// The 18-byte CQryVersion frame with a valid CRC.
std::vector<uint8_t> QryVersionFrame()
{
    return {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};
}

TEST_F(PortUSBOnSim, WaitingPortOpensOnArrivalAndCarriesRequestsAndReplies)
{
    Start(1);
    MakePort();
    // No scan yet: the stream waits, the protocol has not been told of any device.
    EXPECT_FALSE(m_port->IsOpen());
    EXPECT_EQ(m_port->GetDescription(), nullptr);
    EXPECT_EQ(m_port->GetMaxFrameSize(), 0);
    EXPECT_EQ(m_ctrl->opens, 0);

    Scan();
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->opens == 1; }));
    EXPECT_TRUE(m_port->IsOpen());
    ASSERT_NE(m_port->GetDescription(), nullptr);
    EXPECT_EQ(m_port->GetDescription()->GetProduct(), sim::kProduct);
    EXPECT_EQ(m_port->GetMaxFrameSize(), static_cast<int32_t>(sim::kDefaultMaxFrameSize));
    ASSERT_TRUE(PumpUntil([&] { return window.Count("OPENED") == 1; }));
    EXPECT_EQ(window.Count("OPENED " + std::string(sim::kProduct)), 1);

    const int32_t id = m_ctrl->QueryVersionSpec(0);
    EXPECT_GE(id, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->specs.size() == 1 && m_ctrl->sent.size() == 1; }));
    EXPECT_EQ(m_ctrl->sent[0], id);
    EXPECT_EQ(m_ctrl->specs[0].version, 140);
    m_ctrl->QueryVersion();
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->modes.size() == 1; }));
    EXPECT_EQ(m_ctrl->errors.size(), 0u);
    EXPECT_EQ(window.Count("ERROR"), 0);
    // The factory's news passes the port on its way to the window.
    EXPECT_EQ(window.Count("ARRIVED"), 0);  // taken by the waiting stream
}

TEST_F(PortUSBOnSim, ProtocolRegisteringOnAnOpenPortIsToldAtOnce)
{
    StartOpen();
    simtest::ToolCtrl late(m_port.get());  // replaces the first in the Ctrl slot
    EXPECT_EQ(late.opens, 1);
}

TEST_F(PortUSBOnSim, UnplugClosesAndKeepsTheFrameSizeAndReplugOpensAgain)
{
    StartOpen();
    Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->closes == 1 && window.Count("CLOSED") == 1; }));
    EXPECT_FALSE(m_port->IsOpen());
    EXPECT_EQ(m_port->GetDescription(), nullptr);
    EXPECT_EQ(m_port->GetMaxFrameSize(), static_cast<int32_t>(sim::kDefaultMaxFrameSize));

    // Writing without a device is refused and reported, not thrown.
    EXPECT_EQ(m_ctrl->QueryVersion(), -1);
    ASSERT_FALSE(m_ctrl->errors.empty());
    EXPECT_EQ(m_ctrl->errors.back().code, 20);

    Plug(0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->opens == 2; }));
    m_ctrl->QueryVersion();
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->modes.size() == 1; }));
}

// Completions of a device that has gone, arriving after its close: nothing reaches the protocols.
TEST_F(PortUSBOnSim, CompletionsOfADeviceAlreadyClosedAreDropped)
{
    StartOpen();
    Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->closes == 1; }));
    const std::size_t errors = m_ctrl->errors.size();
    const std::size_t sent = m_ctrl->sent.size();
    Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {8, ENODEV}, {}, m_ctrl.get(), 7);
    Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {0, 0}, {}, m_ctrl.get(), 7);
    Deliver(Ondel::USB::EVT_USB_STREAM_READ, {7, ENODEV});
    Deliver(Ondel::USB::EVT_USB_STREAM_READ, {0, 0}, {1, 2, 3});
    Deliver(Ondel::USB::EVT_USB_STREAM_INTERRUPT, {9, ENODEV});
    EXPECT_EQ(m_ctrl->errors.size(), errors);
    EXPECT_EQ(m_ctrl->sent.size(), sent);
}

TEST_F(PortUSBOnSim, BadBlocksAndFailedReadsAreReportedAndNotParsed)
{
    StartOpen();
    struct Case
    {
        std::vector<uint8_t> block;
        UsbResult result;
        PortError error;
        std::string text;
    };
    std::vector<uint8_t> nineteen = QryVersionFrame();
    nineteen.push_back(0);  // an 18-byte frame in a 19-byte block
    std::vector<uint8_t> badCrc = QryVersionFrame();
    badCrc.back() ^= 1;
    std::vector<uint8_t> protocol15 = QryVersionFrame();
    protocol15[7] = 15;
    const uint16_t crc = Crc16(protocol15.data(), 16, 0xFFFF);
    protocol15[16] = static_cast<uint8_t>(crc >> 8);
    protocol15[17] = static_cast<uint8_t>(crc);
    const Case cases[] = {
        {nineteen, {0, 0}, {3, 0}, "Buffer size error"},
        {badCrc, {0, 0}, {2, 0}, "Message CRC error"},
        {protocol15, {0, 0}, {4, 0}, "Unknown protocol"},
        {{1, 2, 3}, {0, 0}, {3, 0}, "Buffer size error"},
        {{}, {0, 0}, {3, 0}, "Buffer size error"},
        // A failed read is reported with its USB code + 12; its bytes are not looked at.
        {QryVersionFrame(), {7, EIO}, {19, EIO}, ResultText({7, EIO})},
    };
    for (const Case& c : cases) {
        m_ctrl->errors.clear();
        window.seen.clear();
        Deliver(Ondel::USB::EVT_USB_STREAM_READ, c.result, c.block);
        ASSERT_EQ(m_ctrl->errors.size(), 1u) << c.text;
        EXPECT_EQ(m_ctrl->errors[0].code, c.error.code) << c.text;
        EXPECT_EQ(m_ctrl->errors[0].detail, c.error.detail) << c.text;
        ASSERT_TRUE(PumpUntil([&] { return window.Count("ERROR") == 1; })) << c.text;
        EXPECT_EQ(window.seen.back(), "ERROR " + c.text);
    }
    EXPECT_TRUE(m_ctrl->modes.empty());
}

TEST_F(PortUSBOnSim, WriteCompletionsReachOnlyARegisteredSender)
{
    StartOpen();
    Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {0, 0}, {}, m_ctrl.get(), 7);
    EXPECT_EQ(m_ctrl->sent, std::vector<int32_t>{7});
    Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {0, 0}, {}, nullptr, 8);  // a synchronous write
    {
        simtest::ToolCtrl gone(m_port.get());
        m_port->Unregister(&gone);
        Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {0, 0}, {}, &gone, 9);
        EXPECT_TRUE(gone.sent.empty());
    }
    m_port->Register(m_ctrl.get());
    // A failed write and a failed interrupt read are reported; a good interrupt record is not used.
    Deliver(Ondel::USB::EVT_USB_STREAM_WRITTEN, {8, 31}, {}, m_ctrl.get(), 10);
    Deliver(Ondel::USB::EVT_USB_STREAM_INTERRUPT, {0, 0}, std::vector<uint8_t>(16, 1));
    Deliver(Ondel::USB::EVT_USB_STREAM_INTERRUPT, {9, ENODEV});
    Deliver(Ondel::USB::EVT_USB_STREAM_ERROR, {33, 0});
    EXPECT_EQ(m_ctrl->sent, std::vector<int32_t>{7});
    ASSERT_EQ(m_ctrl->errors.size(), 3u);
    EXPECT_EQ(m_ctrl->errors[0].code, 20);
    EXPECT_EQ(m_ctrl->errors[0].detail, 31);
    EXPECT_EQ(m_ctrl->errors[1].code, 21);
    EXPECT_EQ(m_ctrl->errors[2].code, 45);
    ASSERT_TRUE(PumpUntil([&] { return window.Count("ERROR") == 3; }));
    EXPECT_EQ(window.seen[window.seen.size() - 3],
              "ERROR Bulk pipe write failed: " + platform::SystemErrorText(31));
    EXPECT_EQ(window.seen.back(), "ERROR Unknown error");
}

TEST_F(PortUSBOnSim, AFrameWrittenShortIsAFailedWrite)
{
    StartOpen();
    std::vector<uint8_t> frame = QryVersionFrame();
    CBitStream stream(frame.data(), uint32_t(frame.size()) * 8);
    stream.SetPos(uint32_t(frame.size()) * 8);
    const int32_t id = m_port->SendAsync(m_ctrl.get(), stream);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->sent.size() == 1; }));  // the real completion: whole

    const int32_t next = m_port->SendAsync(m_ctrl.get(), stream);
    ASSERT_GE(next, 0);
    // The device's completion of it said fewer bytes than the frame holds, without an error.
    m_ctrl->sent.clear();
    CIOEvent shortWrite(Ondel::USB::EVT_USB_STREAM_WRITTEN, -1, m_port->GetStream()->GetSlotIndex());
    shortWrite.SetResult({0, 0});
    shortWrite.SetLength(uint32_t(frame.size()) - 1);
    shortWrite.SetContext(m_ctrl.get());
    shortWrite.SetWriteId(next);
    m_port->ProcessEvent(shortWrite);
    EXPECT_TRUE(m_ctrl->sent.empty());
    ASSERT_EQ(m_ctrl->errors.size(), 1u);
    EXPECT_EQ(m_ctrl->errors[0].code, 20);
    EXPECT_EQ(m_ctrl->errors[0].detail, EIO);
}

TEST_F(PortUSBOnSim, ErrorTextsOfThePortCodes)
{
    StartOpen();
    const PortError write{20, 31};
    EXPECT_EQ(m_port->GetErrorText(&write), ResultText({8, 31}));
    EXPECT_EQ(m_port->GetErrorText(&write), "Bulk pipe write failed: " + platform::SystemErrorText(31));
    for (int32_t code : {8, 9, 12, 45, 46}) {
        const PortError e{code, 0};
        EXPECT_EQ(m_port->GetErrorText(&e), "Unknown result") << code;
    }
    const PortError unregistered{5, 0};
    EXPECT_EQ(m_port->GetErrorText(&unregistered), "Unregistered protocol");
}

TEST_F(PortUSBOnSim, AFrameThatOverranItsBufferIsRefusedWhole)
{
    StartOpen();
    uint8_t buffer[20] = {};
    CBitStream stream(buffer, 20 * 8);
    stream.SetPos(21 * 8);  // one byte beyond the buffer
    EXPECT_EQ(m_port->SendAsync(m_ctrl.get(), stream), -1);
    ASSERT_EQ(m_ctrl->errors.size(), 1u);
    EXPECT_EQ(m_ctrl->errors[0].code, 20);
    EXPECT_EQ(m_ctrl->errors[0].detail, EMSGSIZE);
    // Frames reach the instrument in order: once a later query is answered, the refused one would have come.
    ASSERT_GE(m_ctrl->QueryProtocol(), 0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->protocols.size() == 1; }));
    int received = 0;
    m_rig->server.WithInstrument(0, [&](sim::CInstrument& in) { received = in.Received({7, 0}); });
    EXPECT_EQ(received, 0);
}

TEST_F(PortUSBOnSim, PassivePortWithoutDeviceHasNoStreamAndDoesNotSwitch)
{
    Start(1);
    MakePort(true);  // before the first scan nothing is listed
    EXPECT_EQ(m_port->GetStream(), nullptr);
    EXPECT_FALSE(m_port->IsOpen());
    ASSERT_NE(m_port->GetDescription(), nullptr);
    EXPECT_EQ(m_port->GetDescription(), &CDeviceDescription::Empty());
    EXPECT_EQ(m_port->GetDescription()->GetSlotIndex(), 255);
    EXPECT_FALSE(m_port->SwitchDevice());
    EXPECT_EQ(m_port->GetStream(), nullptr);
    EXPECT_EQ(m_ctrl->QueryVersion(), -1);
    ASSERT_EQ(m_ctrl->errors.size(), 1u);
    EXPECT_EQ(m_ctrl->errors[0].code, 20);
    // A device arriving later is not taken by a passive port.
    Scan();
    ASSERT_TRUE(PumpUntil([&] { return window.Count("ARRIVED") == 1; }));
    EXPECT_EQ(m_ctrl->opens, 0);
}

TEST_F(PortUSBOnSim, SwitchDeviceTakesAnotherInstrumentAndNeverTheFirstAgain)
{
    Start(2);
    Scan();
    ASSERT_TRUE(PumpUntil([&] { return window.Count("ARRIVED") == 2; }));
    // Both are listed: the port's stream takes the lower slot at once and opens it off the GUI thread; the
    // protocol hears of it when the stream's news arrives.
    MakePort();
    EXPECT_EQ(m_port->GetStream()->GetSlotIndex(), 0);
    ASSERT_TRUE(PumpUntil([&] { return window.Count("OPENED") == 1; }));
    EXPECT_TRUE(m_port->IsOpen());
    EXPECT_EQ(m_ctrl->opens, 1);
    EXPECT_EQ(m_port->GetDescription()->GetSlotIndex(), 0);

    EXPECT_TRUE(m_port->SwitchDevice());
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->opens == 2; }));
    EXPECT_EQ(m_port->GetDescription()->GetSlotIndex(), 1);
    m_ctrl->QueryVersion();
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->modes.size() == 1; }));

    // The excluded first instrument is not offered again: the port waits.
    EXPECT_TRUE(m_port->SwitchDevice());
    EXPECT_FALSE(m_port->IsOpen());
    EXPECT_EQ(m_port->GetDescription(), nullptr);
}

// Registered by hand and never unregistered, so that it can outlive the port.
class CloseCounter : public Tavik::Port::CProtocolBase
{
public:
    explicit CloseCounter(Tavik::Port::CPortBase* port) : CProtocolBase(port, 0) {}
    void OnMessage(CBitStream&, Tavik::Port::MsgHeader*) override {}
    void OnClose() override { ++closes; }
    int32_t GetProtocolId() const override { return 2; }
    int closes = 0;
};

TEST_F(PortUSBOnSim, DestructionClosesTheProtocolsAndLeavesTheChainToTheWindow)
{
    StartOpen();
    m_ctrl.reset();
    CloseCounter counter(m_port.get());
    m_port->Register(&counter);
    Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return counter.closes == 1; }));
    m_port.reset();
    EXPECT_EQ(counter.closes, 2);  // told again, although no device was open
    // The factory's chain now ends at the window without the port in it.
    Plug(0);
    ASSERT_TRUE(PumpUntil([&] { return window.Count("ARRIVED") == 1; }));
}

// The log of a run holds the conversation: the instrument's arrival and opening, every frame each way by
// protocol and message name with its length, the frames' bytes in a verbose run, and the instrument leaving.
TEST_F(PortUSBOnSim, TheLogHoldsTheConversationFrameByFrame)
{
    std::string folder = (std::filesystem::path(testing::TempDir()) / "velmar-port-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    ASSERT_TRUE(vlog::StartIn(folder, "velmar-update", true));
    const std::filesystem::path file = vlog::File();
    StartOpen();
    m_ctrl->QueryVersionSpec(0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->specs.size() == 1; }));
    m_ctrl->QueryVersion();
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->modes.size() == 1; }));
    Unplug(0);
    ASSERT_TRUE(PumpUntil([&] { return m_ctrl->closes == 1; }));
    vlog::Stop();

    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::filesystem::remove_all(folder);
    // In this order, each somewhere after the one before.
    const std::vector<std::string> expected = {
        "arrived, f055:0020",
        "is Orvane Labs " + std::string(sim::kProduct),
        "USB slot 0: opened",
        "port open: " + std::string(sim::kProduct),
        "frame out Ctrl.QryVersionSpec, 19 bytes: sent",
        "frame out bytes: 00 00 00 13 00 00 00 07 00 00 00 00 00 00 00 06 00",
        "frame in Ctrl.RpyVersionSpec, ",
        "frame out Ctrl.QryVersion, 18 bytes: sent",
        "frame out bytes: 00 00 00 12 00 00 00 07 00 00 00 00 00 00 00 00 47 d3",
        "frame in Ctrl.RpyVersion, 32 bytes: received",
        "removed",
        "port closed",
    };
    auto at = lines.begin();
    for (const std::string& part : expected) {
        at = std::find_if(at, lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
        ASSERT_NE(at, lines.end()) << "no line with \"" << part << "\" in its place";
    }
}

}  // namespace
