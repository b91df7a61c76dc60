// Identification of a listed device through the driver's requests, with a scripted device file standing
// in for the driver: what each answer fills in, and what stays at its start value.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/DeviceFile.h"
#include "platform/DeviceRegistry.h"
#include "platform/IoRecord.h"
#include "platform/usb/DriverRequestCodes.h"
#include "platform/usb/InterfaceClasses.h"
#include "tests/support/EventLoop.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceIdentifier.h"
#include "usb/DriverRequests.h"
#include "usb/FactoryCallback.h"
#include "usb/StreamCallback.h"
#include "usb/USBMan.h"
#include "usb/XUSBException.h"

namespace {

using namespace Ondel::USB;
using namespace platform::usb;

// Answers requests from a table: request code (or, for control transfers, 0x1000000 + bRequest, and
// 0x2000000 + descriptor type/index) to the bytes returned; anything else fails with EPIPE.
class CScriptedFile : public platform::CDeviceFile
{
public:
    explicit CScriptedFile(std::map<std::uint32_t, std::vector<std::uint8_t>> answers,
                           std::map<std::uint32_t, int> errors = {},
                           std::shared_ptr<std::vector<std::uint32_t>> asked = nullptr)
        : m_answers(std::move(answers)), m_errors(std::move(errors)), m_asked(std::move(asked))
    {
    }

    int Read(std::uint8_t*, std::size_t, platform::CIoRecord&) override { return EIO; }
    int Write(const std::uint8_t*, std::size_t, platform::CIoRecord&) override { return EIO; }
    void CancelIo() override {}
    int Control(std::uint32_t code, const void* input, std::size_t, void* output, std::size_t outputLength,
                std::size_t& returned) override
    {
        if (m_asked)
            m_asked->push_back(code);
        std::uint32_t key = code;
        if (code == IOCTL_CONTROL_TRANSFER) {
            const auto* s = static_cast<const std::uint8_t*>(input);
            key = s[1] == 6 && s[0] == 0x80 ? 0x2000000 + (s[3] << 8) + s[2] : 0x1000000 + s[1];
        }
        if (const auto failing = m_errors.find(key); failing != m_errors.end())
            return failing->second;
        auto it = m_answers.find(key);
        if (it == m_answers.end())
            return EPIPE;
        returned = std::min(it->second.size(), outputLength);
        if (returned != 0)  // an empty answer has no bytes to copy (nor a buffer, maybe)
            std::memcpy(output, it->second.data(), returned);
        return 0;
    }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
    std::map<std::uint32_t, int> m_errors;
    std::shared_ptr<std::vector<std::uint32_t>> m_asked;
};

class CScriptedNode : public platform::IDeviceNode
{
public:
    // `errors`: requests (keys as above) that fail with that errno.
    explicit CScriptedNode(std::map<std::uint32_t, std::vector<std::uint8_t>> answers, int error = 0,
                           std::map<std::uint32_t, int> errors = {})
        : m_answers(std::move(answers)), m_error(error), m_errors(std::move(errors))
    {
    }
    int Open(std::unique_ptr<platform::CDeviceFile>& file) override
    {
        if (m_error)
            return m_error;
        file = std::make_unique<CScriptedFile>(m_answers, m_errors);
        return 0;
    }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
    int m_error;
    std::map<std::uint32_t, int> m_errors;
};

// A device that is held by another program for its first opens, and whose listed requests stall (EPIPE) on
// its first tries (one try per open).
class CFlakyNode : public platform::IDeviceNode
{
public:
    CFlakyNode(std::map<std::uint32_t, std::vector<std::uint8_t>> answers, int heldOpens,
               std::map<std::uint32_t, int> stalledTries)
        : m_answers(std::move(answers)), m_heldOpens(heldOpens), m_stalledTries(std::move(stalledTries))
    {
    }
    int Open(std::unique_ptr<platform::CDeviceFile>& file) override
    {
        const int open = ++m_opens;
        if (open <= m_heldOpens)
            return EACCES;
        std::map<std::uint32_t, int> errors;
        for (const auto& [key, tries] : m_stalledTries)
            if (open - m_heldOpens <= tries)
                errors[key] = EPIPE;
        file = std::make_unique<CScriptedFile>(m_answers, errors);
        return 0;
    }
    int Opens() const { return m_opens; }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
    int m_heldOpens;
    std::map<std::uint32_t, int> m_stalledTries;
    std::atomic<int> m_opens{0};
};

// A hung instrument: answers the driver's own requests and its descriptors from the table, but leaves every
// vendor request unanswered. The first one waits until the test lets it go (or the device is aborted), then
// ends with ETIMEDOUT as a control transfer's time-out does; later ones end so at once.
struct HungState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool aborted = false;
    int vendorAsked = 0;
    bool waiting = false;
    std::thread::id askedOn;
};

