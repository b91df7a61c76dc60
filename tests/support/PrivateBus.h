#pragma once
// A private system bus for tests: a dbus-daemon on a socket in a temporary folder, optionally with the mock
// logind of python3-dbusmock on it, or the test itself standing in for logind. DBUS_SYSTEM_BUS_ADDRESS points
// at it while it lives (and at the value before it afterwards); both processes are stopped by process id when
// it goes.
#include <string>
#include <vector>

#include <sys/types.h>

struct sd_bus;

namespace test {

class PrivateBus
{
public:
    explicit PrivateBus(bool withLogind);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ready() const { return m_ready; }

    // The inhibitors logind holds now, as "what/mode" strings.
    std::vector<std::string> Inhibitors() const;

    // Without the mock logind: the test takes logind's name on the bus, and then sends its signals.
    bool ActAsLogind();
    bool PrepareForSleep(bool sleeping);

private:
    bool LogindPresent() const;

    std::string m_dir;
    std::string m_address;
    std::string m_previousAddress;
    bool m_hadAddress = false;
    pid_t m_daemon = -1;
    pid_t m_logind = -1;
    bool m_ready = false;
    sd_bus* m_logindStandIn = nullptr;
};

}  // namespace test
