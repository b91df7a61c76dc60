#include "platform/WaitEvent.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

CWaitEvent::CWaitEvent(bool manualReset, bool initiallySignalled)
    : m_handle(eventfd(initiallySignalled ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), m_manualReset(manualReset)
{
}

CWaitEvent::~CWaitEvent()
{
    if (m_handle >= 0)
        close(m_handle);
}

bool CWaitEvent::Set()
{
    return SignalEventHandle(m_handle);
}

bool CWaitEvent::Reset()
{
    eventfd_t value = 0;
    // EAGAIN means it was not signalled: reset all the same.
    return eventfd_read(m_handle, &value) == 0 || errno == EAGAIN;
}

int WaitForAnyEvent(std::span<CWaitEvent* const> events, int timeoutMs)
{
    if (events.size() > kMaxWaitEvents || events.empty()) {
        errno = EINVAL;
        return kWaitFailed;
    }
    pollfd fds[kMaxWaitEvents];
    for (std::size_t i = 0; i < events.size(); ++i)
        fds[i] = pollfd{events[i]->Handle(), POLLIN, 0};
    for (;;) {
        const int n = poll(fds, events.size(), timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kWaitFailed;
        }
        if (n == 0)
            return kWaitTimeout;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) {
                errno = EBADF;
                return kWaitFailed;
            }
            if (!(fds[i].revents & POLLIN))
                continue;
            if (events[i]->IsManualReset())
                return static_cast<int>(i);
            // Another waiter may have taken this auto-reset signal first; then wait again.
            eventfd_t value = 0;
            // The read takes the whole count, so two Set calls before one wait release a single
            // waiter.
            if (eventfd_read(events[i]->Handle(), &value) == 0)
                return static_cast<int>(i);
        }
    }
}

bool SignalEventHandle(int handle)
{
    return eventfd_write(handle, 1) == 0;
}

int DuplicateEventHandle(int handle)
{
    // The duplicate shares the original's counter, so a signal through either one reaches waiters
    // on both. The caller has to close it.
    return fcntl(handle, F_DUPFD_CLOEXEC, 0);
}

void CloseEventHandle(int handle)
{
    if (handle >= 0)
        close(handle);
}

}  // namespace platform