class CHungFile : public CScriptedFile
{
public:
    CHungFile(std::map<std::uint32_t, std::vector<std::uint8_t>> answers, std::shared_ptr<HungState> state)
        : CScriptedFile(std::move(answers)), m_state(std::move(state))
    {
    }
    int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                std::size_t outputLength, std::size_t& returned) override
    {
        const auto* s = static_cast<const std::uint8_t*>(input);
        if (code != IOCTL_CONTROL_TRANSFER || (s[0] & 0x60) != 0x40)
            return CScriptedFile::Control(code, input, inputLength, output, outputLength, returned);
        std::unique_lock lock(m_state->mutex);
        ++m_state->vendorAsked;
        m_state->askedOn = std::this_thread::get_id();
        m_state->waiting = true;
        m_state->changed.notify_all();
        m_state->changed.wait(lock, [this] { return m_state->released || m_state->aborted; });
        m_state->waiting = false;
        return ETIMEDOUT;
    }
    void Abort() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->aborted = true;
        m_state->changed.notify_all();
    }

private:
    std::shared_ptr<HungState> m_state;
};

class CHungNode : public platform::IDeviceNode
{
public:
    CHungNode(std::map<std::uint32_t, std::vector<std::uint8_t>> answers, std::shared_ptr<HungState> state)
        : m_answers(std::move(answers)), m_state(std::move(state))
    {
    }
    int Open(std::unique_ptr<platform::CDeviceFile>& file) override
    {
        file = std::make_unique<CHungFile>(m_answers, m_state);
        return 0;
    }

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
    std::shared_ptr<HungState> m_state;
};

struct NullFactory : IFactoryCallback
{
    void OnDeviceRemoved(std::uint8_t) override {}
    void OnDeviceAdded(std::uint8_t slot) override { added.push_back(slot); }
    void OnDeviceUnusable(std::uint8_t slot) override { unusable.push_back(slot); }
    void OnManagerError(const UsbResult& result) override { errors.push_back(result); }
    std::vector<UsbResult> errors;
    std::vector<std::uint8_t> added;
    std::vector<std::uint8_t> unusable;
};

std::vector<std::uint8_t> Utf16(const std::string& text, std::size_t cut = 0)
{
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<std::uint8_t>(c));
        d.push_back(0);
    }
    d.resize(d.size() - cut);
    return d;
}

std::map<std::uint32_t, std::vector<std::uint8_t>> Instrument()
{
    const std::string name = "velmar-usb";
    return {
        {IOCTL_GET_DRIVER_NAME, {name.begin(), name.end()}},
        {0x2000100, {18, 1, 0, 2, 0, 0, 0, 64, 0x55, 0xF0, 32, 0, 0, 1, 1, 2, 3, 1}},
        {IOCTL_GET_MANUFACTURER_INDEX, {1}},
        {IOCTL_GET_PRODUCT_INDEX, {2}},
        {IOCTL_GET_INTERFACE_INDEX, {4}},
        {IOCTL_GET_SERIAL_NUMBER_INDEX, {3}},
        {0x2000301, Utf16("Maker")},
        {0x2000302, Utf16("Velmar Varud", 1)},  // an odd count still holds the last low byte
        {0x2000303, Utf16("SN1")},
        {0x2000304, Utf16("Main if")},
        {IOCTL_GET_INTERFACE_NUMBER, {0, 0}},
        {0x1000009, {0, 0}},
        {0x1000006, {'M', 'a', 'i', 'n'}},
        {0x1000008, {0, 0xC0, 0, 0}},
        {0x1000004, {150, 0}},
        {0x1000005, {0x21, 0}},
        {0x1000002, {4, 0}},
        {0x1000003, {1, 0}},
        {0x1000001, {7}},  // one byte where two are due: not taken
        {0x1000000, {9, 0}},
    };
}

// The instrument answering every request in full.
std::map<std::uint32_t, std::vector<std::uint8_t>> WholeInstrument()
{
    auto answers = Instrument();
    answers[0x1000001] = {7, 0};
    return answers;
}

