/*
 * Keeps one bulk read going on a USB device and hands the frames to the test. Completions arrive
 * on the transport's thread, which queues each frame and renews the read; Receive takes them out
 * on the caller's thread and dispatches them. The mutex guards the queue and the read state, and
 * the condition variable signals every change. Writes go the other way and block until their
 * transfer has ended.
 */
#include "tests/usb/DeviceLink.h"

#include <cerrno>
#include <chrono>

namespace test {

CDeviceLink::CDeviceLink(platform::usb::IUsbDevice& device) : device_(device), readBuffer_(kReadSize)
{
    // A read that completes at once waits in OnRead until SubmitRead has stored its result.
    std::lock_guard lock(mutex_);
    SubmitRead();
}

CDeviceLink::~CDeviceLink()
{
    // A read that ended just before the cancel was renewed; cancel that one too.
    std::unique_lock lock(mutex_);
    while (reading_) {
        lock.unlock();
        device_.CancelBulk(kBulkIn);
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !reading_; });
    }
}

void CDeviceLink::SubmitRead()
{
    const int error = device_.SubmitBulkIn(kBulkIn, readBuffer_.data(), readBuffer_.size(),
                                           [this](int e, std::size_t n) { OnRead(e, n); });
    reading_ = error == 0;
    readError_ = error;
}

// On the transport's thread: queue the frame and renew the read.
void CDeviceLink::OnRead(int error, std::size_t length)
{
    std::lock_guard lock(mutex_);
    if (error == 0) {
        // An empty transfer queues nothing, but the read is still renewed.
        if (length > 0)
            frames_.emplace_back(readBuffer_.begin(), readBuffer_.begin() + static_cast<long>(length));
        SubmitRead();
    } else {
        reading_ = false;
        readError_ = error;
    }
    changed_.notify_all();
}

bool CDeviceLink::Receive(unsigned limitMs)
{
    std::vector<std::uint8_t> frame;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !frames_.empty(); }))
            return false;
        frame = std::move(frames_.front());
        frames_.pop_front();
    }
    // The stream is sized in bits. The lock is already released, so a handler may use the link.
    CBitStream stream(frame.data(), static_cast<uint32_t>(frame.size() * 8));
    return OnReceive(stream) == 0;
}

int CDeviceLink::ReadError()
{
    std::lock_guard lock(mutex_);
    return reading_ ? 0 : readError_;
}

bool CDeviceLink::WaitForReadEnd(unsigned limitMs)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return !reading_; });
}

int CDeviceLink::Write(const std::uint8_t* data, std::size_t length)
{
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    int result = 0;
    // The callback refers to locals, so Write must not return before it has run. A short write
    // counts as EIO.
    const int error = device_.SubmitBulkOut(kBulkOut, data, length, [&](int e, std::size_t n) {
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
    // The position is in bits: 80 bits make 10 bytes.
    const std::size_t size = stream.GetPos() / 8;
    if (stream.Overrun() || size > kReadSize)
        return -1;
    lastSendError_ = Write(stream.GetData(), size);
    if (lastSendError_ != 0)
        return -1;
    ++framesSent_;
    return nextWriteId_++;
}

}  // namespace test
