// The stand-in USB driver, installed in the Wine prefix (run-driver-test), seen from both sides: the test
// plays the bridge (FakeBridge, on the control device) and the tool (ToolSide, on the unit's interface
// path). Unit 0's instrument is present at the start of each case.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceChangeWindow.h"
#include "FakeBridge.h"
#include "ToolSide.h"

namespace {

constexpr DWORD kIoctlRegisterEvent = 0x00222000;
constexpr DWORD kIoctlUnregisterEvent = 0x00222004;
constexpr DWORD kIoctlReadInterrupt = 0x0022200C;
constexpr DWORD kIoctlGetDriverName = 0x00222080;
constexpr DWORD kIoctlGetManufacturerIndex = 0x002220C0;
constexpr DWORD kIoctlControlTransfer = 0x00222100;
constexpr DWORD kGuardMs = 10000;  // a guard against a completion that never comes

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Device paths may come back in a different case from the listing and from notifications, so they
// are compared without case.
bool SamePath(std::string a, std::string b)
{
    return a.size() == b.size() && _stricmp(a.c_str(), b.c_str()) == 0;
}

// Why an open was refused: CreateFile's error on Windows. Wine hands out the handle whatever the driver
// answers, so there the refusal shows at the first request on the handle (one relayed to the bridge, so
// that it waits for the bridge's answer to the open). Closes the handle.
DWORD Refusal(HANDLE device)
{
    // Read at once, before another call can replace it. The other path likewise saves its error
    // before CloseHandle; 0 means that the open was accepted.
    if (device == INVALID_HANDLE_VALUE)
        return GetLastError();
    char name[255];
    const DWORD error = Request(device, kIoctlGetDriverName, nullptr, 0, name, sizeof name, nullptr);
    CloseHandle(device);
    return error;
}

class StandInDriver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_bridge.Start()) << "the control device does not open: error " << GetLastError();
        ASSERT_EQ(m_bridge.SetPresent(0, true), 0u);
        m_path = StandInPath();
        ASSERT_FALSE(m_path.empty()) << "unit 0's interface is not listed";
    }

    void TearDown() override
    {
        if (m_port != INVALID_HANDLE_VALUE)
            CloseHandle(m_port);
        if (m_completions)
            CloseHandle(m_completions);
        m_bridge.Stop();
    }

    // The tool's port handle on unit 0, tied to a completion port; returns the open's number.
    uint32_t OpenPortWithCompletions()
    {
        m_port = OpenPort(m_path);
        EXPECT_NE(m_port, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        m_completions = CreateIoCompletionPort(m_port, nullptr, 7, 1);
        const auto open = m_bridge.Expect(STANDIN_OPEN);
        EXPECT_TRUE(open.has_value());
        return open ? open->header.open : 0;
    }

    void ClosePort()
    {
        CloseHandle(m_port);
        m_port = INVALID_HANDLE_VALUE;
    }

    // The bridge hears of the close of that open.
    void ExpectClose(uint32_t open)
    {
        const auto close = m_bridge.Expect(STANDIN_CLOSE);
        ASSERT_TRUE(close.has_value());
        EXPECT_EQ(close->header.open, open);
    }

    // Starts an overlapped read and returns the bridge's view of it.
    BridgeRequest StartRead(OVERLAPPED* overlapped, std::vector<uint8_t>* buffer)
    {
        EXPECT_FALSE(
            ReadFile(m_port, buffer->data(), static_cast<DWORD>(buffer->size()), nullptr, overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        const auto read = m_bridge.Expect(STANDIN_READ);
        EXPECT_TRUE(read.has_value());
        return read.value_or(BridgeRequest{});
    }

    // The next completion: 0 or its error, with its byte count.
    DWORD NextCompletion(OVERLAPPED* expected, DWORD* bytes)
    {
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(m_completions, bytes, &key, &overlapped, kGuardMs);
        const DWORD error = ok ? 0 : GetLastError();
        EXPECT_EQ(overlapped, expected);
        EXPECT_EQ(key, 7u);
        return error;
    }

    FakeBridge m_bridge;
    std::string m_path;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    HANDLE m_completions = nullptr;
};

// --- The control device and the unit's listing ---

TEST_F(StandInDriver, AdmitsOneBridgeAndIgnoresAnswersToUnknownRequests)
{
    HANDLE second = CreateFileA(STANDIN_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
    DWORD error = GetLastError();
    if (second != INVALID_HANDLE_VALUE) {
        uint32_t units = 0;
        error = Request(second, IOCTL_STANDIN_UNITS, nullptr, 0, &units, sizeof units, nullptr);
        CloseHandle(second);
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(m_bridge.Answer(0x7FFFFFF0, STANDIN_OK, Bytes("late"), 4), 0u);
}

TEST_F(StandInDriver, ListsAUnitOnlyWhileItsInstrumentIsPresent)
{
    ASSERT_EQ(m_bridge.SetPresent(1, true), 0u);
    const std::vector<std::string> both = ListPresentPaths();
    EXPECT_EQ(both.size(), 2u);
    ASSERT_EQ(m_bridge.SetPresent(0, false), 0u);
    const std::vector<std::string> second = ListPresentPaths();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_FALSE(SamePath(second[0], m_path));
    ASSERT_EQ(m_bridge.SetPresent(1, false), 0u);
    EXPECT_TRUE(ListPresentPaths().empty());
    ASSERT_EQ(m_bridge.SetPresent(0, true), 0u);
    EXPECT_TRUE(SamePath(StandInPath(), m_path));
}

TEST_F(StandInDriver, TellsAWindowOfRemovalAndArrival)
{
    DeviceChangeWindow window;
    ASSERT_TRUE(window.Ready());
    // Wine connects a registration to its device-event service from a thread of its own, a moment after
    // RegisterDeviceNotification returns, and drops what comes before: unit 1's instrument comes and goes
    // until its arrival is seen.
    ASSERT_EQ(m_bridge.SetPresent(1, true), 0u);
    std::string other;
    for (const std::string& listed : ListPresentPaths())
        if (!SamePath(listed, m_path))
            other = listed;
    ASSERT_FALSE(other.empty());
    bool listening = false;
    for (int round = 0; round < 100 && !listening; ++round) {
        ASSERT_EQ(m_bridge.SetPresent(1, false), 0u);
        ASSERT_EQ(m_bridge.SetPresent(1, true), 0u);
        listening = window.WaitFor(DBT_DEVICEARRIVAL, other, 100);
    }
    ASSERT_TRUE(listening);

    ASSERT_EQ(m_bridge.SetPresent(0, false), 0u);
    EXPECT_TRUE(window.WaitFor(DBT_DEVICEREMOVECOMPLETE, m_path, kGuardMs));
    ASSERT_EQ(m_bridge.SetPresent(0, true), 0u);
    EXPECT_TRUE(window.WaitFor(DBT_DEVICEARRIVAL, m_path, kGuardMs));
}

// --- Opens ---

TEST_F(StandInDriver, OpensOneHandleAtATime)
{
    const uint32_t open = OpenPortWithCompletions();
    EXPECT_NE(open, 0u);
    EXPECT_EQ(Refusal(OpenQuery(m_path)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ClosePort();
    ASSERT_NO_FATAL_FAILURE(ExpectClose(open));
    HANDLE query = OpenQuery(m_path);
    EXPECT_NE(query, INVALID_HANDLE_VALUE);
    CloseHandle(query);
}

TEST_F(StandInDriver, FailsAnOpenAsTheBridgeSays)
{
    const struct
    {
        uint32_t status;
        DWORD error;
    } cases[] = {{STANDIN_BUSY, ERROR_ACCESS_DENIED},
                 {STANDIN_GONE, ERROR_DEVICE_NOT_CONNECTED},
                 {STANDIN_FAILED, ERROR_GEN_FAILURE}};
    for (const auto& c : cases) {
        m_bridge.SetOpenStatus(c.status);
        EXPECT_EQ(Refusal(OpenQuery(m_path)), c.error) << "bridge status " << c.status;
    }
    m_bridge.SetOpenStatus(STANDIN_OK);
    m_bridge.SetControl(kIoctlGetDriverName, {STANDIN_OK, Bytes("STANDIN")});
    EXPECT_EQ(Refusal(OpenQuery(m_path)), 0u);
}

// --- Bulk transfers ---

TEST_F(StandInDriver, CompletesReadsThroughTheCompletionPortCutToTheirLength)
{
    OpenPortWithCompletions();
    const struct
    {
        DWORD asked;
        std::string reply;
        DWORD expected;
    } cases[] = {{64, "frame", 5}, {8, "longer than eight bytes", 8}};
    for (const auto& c : cases) {
        OVERLAPPED overlapped{};
        std::vector<uint8_t> buffer(c.asked, 0);
        const BridgeRequest read = StartRead(&overlapped, &buffer);
        EXPECT_EQ(read.header.unit, 0u);
        EXPECT_EQ(read.header.length, c.asked);
        ASSERT_EQ(m_bridge.Answer(read.header.id, STANDIN_OK, Bytes(c.reply), 0), 0u);
        DWORD bytes = 0;
        EXPECT_EQ(NextCompletion(&overlapped, &bytes), 0u);
        ASSERT_EQ(bytes, c.expected);
        EXPECT_EQ(std::memcmp(buffer.data(), c.reply.data(), bytes), 0);
    }
}

TEST_F(StandInDriver, HandsWrittenBytesToTheBridgeIntact)
{
    OpenPortWithCompletions();
    std::vector<uint8_t> frame(4096);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + 3);
    OVERLAPPED overlapped{};
    if (!WriteFile(m_port, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &overlapped)) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    DWORD bytes = 0;
    EXPECT_EQ(NextCompletion(&overlapped, &bytes), 0u);
    EXPECT_EQ(bytes, frame.size());
    const auto write = m_bridge.Expect(STANDIN_WRITE);
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(write->data, frame);
}

// --- Device requests relayed to the bridge ---

TEST_F(StandInDriver, ReturnsTheBridgesReplyToADeviceRequest)
{
    const std::vector<uint8_t> name = Bytes("STANDIN-DRIVER");
    const std::vector<uint8_t> descriptor = {18,   1,    0,    2, 0, 0, 0, 64, 0x34,
                                             0x12, 0x20, 0x00, 0, 1, 1, 2, 3,  1};
    m_bridge.SetControl(kIoctlGetDriverName, {STANDIN_OK, name});
    m_bridge.SetControl(kIoctlControlTransfer, {STANDIN_OK, descriptor});
    HANDLE query = OpenQuery(m_path);
    ASSERT_NE(query, INVALID_HANDLE_VALUE) << "error " << GetLastError();

    char text[255] = {};
    DWORD got = 0;
    EXPECT_EQ(Request(query, kIoctlGetDriverName, nullptr, 0, text, sizeof text, &got), 0u);
    EXPECT_EQ(std::string(text, got), "STANDIN-DRIVER");

    const uint8_t setup[8] = {0x80, 6, 0x00, 0x01, 0, 0, 18, 0};
    uint8_t reply[18] = {};
    EXPECT_EQ(Request(query, kIoctlControlTransfer, setup, sizeof setup, reply, sizeof reply, &got), 0u);
    EXPECT_EQ(got, sizeof reply);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + got), descriptor);
    m_bridge.Expect(STANDIN_CONTROL);  // the driver name
    const auto transfer = m_bridge.Expect(STANDIN_CONTROL);
    ASSERT_TRUE(transfer.has_value());
    EXPECT_EQ(transfer->header.code, kIoctlControlTransfer);
    EXPECT_EQ(transfer->header.length, sizeof reply);
    EXPECT_EQ(transfer->data, std::vector<uint8_t>(setup, setup + sizeof setup));
    CloseHandle(query);
}

TEST_F(StandInDriver, GivesEachFailureOfTheBridgeItsError)
{
    const struct
    {
        uint32_t status;
        DWORD error;
    } cases[] = {{STANDIN_CANCELLED, ERROR_OPERATION_ABORTED}, {STANDIN_GONE, ERROR_DEVICE_NOT_CONNECTED},
                 {STANDIN_TIMED_OUT, ERROR_SEM_TIMEOUT},       {STANDIN_STALLED, ERROR_GEN_FAILURE},
                 {STANDIN_INVALID, ERROR_INVALID_PARAMETER},   {STANDIN_UNSUPPORTED, ERROR_INVALID_FUNCTION},
                 {STANDIN_BUSY, ERROR_ACCESS_DENIED},          {STANDIN_FAILED, ERROR_GEN_FAILURE}};
    HANDLE query = OpenQuery(m_path);
    ASSERT_NE(query, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    uint8_t index = 0;
    for (const auto& c : cases) {
        m_bridge.SetControl(kIoctlGetManufacturerIndex, {c.status, {}});
        EXPECT_EQ(Request(query, kIoctlGetManufacturerIndex, nullptr, 0, &index, 1, nullptr), c.error)
            << "bridge status " << c.status;
    }
    // A reply longer than the caller's buffer fails whole.
    m_bridge.SetControl(kIoctlGetManufacturerIndex, {STANDIN_OK, {1, 2}});
    EXPECT_EQ(Request(query, kIoctlGetManufacturerIndex, nullptr, 0, &index, 1, nullptr),
              static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(query);
}

// --- The interrupt pipe ---

TEST_F(StandInDriver, SignalsTheRegisteredEventAndHandsOutTheRecord)
{
    OpenPortWithCompletions();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const std::vector<uint8_t> handle = HandleRecord(event);
    ASSERT_EQ(Request(m_port, kIoctlRegisterEvent, handle.data(), 8, nullptr, 0, nullptr), 0u);

    const uint8_t record[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(m_bridge.Interrupt(0, record), 0u);
    EXPECT_EQ(WaitForSingleObject(event, kGuardMs), WAIT_OBJECT_0);
    uint8_t got[16] = {};
    DWORD bytes = 0;
    EXPECT_EQ(Request(m_port, kIoctlReadInterrupt, nullptr, 0, got, sizeof got, &bytes), 0u);
    EXPECT_EQ(bytes, 16u);
    EXPECT_EQ(std::memcmp(got, record, sizeof record), 0);
    EXPECT_EQ(Request(m_port, kIoctlReadInterrupt, nullptr, 0, got, sizeof got, &bytes), 0u);
    EXPECT_EQ(bytes, 0u);

    // Withdrawn only with the handle registered; afterwards no signal.
    const std::vector<uint8_t> other = HandleRecord(reinterpret_cast<HANDLE>(0x1234));
    EXPECT_EQ(Request(m_port, kIoctlUnregisterEvent, other.data(), 8, nullptr, 0, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Request(m_port, kIoctlUnregisterEvent, handle.data(), 8, nullptr, 0, nullptr), 0u);
    ASSERT_EQ(m_bridge.Interrupt(0, record), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The 4-byte form of a 32-bit process.
    EXPECT_EQ(Request(m_port, kIoctlRegisterEvent, handle.data(), 4, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(Request(m_port, kIoctlUnregisterEvent, handle.data(), 4, nullptr, 0, nullptr), 0u);
    CloseHandle(event);
}

TEST_F(StandInDriver, KeepsTheNewest1024Records)
{
    OpenPortWithCompletions();
    for (uint32_t i = 0; i < 1030; ++i) {
        uint8_t record[16] = {};
        std::memcpy(record, &i, sizeof i);
        ASSERT_EQ(m_bridge.Interrupt(0, record), 0u);
    }
    uint32_t expected = 6;
    uint8_t got[16] = {};
    DWORD bytes = 0;
    while (Request(m_port, kIoctlReadInterrupt, nullptr, 0, got, sizeof got, &bytes) == 0 && bytes == 16) {
        uint32_t number = 0;
        std::memcpy(&number, got, sizeof number);
        ASSERT_EQ(number, expected);
        ++expected;
    }
    EXPECT_EQ(expected, 1030u);
}

// --- Requests that end early ---

TEST_F(StandInDriver, CancelsAReadAndTellsTheBridge)
{
    OpenPortWithCompletions();
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer(64);
    const BridgeRequest read = StartRead(&overlapped, &buffer);
    EXPECT_TRUE(CancelIo(m_port));
    DWORD bytes = 0;
    EXPECT_EQ(NextCompletion(&overlapped, &bytes), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    const auto cancel = m_bridge.Expect(STANDIN_CANCEL);
    ASSERT_TRUE(cancel.has_value());
    EXPECT_EQ(cancel->header.code, read.header.id);
    EXPECT_EQ(m_bridge.Answer(read.header.id, STANDIN_OK, Bytes("too late"), 0), 0u);
}

TEST_F(StandInDriver, EndsAPendingReadWhenTheHandleCloses)
{
    const uint32_t open = OpenPortWithCompletions();
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer(64);
    StartRead(&overlapped, &buffer);
    ClosePort();
    DWORD bytes = 0;
    EXPECT_EQ(NextCompletion(&overlapped, &bytes), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    ASSERT_NO_FATAL_FAILURE(ExpectClose(open));
    HANDLE again = OpenPort(m_path);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST_F(StandInDriver, FailsEverythingOfAnOpenWhoseInstrumentLeft)
{
    OpenPortWithCompletions();
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer(64);
    StartRead(&overlapped, &buffer);
    ASSERT_EQ(m_bridge.SetPresent(0, false), 0u);
    DWORD bytes = 0;
    EXPECT_EQ(NextCompletion(&overlapped, &bytes), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(StandInPath().empty());

    OVERLAPPED write{};
    EXPECT_FALSE(WriteFile(m_port, buffer.data(), 4, nullptr, &write));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    uint8_t got[16];
    EXPECT_EQ(Request(m_port, kIoctlReadInterrupt, nullptr, 0, got, sizeof got, &bytes),
              static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    ClosePort();
    EXPECT_TRUE(m_bridge.Expect(STANDIN_CLOSE).has_value());
}

TEST_F(StandInDriver, CountsEveryInstrumentAsGoneWhenTheBridgeCloses)
{
    OpenPortWithCompletions();
    OVERLAPPED overlapped{};
    std::vector<uint8_t> buffer(64);
    StartRead(&overlapped, &buffer);
    m_bridge.Stop();
    DWORD bytes = 0;
    EXPECT_EQ(NextCompletion(&overlapped, &bytes), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(StandInPath().empty());
}

}  // namespace