class DeviceQuery : public ::testing::Test
{
protected:
    ~DeviceQuery() override { platform::CDeviceRegistry::Instance().Remove("scripted"); }

    void List(const char* interfaceClass, std::map<std::uint32_t, std::vector<std::uint8_t>> answers,
              int error = 0)
    {
        platform::CDeviceRegistry::Instance().Add("scripted", interfaceClass,
                                                  std::make_shared<CScriptedNode>(std::move(answers), error));
    }

    NullFactory m_factory;
    CUSBMan m_manager{&m_factory, 2};
    CDeviceDescription m_d{0};
};

TEST_F(DeviceQuery, EveryAnswerFillsItsField)
{
    List(kClassGeneric, Instrument());
    ASSERT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d), 0);
    EXPECT_EQ(m_d.GetVendorId(), 0xF055);
    EXPECT_EQ(m_d.GetProductType(), 32);
    EXPECT_EQ(m_d.GetManufacturer(), "Maker");
    EXPECT_EQ(m_d.GetProduct(), "Velmar Varud");
    EXPECT_EQ(m_d.GetInterfaceName(), "Main if");
    EXPECT_EQ(m_d.GetSerialNumber(), "SN1");
    EXPECT_EQ(m_d.GetInterfaceNumber(), 0);
    EXPECT_EQ(m_d.GetInterfaceKind(), 0);
    EXPECT_EQ(m_d.GetInterfaceText(), "Main");
    EXPECT_EQ(m_d.GetMaxFrameSize(), 49152u);
    EXPECT_EQ(m_d.GetVersion(), 150);
    EXPECT_EQ(m_d.GetBuild(), 0x21);
    EXPECT_EQ(m_d.GetImageKind(), 4);
    EXPECT_EQ(m_d.GetBuildType(), 1);
    EXPECT_EQ(m_d.GetValue1(), 0xFFFF);  // a short answer leaves the start value
    EXPECT_EQ(m_d.GetValue0(), 9);
    EXPECT_TRUE(m_d.GetEventNotify());
    EXPECT_TRUE(m_factory.errors.empty());
}

TEST_F(DeviceQuery, TheOldDriverKeepsTheClassDefaults)
{
    auto answers = Instrument();
    const std::string old = "ORVANUSB 1.0";
    answers[IOCTL_GET_DRIVER_NAME] = {old.begin(), old.end()};
    List(kClassAlpha, answers);
    ASSERT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassAlpha, m_d), 0);
    EXPECT_EQ(m_d.GetProductType(), 1);
    EXPECT_EQ(m_d.GetInterfaceKind(), 0xFFFF);
    EXPECT_EQ(m_d.GetMaxFrameSize(), 0u);
    EXPECT_FALSE(m_d.GetEventNotify());
    EXPECT_EQ(m_d.GetProduct(), "Velmar Alpha");
    EXPECT_EQ(m_d.GetManufacturer(), "Orvane Labs");
    EXPECT_FALSE(m_d.GetSerialNumber().has_value());
    EXPECT_EQ(SerialText(m_d.GetSerialNumber()), "(unknown)");

    CDeviceDescription generic(1);
    ASSERT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, generic), 0);
    EXPECT_EQ(generic.GetProductType(), 3);
    EXPECT_FALSE(generic.GetEventNotify());  // product types 3 to 5 never use the event
}

TEST_F(DeviceQuery, FailuresToOpenAndUnknownClasses)
{
    List(kClassGeneric, Instrument(), EACCES);
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d), 1);
    platform::CDeviceRegistry::Instance().Remove("scripted");
    List(kClassGeneric, Instrument(), EPERM);
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d), 3);
    platform::CDeviceRegistry::Instance().Remove("scripted");
    List(kClassGeneric, Instrument(), EIO);
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d), 2);
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", "{not-a-class}", m_d), 2);
    ASSERT_EQ(m_factory.errors.size(), 1u);
    EXPECT_EQ(m_factory.errors[0], (UsbResult{RESULT_UNDEFINED_PRODUCT, 0}));
    EXPECT_EQ(m_d.GetProductType(), -1);  // construction values stay
}

