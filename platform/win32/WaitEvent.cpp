// Wait events as the kernel's events: CreateEventA, SetEvent, ResetEvent, WaitForMultipleObjects.
#include "platform/WaitEvent.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

HANDLE ToHandle(int handle)
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

// Windows handles have only 32 significant bits, so narrowing to int loses nothing, and the sign
// extension in ToHandle restores the full value. A null handle, which is how CreateEventA reports
// failure, becomes kNoEventHandle.
int FromHandle(HANDLE handle)
{
    return handle ? static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) : kNoEventHandle;
}

}  // namespace

CWaitEvent::CWaitEvent(bool manualReset, bool initiallySignalled)
    : m_handle(FromHandle(CreateEventA(nullptr, manualReset, initiallySignalled, nullptr))),
      m_manualReset(manualReset)
{
}

CWaitEvent::~CWaitEvent()
{
    CloseEventHandle(m_handle);
}

bool CWaitEvent::Set()
{
    return SignalEventHandle(m_handle);
}

bool CWaitEvent::Reset()
{
    return ResetEvent(ToHandle(m_handle)) != 0;
}

int WaitForAnyEvent(std::span<CWaitEvent* const> events, int timeoutMs)
{
    static_assert(kMaxWaitEvents == MAXIMUM_WAIT_OBJECTS);
    // Keeps the loop below inside the fixed array; WaitForMultipleObjects also rejects a count of
    // zero.
    if (events.size() > kMaxWaitEvents || events.empty()) {
        errno = EINVAL;
        return kWaitFailed;
    }
    HANDLE handles[kMaxWaitEvents];
    for (std::size_t i = 0; i < events.size(); ++i)
        handles[i] = ToHandle(events[i]->Handle());
    // Any negative timeout waits without limit, and 0 only polls the current state.
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(events.size()), handles, FALSE,
                                                timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    // The result encodes the index: WAIT_OBJECT_0 + 2 returns 2. If several events are signalled,
    // the lowest index wins, so the order of the span is a priority. Only the event reported here
    // is consumed if it is auto-reset.
    if (result < WAIT_OBJECT_0 + events.size())
        return static_cast<int>(result - WAIT_OBJECT_0);
    if (result == WAIT_TIMEOUT)
        return kWaitTimeout;
    errno = result == WAIT_FAILED ? win32::ErrnoFromWin32(GetLastError()) : EIO;  // an abandoned wait
    return kWaitFailed;
}

bool SignalEventHandle(int handle)
{
    if (SetEvent(ToHandle(handle)))
        return true;
    errno = win32::ErrnoFromWin32(GetLastError());
    return false;
}

// The copy refers to the same kernel event, so setting either handle wakes waiters on both. Each
// handle needs its own CloseEventHandle, and the event lives until the last one is closed.
int DuplicateEventHandle(int handle)
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ToHandle(handle), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        errno = win32::ErrnoFromWin32(GetLastError());
        return kNoEventHandle;
    }
    return FromHandle(copy);
}

void CloseEventHandle(int handle)
{
    if (handle != kNoEventHandle)
        CloseHandle(ToHandle(handle));
}

}  // namespace platform
