/*
 * Listens on the system bus for logind's sleep signal and broadcasts it to the message sinks. The
 * constructor subscribes and then starts a thread that alternates between processing bus messages
 * and sleeping in poll. The destructor wakes that thread through the stop event and joins it
 * before it releases the bus.
 */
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
        // An early return leaves listening_ false and the thread unstarted; the destructor copes,
        // as Join then does nothing and the sd-bus release calls accept null.
        if (!stop_.IsValid() || sd_bus_open_system(&bus_) < 0)
            return;
        if (sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep", &CImpl::OnSignal,
                                nullptr) < 0)
            return;
        listening_ = true;
        thread_.Start([this] { Run(); });
    }

    ~CImpl()
    {
        stop_.Set();
        // Run uses bus_ until it returns, so the join has to come before the two releases.
        thread_.Join();
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }

    bool IsListening() const { return listening_; }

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
            // Drained until nothing is left, because messages sd-bus has already read into its own
            // queue would not make the socket readable and poll would sleep on them.
            while (sd_bus_process(bus_, nullptr) > 0) {}
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {stop_.Handle(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
                return;
        }
    }

    CWaitEvent stop_{true, false};
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    bool listening_ = false;
    CThread thread_;
};

CPowerNotifier::CPowerNotifier() : impl_(std::make_unique<CImpl>()) {}

CPowerNotifier::~CPowerNotifier() = default;

bool CPowerNotifier::IsListening() const
{
    return impl_->IsListening();
}

}  // namespace platform