TEST(StringDescriptor, KeepsThePrintableLowBytesOfTheUnitsWithinItsLength)
{
    const struct
    {
        std::vector<std::uint8_t> reply;
        std::string text;
    } cases[] = {
        {{10, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0}, "abcd"},
        {{9, 3, 'a', 0, 'b', 0, 'c', 0, 'd'}, "abcd"},
        {{2, 3}, ""},
        // The descriptor's length bounds it; bytes past it are not its text.
        {{6, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0}, "ab"},
        {{0, 3, 'a', 0}, ""},
        // Control characters and bytes outside ASCII never reach a terminal.
        {{10, 3, 0x1B, 0, '[', 0, 0xE9, 0, 0, 0}, "?[??"},
    };
    for (const auto& c : cases) {
        CScriptedFile file({{0x2000305, c.reply}});
        std::string text = "x";
        EXPECT_EQ(GetStringDescriptor(file, 5, text), 0);
        EXPECT_EQ(text, c.text);
    }
    CScriptedFile silent({});
    std::string text;
    EXPECT_EQ(GetStringDescriptor(silent, 5, text), EPIPE);

    // The interface's own text ends at a zero byte and is made printable the same way.
    CScriptedFile vendor({{0x1000006, {'M', 'a', 0x07, 'n', 0, 'x'}}});
    EXPECT_EQ(VendorInterfaceText(vendor, 6, 0, text), 0);
    EXPECT_EQ(text, "Ma?n");
}

// Every request that goes unanswered leaves its value unset and the query goes on: the descriptors' answers
// are kept, and a device whose requests the tool cannot do without went unanswered does not answer.
TEST_F(DeviceQuery, AnUnansweredRequestLeavesItsValueUnsetAndTheQueryGoesOn)
{
    auto state = std::make_shared<HungState>();
    state->released = true;
    platform::CDeviceRegistry::Instance().Add("scripted", kClassGeneric,
                                              std::make_shared<CHungNode>(Instrument(), state));
    IdentifyTry report;
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d, &report), 4);
    EXPECT_EQ(state->vendorAsked, 9);  // every vendor request was sent
    EXPECT_EQ(report.unanswered, 9);
    EXPECT_EQ(report.firstFailed, "vendor interface request 9");
    EXPECT_EQ(m_d.GetProduct(), "Velmar Varud");
    EXPECT_EQ(m_d.GetSerialNumber(), "SN1");  // asked after the first time-out
    EXPECT_EQ(m_d.GetProductType(), 32);
    EXPECT_EQ(m_d.GetMaxFrameSize(), 0u);
}

// One request the device does not answer fills nothing but is not the end: the device is identified with
// the rest. Requests that say who it is, unanswered, make it a device that does not answer; a refused
// driver request is a device held elsewhere; past the bound nothing reaches the device.
TEST_F(DeviceQuery, WhatEachFailedRequestMeansForTheOutcome)
{
    const struct
    {
        const char* name;
        std::uint32_t key;  // the request that fails
        int error;
        int outcome;
        bool essential;
    } cases[] = {
        {"optional request times out", 0x1000000, ETIMEDOUT, 0, false},
        {"optional request stalls", 0x1000003, EPIPE, 0, false},
        {"serial stalls", 0x2000303, EPIPE, 0, true},
        {"frame size times out", 0x1000008, ETIMEDOUT, 4, true},
        {"driver refuses its requests", IOCTL_GET_DRIVER_NAME, EACCES, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answers = WholeInstrument();
        answers.erase(c.key);
        platform::CDeviceRegistry::Instance().Add(
            "scripted", kClassGeneric,
            std::make_shared<CScriptedNode>(answers, 0, std::map<std::uint32_t, int>{{c.key, c.error}}));
        CDeviceDescription description{0};
        IdentifyTry report;
        EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, description, &report),
                  c.outcome);
        EXPECT_EQ(report.failed, 1);
        EXPECT_EQ(report.firstError, c.error);
        EXPECT_EQ(report.essentialMissing, c.essential);
        if (c.outcome == 0) {
            EXPECT_EQ(description.GetVersion(), 150);  // asked after the failure
        }
        platform::CDeviceRegistry::Instance().Remove("scripted");
    }

    List(kClassGeneric, Instrument());
    m_manager.SetIdentifyTimings(0, 1000, 10);  // the bound has passed before the first request
    IdentifyTry report;
    EXPECT_EQ(m_manager.QueryDeviceCapabilities("scripted", kClassGeneric, m_d, &report), 4);
    EXPECT_EQ(report.firstFailed, "the driver's name");
    EXPECT_EQ(m_d.GetProduct(), "Orvane Generic USB Driver");
}

