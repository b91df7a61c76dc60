#pragma once
// What every platform's I/O record keeps of its current operation, under one lock: whether it is still
// pending, how it ended, and how many operations the record has begun. The platforms' records build on it.
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

class CIoRecordState
{
public:
    std::mutex mutex;
    std::condition_variable ended;
    bool pending = false;
    int error = 0;
    std::size_t bytes = 0;
    std::uint64_t generation = 0;

    // With the lock held: a new operation begins.
    void BeginLocked()
    {
        pending = true;
        ++generation;
        error = 0;
        bytes = 0;
    }
    // With the lock held: the operation ended so; whoever calls it wakes the waiters (ended) once unlocked.
    void EndLocked(int endError, std::size_t endBytes)
    {
        pending = false;
        error = endError;
        bytes = endBytes;
    }
    // With the lock held in `lock`: waits for the end if asked, then gives the outcome. Not ended: false
    // with error EINPROGRESS.
    bool ResultLocked(std::unique_lock<std::mutex>& lock, std::size_t& outBytes, int& outError, bool wait)
    {
        if (wait)
            ended.wait(lock, [this] { return !pending; });
        if (pending) {
            outBytes = 0;
            outError = EINPROGRESS;
            return false;
        }
        outBytes = bytes;
        outError = error;
        return error == 0;
    }
    std::uint64_t CurrentGeneration()
    {
        std::lock_guard lock(mutex);
        return generation;
    }
};

}  // namespace platform
