/*
 * Starts a D-Bus daemon, waits until it can be used and lets a test either query a mock logind or
 * play logind itself. The constructor must write the configuration and set the address variable
 * before it spawns anything, since the children depend on both. Inhibitors and LogindPresent open
 * a connection for one call each, while m_logindStandIn stays open from ActAsLogind on, because a
 * bus name belongs to the connection that took it. The address variable is shared by the whole
 * process, so objects whose lives overlap must end in reverse order of creation.
 */
#include "tests/support/PrivateBus.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include "tests/support/PollUntil.h"

extern char** environ;

namespace test {

namespace {

// Expects a full path first, since posix_spawn does not search PATH, and returns -1 on failure.
// The child gets the environment as it is at this moment.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits for the process to end, so none is left as a zombie, and resets the pid so that a second
// call does nothing.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

sd_bus* Open(const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return nullptr;
    sd_bus_set_address(bus, address.c_str());
    // Makes sd_bus_start send the Hello call that a bus daemon requires before it accepts other
    // messages.
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

PrivateBus::PrivateBus(bool withLogind)
{
    // The value is copied because setenv below may invalidate the pointer; the flag tells an unset
    // variable from an empty one.
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        m_hadAddress = true;
        m_previousAddress = previous;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/velmar-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return;
    m_dir = pattern;
    const std::string socket = m_dir + "/bus";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(m_dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><listen>unix:path="
        << socket
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    m_address = "unix:path=" + socket;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    m_daemon = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + m_dir + "/bus.conf", "--nofork"});
    // A running process is not enough: the socket's path appears only when the daemon has bound
    // it.
    m_ready = m_daemon > 0 && PollUntil([&] { return std::filesystem::exists(socket); });
    if (m_ready && withLogind) {
        m_logind = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
        m_ready = m_logind > 0 && PollUntil([&] { return LogindPresent(); });
    }
}

PrivateBus::~PrivateBus()
{
    sd_bus_flush_close_unref(m_logindStandIn);
    Stop(m_logind);
    Stop(m_daemon);
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
    if (m_hadAddress)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

bool PrivateBus::ActAsLogind()
{
    if (m_logindStandIn == nullptr)
        m_logindStandIn = Open(m_address);
    // With flags 0 the request fails instead of queueing when another connection, such as the
    // mock, owns the name.
    return m_logindStandIn != nullptr &&
           sd_bus_request_name(m_logindStandIn, "org.freedesktop.login1", 0) >= 0;
}

// Needs an earlier successful ActAsLogind. No event loop serves this connection, so the flush is
// what pushes the signal out.
bool PrivateBus::PrepareForSleep(bool sleeping)
{
    return m_logindStandIn != nullptr &&
           sd_bus_emit_signal(m_logindStandIn, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PrepareForSleep", "b", sleeping ? 1 : 0) >= 0 &&
           sd_bus_flush(m_logindStandIn) >= 0;
}

std::vector<std::string> PrivateBus::Inhibitors() const
{
    std::vector<std::string> found;
    sd_bus* bus = Open(m_address);
    sd_bus_message* reply = nullptr;
    if (bus &&
        sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", nullptr, &reply, "") >= 0) {
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
        // Zero marks the end of the array and a negative value an error; both end the loop. The
        // strings point into reply, so they are copied before it is released.
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            found.push_back(std::string(what) + "/" + mode);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return found;
}

// Asks the daemon itself, so it gets an answer before logind is there; any failure leaves owned at
// 0 and the constructor's poll tries again.
bool PrivateBus::LogindPresent() const
{
    sd_bus* bus = Open(m_address);
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (bus &&
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", "org.freedesktop.login1") >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

}  // namespace test