// The scan hands a new device to the identification worker and returns; the device's fate reaches the
// owner on the GUI thread once its description is known. A hung device is reported once its window for
// being asked again has passed, stays listed without being asked again, and is asked anew when it comes
// back.
TEST_F(DeviceQuery, IdentificationRunsOffTheGuiThreadAndGivesAHungDeviceUp)
{
    auto state = std::make_shared<HungState>();
    auto list = [&] {
        platform::CDeviceRegistry::Instance().Add("scripted", kClassGeneric,
                                                  std::make_shared<CHungNode>(Instrument(), state));
    };
    list();
    m_manager.Stop();
    m_manager.SetIdentifyTimings(CUSBMan::kIdentifyTryBoundMs, 0, 10);  // no window: one try
    m_manager.Notify();  // the scan returns while the device is still being asked
    {
        std::unique_lock lock(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->waiting; }));
        EXPECT_NE(state->askedOn, std::this_thread::get_id());
    }
    EXPECT_EQ(m_manager.FindSlot("scripted"), 0);
    EXPECT_EQ(m_manager.GetDescription(0), nullptr);  // not offered to any stream while unknown
    EXPECT_TRUE(m_manager.IsIdentifying());
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_factory.unusable.empty());
    {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
    ASSERT_TRUE(test::PumpUntil([&] { return !m_factory.unusable.empty(); }));
    EXPECT_EQ(m_factory.unusable, std::vector<std::uint8_t>{0});
    EXPECT_TRUE(m_factory.added.empty());
    ASSERT_NE(m_manager.GetDescription(0), nullptr);
    EXPECT_EQ(m_manager.GetDescription(0)->GetProduct(), "Velmar Varud");
    EXPECT_EQ(state->vendorAsked, 9);
    ASSERT_EQ(m_manager.UnidentifiedDevices().size(), 1u);
    EXPECT_EQ(m_manager.UnidentifiedDevices()[0].why, "does not answer");

    m_manager.Notify();  // still plugged in: not asked again
    test::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(state->vendorAsked, 9);
    EXPECT_EQ(m_factory.unusable.size(), 1u);

    platform::CDeviceRegistry::Instance().Remove("scripted");  // it re-enumerates
    m_manager.Notify();
    EXPECT_TRUE(m_manager.UnidentifiedDevices().empty());
    list();
    m_manager.Notify();
    ASSERT_TRUE(test::PumpUntil([&] { return m_factory.unusable.size() == 2; }));
    EXPECT_EQ(state->vendorAsked, 18);
    EXPECT_TRUE(m_factory.added.empty());
}

