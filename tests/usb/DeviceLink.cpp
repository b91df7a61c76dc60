#include "tests/usb/DeviceLink.h"

#include <cerrno>
#include <chrono>

namespace test {

CDeviceLink::CDeviceLink(platform::usb::IUsbDevice& device) : m_device(device), m_readBuffer(kReadSize)
{
    std::lock_guard lock(m_mutex);
    SubmitRead();
}

CDeviceLink::~CDeviceLink()
{
    // A read that ended just before the cancel was renewed; cancel that one too.
    std::unique_lock lock(m_mutex);
    while (m_reading) {
        lock.unlock();
        m_device.CancelBulk(kBulkIn);
        lock.lock();
        m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_reading; });
    }
}

void CDeviceLink::SubmitRead()
{
    const int error = m_device.SubmitBulkIn(kBulkIn, m_readBuffer.data(), m_readBuffer.size(),
                                            [this](int e, std::size_t n) { OnRead(e, n); });
    m_reading = error == 0;
    m_readError = error;
}

// On the transport's thread: queue the frame and renew the read.
void CDeviceLink::OnRead(int error, std::size_t length)
{
    std::lock_guard lock(m_mutex);
    if (error == 0) {
        if (length > 0)
            m_frames.emplace_back(m_readBuffer.begin(), m_readBuffer.begin() + static_cast<long>(length));
        SubmitRead();
    } else {
        m_reading = false;
        m_readError = error;
    }
    m_changed.notify_all();
}

bool CDeviceLink::Receive(unsigned limitMs)
{
    std::vector<std::uint8_t> frame;
    {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                [this] { return !m_frames.empty(); }))
            return false;
        frame = std::move(m_frames.front());
        m_frames.pop_front();
    }
    CBitStream stream(frame.data(), static_cast<uint32_t>(frame.size() * 8));
    return OnReceive(stream) == 0;
}

int CDeviceLink::ReadError()
{
    std::lock_guard lock(m_mutex);
    return m_reading ? 0 : m_readError;
}

bool CDeviceLink::WaitForReadEnd(unsigned limitMs)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !m_reading; });
}

int CDeviceLink::Write(const std::uint8_t* data, std::size_t length)
{
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    int result = 0;
    const int error = m_device.SubmitBulkOut(kBulkOut, data, length, [&](int e, std::size_t n) {
        std::lock_guard lock(doneMutex);
        result = e != 0 ? e : (n == length ? 0 : EIO);
        done = true;
        doneChanged.notify_all();
    });
    if (error != 0)
        return error;
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });  // every transfer completes, also when the device goes
    return result;
}

void CDeviceLink::SendSync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream)
{
    SendAsync(protocol, stream);
}

int32_t CDeviceLink::SendAsync(Tavik::Port::CProtocolBase*, CBitStream& stream)
{
    const std::size_t size = stream.GetPos() / 8;
    if (stream.Overrun() || size > kReadSize)
        return -1;
    m_lastSendError = Write(stream.GetData(), size);
    if (m_lastSendError != 0)
        return -1;
    ++m_framesSent;
    return m_nextWriteId++;
}

}  // namespace test
