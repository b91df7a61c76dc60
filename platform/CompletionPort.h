#pragma once
// A completion port: devices associated with it under a key post the records of their finished
// overlapped operations; one thread takes them out in order with Wait. Stop wakes the waiter for good.
// On Windows this is the system's I/O completion port, which device handles post to themselves.
#include <cstdint>
#include <memory>

#include "platform/NonCopyable.h"

namespace platform {

class CIoRecord;

struct Completion
{
    std::uintptr_t key = 0;
    CIoRecord* record = nullptr;
    std::uint64_t generation = 0;  // the record's generation when it completed
};

class CCompletionPort : private CNonCopyable
{
public:
    CCompletionPort();
    ~CCompletionPort();

    void Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation);
    // Waits for the next completion; false once the port has been stopped (remaining ones are dropped).
    bool Wait(Completion& completion);
    void Stop();

    // The system's own handle of the port where there is one (Windows), so that device handles can be
    // associated with it; null elsewhere.
    void* NativeHandle() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_impl;
};

}  // namespace platform