// A device whose identification fails or comes back partial is asked again after a pause, while it stays
// listed and within its window: held by another program for a moment, a stalled serial, an optional request
// it never answers (asked a few times, then announced without it). One held for good is reported as held
// once the window has passed.
TEST_F(DeviceQuery, AFailedOrPartialIdentificationIsAskedAgain)
{
    const struct
    {
        const char* name;
        int heldOpens;                        // opens refused as held by another program
        std::map<std::uint32_t, int> stalls;  // request: the tries it fails on (from the first)
        int tries;                            // tries until the outcome
        bool added;
    } cases[] = {
        {"held for two opens", 2, {}, 3, true},
        {"serial stalled once", 0, {{0x2000303, 1}}, 2, true},
        {"optional request never answered", 0, {{0x1000000, 99}}, CUSBMan::kPartialTries, true},
        {"held for good", 99, {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NullFactory owner;
        CUSBMan asking{&owner, 2};
        asking.Stop();
        asking.SetIdentifyTimings(CUSBMan::kIdentifyTryBoundMs, c.added ? 10000 : 300, 5);
        auto node = std::make_shared<CFlakyNode>(WholeInstrument(), c.heldOpens, c.stalls);
        platform::CDeviceRegistry::Instance().Add("flaky", kClassGeneric, node);
        asking.Notify();
        ASSERT_TRUE(test::PumpUntil([&] { return !owner.added.empty() || !owner.errors.empty(); }));
        test::PumpFor(std::chrono::milliseconds(20));
        if (c.added) {
            EXPECT_EQ(node->Opens(), c.tries);
            EXPECT_TRUE(owner.errors.empty());
            EXPECT_EQ(owner.added, std::vector<std::uint8_t>{0});
            EXPECT_EQ(asking.GetDescription(0)->GetSerialNumber(), "SN1");
            EXPECT_TRUE(asking.UnidentifiedDevices().empty());
        } else {
            EXPECT_GT(node->Opens(), 2);
            ASSERT_EQ(owner.errors.size(), 1u);
            EXPECT_EQ(owner.errors[0].code, static_cast<std::uint32_t>(RESULT_ALREADY_OPENED));
            ASSERT_EQ(asking.UnidentifiedDevices().size(), 1u);
            EXPECT_EQ(asking.UnidentifiedDevices()[0].why, "held by another program");
        }
        platform::CDeviceRegistry::Instance().Remove("flaky");
    }
}

// A device whose every read fails at once: the open fails after the slot's event was registered.
class CUnreadableNode : public platform::IDeviceNode
{
public:
    explicit CUnreadableNode(std::map<std::uint32_t, std::vector<std::uint8_t>> answers)
        : m_answers(std::move(answers))
    {
    }
    int Open(std::unique_ptr<platform::CDeviceFile>& file) override
    {
        file = std::make_unique<CScriptedFile>(m_answers, std::map<std::uint32_t, int>{}, asked);
        return 0;
    }
    std::shared_ptr<std::vector<std::uint32_t>> asked = std::make_shared<std::vector<std::uint32_t>>();

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
};

struct NoStream : IStreamCallback
{
    void OnInterruptRead(const UsbResult&, const std::uint8_t*, std::uint32_t) override {}
    void OnBulkRead(const UsbResult&, const std::uint8_t*, std::uint32_t) override {}
    void OnBulkWrite(const UsbResult&, std::uint32_t, void*, std::int32_t) override {}
    void OnError(const UsbResult&) override {}
    void OnDetach() override {}
    void OnOpened(const UsbResult& result) override { opened = result; }
    void OnOpenWithdrawn() override {}
    std::optional<UsbResult> opened;
};

// An open that fails after it registered the slot's event withdraws the event before the device closes:
// the driver is not left signalling an event of a handle that is gone.
TEST_F(DeviceQuery, AnOpenFailingAfterItsEventWasRegisteredWithdrawsIt)
{
    auto answers = WholeInstrument();
    answers[IOCTL_READ_INTERRUPT] = {};
    answers[IOCTL_REGISTER_EVENT] = {};
    answers[IOCTL_UNREGISTER_EVENT] = {};
    auto node = std::make_shared<CUnreadableNode>(answers);
    platform::CDeviceRegistry::Instance().Add("scripted", kClassGeneric, node);
    m_manager.Stop();
    m_manager.Notify();
    ASSERT_TRUE(test::PumpUntil([&] { return !m_factory.added.empty(); }));
    node->asked->clear();
    NoStream stream;
    m_manager.OpenPort(0, &stream);
    ASSERT_TRUE(test::PumpUntil([&] { return stream.opened.has_value(); }));
    EXPECT_EQ(stream.opened->code, static_cast<std::uint32_t>(RESULT_BULK_READ_FAILED));
    EXPECT_FALSE(m_manager.IsOpen(0));
    const std::vector<std::uint32_t>& asked = *node->asked;
    const auto registered = std::find(asked.begin(), asked.end(), IOCTL_REGISTER_EVENT);
    ASSERT_NE(registered, asked.end());
    EXPECT_NE(std::find(registered, asked.end(), IOCTL_UNREGISTER_EVENT), asked.end());
}

// A device whose bulk transfers the test ends by hand: a read stays outstanding until the test ends it (or
// the device closes), a write ends at once and, as the instrument's answer, ends the outstanding read. The
// test can take the outstanding read out, to hold its completion past the file that started it.
struct HeldIo
{
    std::mutex mutex;
    class CHeldIoFile* file = nullptr;
    platform::CIoRecord* read = nullptr;
    std::uint8_t* buffer = nullptr;
    std::uint64_t generation = 0;  // the outstanding read's
    int reads = 0;
};

class CHeldIoFile : public CScriptedFile
{
public:
    CHeldIoFile(std::map<std::uint32_t, std::vector<std::uint8_t>> answers, std::shared_ptr<HeldIo> io)
        : CScriptedFile(std::move(answers)), m_io(std::move(io))
    {
        std::lock_guard lock(m_io->mutex);
        m_io->file = this;
    }
    ~CHeldIoFile() override
    {
        EndRead({}, ECANCELED);
        std::lock_guard lock(m_io->mutex);
        m_io->file = nullptr;
    }
    int Read(std::uint8_t* buffer, std::size_t, platform::CIoRecord& record) override
    {
        record.Begin();
        std::lock_guard lock(m_io->mutex);
        m_io->read = &record;
        m_io->buffer = buffer;
        m_io->generation = record.Generation();
        ++m_io->reads;
        return 0;
    }
    int Write(const std::uint8_t*, std::size_t length, platform::CIoRecord& record) override
    {
        record.Begin();
        Finish(record, 0, length);
        EndRead({});
        return 0;
    }
    void CancelIo() override { EndRead({}, ECANCELED); }
    // Ends the outstanding read, if there is one, with these bytes or the error.
    void EndRead(const std::vector<std::uint8_t>& bytes, int error = 0)
    {
        platform::CIoRecord* read = nullptr;
        {
            std::lock_guard lock(m_io->mutex);
            read = std::exchange(m_io->read, nullptr);
            if (read && !bytes.empty())
                std::memcpy(m_io->buffer, bytes.data(), bytes.size());
        }
        if (read)
            Finish(*read, error, error ? 0 : bytes.size());
    }

private:
    std::shared_ptr<HeldIo> m_io;
};

// Its opens, once `hold` is set, wait until the test lets them go; an open let go of by nobody ends by
// itself after 2 s, so that a caller waiting on it is not kept for good.
class CSlowOpenNode : public platform::IDeviceNode
{
public:
    explicit CSlowOpenNode(std::map<std::uint32_t, std::vector<std::uint8_t>> answers)
        : m_answers(std::move(answers))
    {
    }
    int Open(std::unique_ptr<platform::CDeviceFile>& file) override
    {
        {
            std::unique_lock lock(m_mutex);
            if (m_hold) {
                m_entered = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_released; });
                m_ended = true;
            }
        }
        file = std::make_unique<CHeldIoFile>(m_answers, io);
        return 0;
    }
    void Hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool WaitEntered()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    bool Ended()
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    std::shared_ptr<HeldIo> io = std::make_shared<HeldIo>();

private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_answers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_entered = false;
    bool m_released = false;
    bool m_ended = false;
};

