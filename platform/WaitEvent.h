#pragma once
// Events that threads wait on: auto-reset events wake one waiter and clear themselves, manual-reset ones
// stay signalled until Reset. Linux: eventfd descriptors; Windows: the kernel's events. The handle (the
// descriptor, or the kernel handle, whose value fits 32 bits) is what a device keeps when the event is
// registered with it (the device signals it with SignalEventHandle).
#include <cstddef>
#include <span>

namespace platform {

inline constexpr int kNoEventHandle = -1;

class CWaitEvent
{
public:
    CWaitEvent(bool manualReset, bool initiallySignalled);
    ~CWaitEvent();
    CWaitEvent(const CWaitEvent&) = delete;
    CWaitEvent& operator=(const CWaitEvent&) = delete;

    bool IsValid() const { return m_handle != kNoEventHandle; }
    bool Set();
    bool Reset();
    bool IsManualReset() const { return m_manualReset; }
    // What a device keeps to signal this event.
    int Handle() const { return m_handle; }

private:
    int m_handle;
    bool m_manualReset;
};

inline constexpr std::size_t kMaxWaitEvents = 64;
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;

// Waits until one of the events is signalled (an auto-reset event is cleared by the wait) and returns its
// position in the list; kWaitTimeout when timeoutMs (-1 = forever) passes; kWaitFailed with errno set on
// failure or more than kMaxWaitEvents events.
int WaitForAnyEvent(std::span<CWaitEvent* const> events, int timeoutMs);

// Signals an event through a copy of its handle (see DuplicateEventHandle). False with errno on failure.
bool SignalEventHandle(int handle);
// A handle of the same event that the holder owns and closes with CloseEventHandle; -1 with errno on failure.
int DuplicateEventHandle(int handle);
void CloseEventHandle(int handle);

}  // namespace platform
