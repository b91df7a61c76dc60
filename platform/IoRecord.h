#pragma once
// The completion record of one overlapped device operation: started by Begin, finished by the device with
// Complete, read with GetResult (waiting or not).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

class CIoRecord
{
public:
    // Marks the record as in use by a new operation.
    void Begin();
    // Called by the device when the operation has ended.
    void Complete(int error, std::size_t bytes);
    // True once ended; then error and bytes hold the outcome. Not ended and not waiting: false with
    // error EINPROGRESS.
    bool GetResult(std::size_t& bytes, int& error, bool wait);
    bool IsPending();
    // Counts the operations begun on this record; a completion carries the generation it belongs to, so a
    // late completion of an earlier operation is told from the current one.
    std::uint64_t Generation();

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool pending_ = false;
    int error_ = 0;
    std::size_t bytes_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace platform