// The instrument with the driver's event requests, so that a slot of it opens.
std::map<std::uint32_t, std::vector<std::uint8_t>> OpenableInstrument()
{
    auto answers = WholeInstrument();
    answers[IOCTL_READ_INTERRUPT] = {};
    answers[IOCTL_REGISTER_EVENT] = {};
    answers[IOCTL_UNREGISTER_EVENT] = {};
    return answers;
}

// A stream that keeps what it is told, from whatever thread.
struct ReadingStream : IStreamCallback
{
    void OnInterruptRead(const UsbResult&, const std::uint8_t*, std::uint32_t) override {}
    void OnBulkRead(const UsbResult&, const std::uint8_t* data, std::uint32_t length) override
    {
        std::lock_guard lock(mutex);
        reads.emplace_back(data, data + length);
    }
    void OnBulkWrite(const UsbResult&, std::uint32_t, void*, std::int32_t) override {}
    void OnError(const UsbResult&) override {}
    void OnDetach() override {}
    void OnOpened(const UsbResult& result) override { opened = result; }
    void OnOpenWithdrawn() override {}
    std::vector<std::vector<std::uint8_t>> Reads()
    {
        std::lock_guard lock(mutex);
        return reads;
    }
    std::optional<UsbResult> opened;
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> reads;
};

class SlotOpen : public DeviceQuery
{
protected:
    SlotOpen()
    {
        platform::CDeviceRegistry::Instance().Add("scripted", kClassGeneric, m_node);
        m_manager.Stop();
        m_manager.Notify();
        EXPECT_TRUE(test::PumpUntil([&] { return !m_factory.added.empty(); }));
    }

    void Open(ReadingStream& stream)
    {
        m_manager.OpenPort(0, &stream);
        ASSERT_TRUE(test::PumpUntil([&] { return stream.opened.has_value(); }));
        ASSERT_EQ(stream.opened->code, static_cast<std::uint32_t>(RESULT_SUCCESS));
    }

