#pragma once
// The Windows state of an I/O record, shared by the completion port and the system's device files.
//
// The record owns an OVERLAPPED with a manual-reset event of its own. An operation is either the system's
// (ReadFile or WriteFile on a device handle: the kernel completes the OVERLAPPED, and GetOverlappedResult
// reads it) or one of an in-process driver (which calls Complete). Each completion that will reach the
// completion port is announced first with ExpectCompletion: packets of one record arrive in the order
// their operations ended, so the port tells each packet its generation by taking the oldest announced one.
#include <windows.h>

#include <cstdint>
#include <deque>

#include "platform/IoRecord.h"
#include "platform/IoRecordState.h"

namespace platform {

class CIoRecord::CImpl : public CIoRecordState
{
public:
    // What the system is given: the OVERLAPPED first, so that a dequeued pointer leads back to the record.
    struct Carrier
    {
        OVERLAPPED overlapped;
        CIoRecord* owner;
    };

    explicit CImpl(CIoRecord& owner);
    ~CImpl();

    static CIoRecord* FromOverlapped(OVERLAPPED* overlapped);
    OVERLAPPED* Overlapped() { return &carrier.overlapped; }

    // A system operation on `file` begins with the record's current operation (after Begin); `posted`:
    // its completion will reach a completion port.
    void BeginSystem(HANDLE file, bool posted);
    // The system refused the operation at once: no completion comes.
    void FailSystem(DWORD error);
    void ExpectCompletion(std::uint64_t generation);
    // The generation of the oldest completion announced and not yet taken.
    std::uint64_t TakeExpected();

    Carrier carrier{};
    HANDLE event = nullptr;
    HANDLE systemFile = nullptr;  // set while the current operation is the system's
    std::deque<std::uint64_t> expected;
};

}  // namespace platform
