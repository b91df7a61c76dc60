#pragma once
// A USB transport whose one device is driven by the test: it answers descriptors and vendor requests from
// tables, and keeps bulk and interrupt transfers until the test completes them (from the test's thread,
// which stands for the transport's thread here).
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/UsbTransport.h"

namespace test {

class CFakeUsbDevice;

struct FakeTransfer
{
    std::uint8_t endpoint = 0;
    // Where a bulk IN's bytes go; it belongs to the submitter and must stay valid until done runs.
    // A bulk OUT leaves it null and keeps its own copy in out.
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> out;  // what a bulk OUT carried
    platform::usb::TransferDone done;
};

// What the fake device is: shared by the transport and the open device.
struct FakeState
{
    std::mutex mutex;
    bool present = false;
    bool open = false;
    bool autoCompleteWrites = true;  // bulk OUT ends at once (from the next Pump)
    int bulkOutError = 0;            // a bulk OUT is refused with this at once (the device has gone)
    int openError = 0;
    int openErrorTimes = -1;  // opens that get openError before they succeed; -1: all of them
    int opens = 0;            // opens asked for
    std::map<int, std::vector<std::uint8_t>> vendor;  // bRequest -> answer
    std::deque<FakeTransfer> bulkIn;
    std::deque<FakeTransfer> bulkOut;
    std::vector<std::vector<std::uint8_t>> written;
    platform::usb::InterruptRecord interrupt;
    int cancels = 0;
};

class CFakeUsbDevice : public platform::usb::IUsbDevice
{
public:
    explicit CFakeUsbDevice(FakeState& state) : m_state(state) {}
    ~CFakeUsbDevice() override { Close(); }

    int Control(const platform::usb::SetupPacket& setup, std::uint8_t* data, std::size_t& transferred,
                unsigned) override
    {
        std::vector<std::uint8_t> answer;
        if (setup.requestType == 0x80 && setup.request == 6) {
            answer = Descriptor(setup.value);
        } else if ((setup.requestType & 0x60) == 0x40) {
            std::lock_guard lock(m_state.mutex);
            auto it = m_state.vendor.find(setup.request);
            if (it == m_state.vendor.end())
                return EPIPE;
            answer = it->second;
        } else {
            return EPIPE;
        }
        if (answer.empty())
            return EPIPE;
        transferred = std::min<std::size_t>(answer.size(), setup.length);
        std::memcpy(data, answer.data(), transferred);
        return 0;
    }

    int SubmitBulkIn(std::uint8_t endpoint, std::uint8_t* buffer, std::size_t size,
                     platform::usb::TransferDone done) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.bulkIn.push_back({endpoint, buffer, size, {}, std::move(done)});
        return 0;
    }

    int SubmitBulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                      platform::usb::TransferDone done) override
    {
        std::lock_guard lock(m_state.mutex);
        if (m_state.bulkOutError)
            return m_state.bulkOutError;
        m_state.bulkOut.push_back({endpoint, nullptr, length, {data, data + length}, std::move(done)});
        m_state.written.emplace_back(data, data + length);
        return 0;
    }

    int StartInterrupt(std::uint8_t, std::size_t, platform::usb::InterruptRecord record) override
    {
        std::lock_guard lock(m_state.mutex);
        m_state.interrupt = std::move(record);
        return 0;
    }

    void CancelBulk(std::uint8_t) override
    {
        std::lock_guard lock(m_state.mutex);
        ++m_state.cancels;
    }

    void Close() override
    {
        std::deque<FakeTransfer> ended;
        {
            std::lock_guard lock(m_state.mutex);
            if (!m_state.open)
                return;
            m_state.open = false;
            ended.swap(m_state.bulkIn);
            for (auto& t : m_state.bulkOut)
                ended.push_back(std::move(t));
            m_state.bulkOut.clear();
            m_state.interrupt = nullptr;
        }
        for (auto& t : ended)
            t.done(ECANCELED, 0);
    }

