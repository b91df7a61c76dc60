#include "platform/KeepAwake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace platform {

namespace {

// The inhibitor lasts as long as this descriptor is open. Only the GUI thread calls in.
int g_inhibitor = -1;

// logind answers at once or not at all; a missing one must not stall the window for long.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

int TakeInhibitor()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ssss", "sleep:idle", "velmar-update",
                                  "An OS update is being written to the instrument", "block");
    if (r >= 0)
        r = sd_bus_call(bus, call, kCallTimeoutUsec, nullptr, &reply);
    int received = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &received) >= 0)
        fd = fcntl(received, F_DUPFD_CLOEXEC, 3);  // the reply owns the descriptor it carries
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return fd;
}

}  // namespace

void SetSleepAllowed(bool allowed)
{
    if (allowed) {
        if (g_inhibitor >= 0)
            close(g_inhibitor);
        g_inhibitor = -1;
        return;
    }
    if (g_inhibitor < 0)
        g_inhibitor = TakeInhibitor();
}

bool IsSleepInhibited()
{
    return g_inhibitor >= 0;
}

}  // namespace platform
