#pragma once
// What a transport's completions and interrupt records report, for tests that wait on them from the test's
// thread: a transfer's end (CTransferWaiter) and the records of an interrupt pipe (CInterruptLog).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/usb/UsbTransport.h"

namespace test {

// The end of one transfer: its error and the bytes it moved.
class CTransferWaiter
{
public:
    platform::usb::TransferDone Done()
    {
        return [this](int e, std::size_t n) {
            std::lock_guard lock(mutex);
            error = e;
            length = n;
            done = true;
            ended.notify_all();
        };
    }
    // False when the transfer has not ended within `limit`.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, limit, [this] { return done; });
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = -1;
    std::size_t length = 0;
};

// Interrupt records as the transport delivers them, and the error that ended the pipe.
class CInterruptLog
{
public:
    platform::usb::InterruptRecord Callback()
    {
        return [this](int e, const std::uint8_t* data, std::size_t length) {
            std::lock_guard lock(mutex);
            if (e != 0)
                error = e;
            else
                records.emplace_back(data, data + length);
            changed.notify_all();
        };
    }
    // Waits, with the lock held, until `done` holds; false after `limit`.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> records;
    int error = 0;
};

}  // namespace test