    // The manager's own view of the slot's read: a new one is refused while one is outstanding.
    bool ReadOutstanding()
    {
        std::uint8_t buffer[64];
        try {
            m_manager.ReadAsync(0, buffer, sizeof buffer);
        } catch (const XUSBException& e) {
            return e.GetResult().code == static_cast<std::uint32_t>(RESULT_READ_PENDING);
        }
        return false;
    }

    std::shared_ptr<CSlowOpenNode> m_node = std::make_shared<CSlowOpenNode>(OpenableInstrument());
};

// The GUI thread asks for the open and goes on: the device is opened on a worker while the caller's loop
// runs, and the stream hears the outcome once the device has opened.
TEST_F(SlotOpen, OpenPortReturnsBeforeTheDeviceHasOpened)
{
    m_node->Hold();
    ReadingStream stream;
    m_manager.OpenPort(0, &stream);
    EXPECT_FALSE(m_node->Ended());  // the open was still held when OpenPort returned
    ASSERT_TRUE(m_node->WaitEntered());
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(stream.opened.has_value());
    EXPECT_FALSE(m_manager.IsOpen(0));
    m_node->Release();
    ASSERT_TRUE(test::PumpUntil([&] { return stream.opened.has_value(); }));
    EXPECT_EQ(stream.opened->code, static_cast<std::uint32_t>(RESULT_SUCCESS));
    EXPECT_TRUE(m_manager.IsOpen(0));
    EXPECT_EQ(m_node->io->reads, 1);
}

// The completion of a read of an earlier open that reaches its handler only after the slot was closed and
// opened again (the completion thread matched it before the close) is dropped: the new stream never sees
// it, and the new open's read stays outstanding until its own completion.
TEST_F(SlotOpen, ALateCompletionOfAnEarlierOpenIsDropped)
{
    ReadingStream first;
    Open(first);
    platform::CIoRecord* oldRead = nullptr;
    std::uint64_t oldGeneration = 0;
    {
        std::lock_guard lock(m_node->io->mutex);
        oldRead = std::exchange(m_node->io->read, nullptr);  // its completion is held from here
        oldGeneration = m_node->io->generation;
    }
    ASSERT_NE(oldRead, nullptr);
    m_manager.ReleasePort(0, &first);  // waits its bound for the held read to end, then closes
    ASSERT_FALSE(m_manager.IsOpen(0));

    ReadingStream second;
    Open(second);
    ASSERT_EQ(m_node->io->reads, 2);
    ASSERT_TRUE(ReadOutstanding());

    std::atomic<bool> handled{false};
    std::thread late([&] {
        m_manager.OnReadComplete(0, oldGeneration);
        handled = true;
    });
    const bool handledAtOnce = test::PumpUntil([&] { return handled.load(); }, std::chrono::seconds(2));
    EXPECT_TRUE(handledAtOnce);  // it does not wait for the new open's read
    EXPECT_TRUE(second.Reads().empty());
    EXPECT_TRUE(ReadOutstanding());

    // The new read's own completion is the one reported, once.
    CHeldIoFile* file = nullptr;
    {
        std::lock_guard lock(m_node->io->mutex);
        file = m_node->io->file;
    }
    EXPECT_NE(file, nullptr);
    if (file)
        file->EndRead({1, 2, 3});
    late.join();
    ASSERT_TRUE(test::PumpUntil([&] { return !second.Reads().empty(); }));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(second.Reads(), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}}));
    EXPECT_TRUE(first.Reads().empty());
}

// A device removed while it is being asked is never announced, and the manager goes away at once even
// while a device keeps it waiting.
TEST(DeviceIdentification, ADeviceGoneOrAManagerGoneEndsTheWait)
{
    auto state = std::make_shared<HungState>();
    platform::CDeviceRegistry::Instance().Add("hung", kClassGeneric,
                                              std::make_shared<CHungNode>(Instrument(), state));
    NullFactory factory;
    {
        CUSBMan manager{&factory, 2};
        manager.Stop();
        manager.Notify();
        {
            std::unique_lock lock(state->mutex);
            ASSERT_TRUE(
                state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->waiting; }));
        }
        platform::CDeviceRegistry::Instance().Remove("hung");
        manager.Notify();
        EXPECT_EQ(manager.FindSlot("hung"), CUSBMan::kNoSlot);
    }  // nobody releases the device: the teardown must end its wait
    EXPECT_TRUE(state->aborted);
    EXPECT_TRUE(factory.unusable.empty());
    EXPECT_TRUE(factory.added.empty());
}

}  // namespace
