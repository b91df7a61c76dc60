#pragma once
// The completion record of one overlapped device operation: started by Begin, finished by the device with
// Complete, read with GetResult (waiting or not). On Windows the record holds the OVERLAPPED structure that
// the system's overlapped calls complete.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/NonCopyable.h"

namespace platform {

class CIoRecord : private CNonCopyable
{
public:
    CIoRecord();
    ~CIoRecord();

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

    // The platform's own state of the record (on Windows its OVERLAPPED); for the platform layer only.
    class CImpl;
    CImpl& Impl() { return *m_impl; }

private:
    std::unique_ptr<CImpl> m_impl;
};

}  // namespace platform
