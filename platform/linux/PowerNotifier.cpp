#include "platform/PowerNotifier.h"

#include <cerrno>
#include <poll.h>
#include <systemd/sd-bus.h>

#include "platform/MessageSink.h"
#include "platform/Thread.h"
#include "platform/WaitEvent.h"

namespace platform {

class CPowerNotifier::CImpl
{
public:
    CImpl()
    {
        if (!m_stop.IsValid() || sd_bus_open_system(&m_bus) < 0)
            return;
        if (sd_bus_match_signal(m_bus, &m_slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &CImpl::OnSignal,
                                nullptr) < 0)
            return;
        m_listening = true;
        m_thread.Start([this] { Run(); });
    }

    ~CImpl()
    {
        m_stop.Set();
        m_thread.Join();
        sd_bus_slot_unref(m_slot);
        sd_bus_flush_close_unref(m_bus);
    }

    bool IsListening() const { return m_listening; }

private:
    static int OnSignal(sd_bus_message* message, void*, sd_bus_error*)
    {
        // The signal carries a boolean: true just before the machine sleeps, false after it has
        // woken.
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) >= 0)
            CMessageSink::Broadcast(SinkMessage::PowerBroadcast,
                                    sleeping ? PowerSuspend : PowerResumeAutomatic);
        return 0;
    }

    void Run()
    {
        for (;;) {
            while (sd_bus_process(m_bus, nullptr) > 0) {}
            pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0},
                             {m_stop.Handle(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
                return;
        }
    }

    CWaitEvent m_stop{true, false};
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    bool m_listening = false;
    CThread m_thread;
};

CPowerNotifier::CPowerNotifier() : m_impl(std::make_unique<CImpl>()) {}

CPowerNotifier::~CPowerNotifier() = default;

bool CPowerNotifier::IsListening() const
{
    return m_impl->IsListening();
}

}  // namespace platform
