#pragma once
// A completion port: devices associated with it under a key post the records of their finished
// overlapped operations; one thread takes them out in order with Wait. Stop wakes the waiter for good.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

class CIoRecord;

struct Completion
{
    std::uintptr_t key = 0;
    CIoRecord* record = nullptr;
    std::uint64_t generation = 0;  // the record's generation when it completed
};

class CCompletionPort
{
public:
    void Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation);
    // Waits for the next completion; false once the port has been stopped (remaining ones are dropped).
    bool Wait(Completion& completion);
    void Stop();

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Completion> queue_;
    bool stopped_ = false;
};

}  // namespace platform