private:
    static std::vector<std::uint8_t> Descriptor(std::uint16_t value)
    {
        // The high byte selects the descriptor type and the low byte, the index, is ignored:
        // 0x0301 and 0x0302 both get the same string.
        switch (value >> 8) {
        case 1:  // device: vendor 0xF055, product 32, strings 1 2 3
            return {18, 1, 0, 2, 0, 0, 0, 64, 0x55, 0xF0, 32, 0, 0, 1, 1, 2, 3, 1};
        case 2:  // one interface with bulk 0x81, 0x02 and interrupt 0x83
            return {9,    2, 39, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0,  4, 7, 5,
                    0x81, 2, 0,  2, 0, 7, 5, 0x02, 2,  0, 2, 0, 7, 5, 0x83, 3, 16, 0, 1};
        case 3: return {6, 3, 'F', 0, 'k', 0};
        default: return {};
        }
    }

    FakeState& m_state;
};

class CFakeUsbTransport : public platform::usb::IUsbTransport
{
public:
    static constexpr const char* kPath = "fake:1";

    explicit CFakeUsbTransport(FakeState& state) : m_state(state) {}

    void Start(platform::usb::IUsbTransportListener& listener) override
    {
        m_listener = &listener;
        Rescan();
    }
    void Stop() override { m_listener = nullptr; }
    void Rescan() override
    {
        bool present = false;
        {
            std::lock_guard lock(m_state.mutex);
            present = m_state.present;
        }
        if (!m_listener || present == m_listed)
            return;
        m_listed = present;
        if (present) {
            platform::usb::UsbDeviceInfo info;
            info.path = kPath;
            info.vendorId = 0xF055;
            info.productId = 32;
            info.interfaceClasses = {0xFF};
            m_listener->OnUsbDeviceArrived(info);
        } else {
            m_listener->OnUsbDeviceRemoved(kPath);
        }
    }
    int Open(const std::string& path, std::unique_ptr<platform::usb::IUsbDevice>& device) override
    {
        std::lock_guard lock(m_state.mutex);
        if (path != kPath || !m_state.present)
            return ENODEV;
        ++m_state.opens;
        if (m_state.openError && m_state.openErrorTimes != 0) {
            if (m_state.openErrorTimes > 0)
                --m_state.openErrorTimes;
            return m_state.openError;
        }
        m_state.open = true;
        device = std::make_unique<CFakeUsbDevice>(m_state);
        return 0;
    }

private:
    FakeState& m_state;
    platform::usb::IUsbTransportListener* m_listener = nullptr;
    bool m_listed = false;
};

// Takes the oldest outstanding transfer out of `queue` (the state's bulkIn or bulkOut); false when it has
// none.
inline bool TakeOldest(FakeState& state, std::deque<FakeTransfer>& queue, FakeTransfer& t)
{
    std::lock_guard lock(state.mutex);
    if (queue.empty())
        return false;
    t = std::move(queue.front());
    queue.pop_front();
    return true;
}

// Ends the oldest outstanding bulk IN with these bytes (or an error); false when none is outstanding.
inline bool CompleteRead(FakeState& state, const std::vector<std::uint8_t>& bytes, int error = 0)
{
    FakeTransfer t;
    if (!TakeOldest(state, state.bulkIn, t))
        return false;
    const std::size_t n = std::min(bytes.size(), t.size);
    if (n > 0)
        std::memcpy(t.buffer, bytes.data(), n);
    t.done(error, error ? 0 : n);
    return true;
}

// Ends the oldest outstanding bulk OUT; false when none is outstanding.
inline bool CompleteWrite(FakeState& state, int error = 0)
{
    FakeTransfer t;
    if (!TakeOldest(state, state.bulkOut, t))
        return false;
    t.done(error, error ? 0 : t.out.size());
    return true;
}

inline std::size_t OutstandingWrites(FakeState& state)
{
    std::lock_guard lock(state.mutex);
    return state.bulkOut.size();
}

inline std::size_t OutstandingReads(FakeState& state)
{
    std::lock_guard lock(state.mutex);
    return state.bulkIn.size();
}

inline void PushInterrupt(FakeState& state, std::uint8_t first)
{
    platform::usb::InterruptRecord record;
    {
        std::lock_guard lock(state.mutex);
        // Copied, not moved, so the same callback serves later pushes.
        record = state.interrupt;
    }
    // The remaining 15 bytes are zero. Without a started interrupt, or after Close, the push does
    // nothing.
    std::uint8_t bytes[16] = {first};
    if (record)
        record(0, bytes, sizeof bytes);
}

}  // namespace test
