// Suspend and resume notices from logind's PrepareForSleep, on a private system bus that the test starts
// on a socket in a temporary folder and stops by process id; the test itself sends the signal as logind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include "platform/MessageSink.h"
#include "platform/PowerNotifier.h"
#include "tests/support/EventLoop.h"

extern char** environ;

namespace {

using namespace platform;
using namespace std::chrono_literals;

class CPrivateSystemBus
{
public:
    CPrivateSystemBus()
    {
        char pattern[] = "/tmp/velmar-power-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string socket = dir_ + "/bus";
        std::ofstream(dir_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><listen>unix:path="
            << socket
            << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        address_ = "unix:path=" + socket;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        const std::string config = "--config-file=" + dir_ + "/bus.conf";
        char* argv[] = {const_cast<char*>("/usr/bin/dbus-daemon"), const_cast<char*>(config.c_str()),
                        const_cast<char*>("--nofork"), nullptr};
        if (posix_spawn(&daemon_, argv[0], nullptr, nullptr, argv, environ) != 0)
            daemon_ = -1;
        for (int i = 0; i < 500 && daemon_ > 0 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        ready_ = daemon_ > 0 && std::filesystem::exists(socket) && ConnectAsLogind();
    }

    ~CPrivateSystemBus()
    {
        sd_bus_flush_close_unref(logind_);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    bool Ready() const { return ready_; }

    bool PrepareForSleep(bool sleeping)
    {
        return sd_bus_emit_signal(logind_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", "b", sleeping ? 1 : 0) >= 0 &&
               sd_bus_flush(logind_) >= 0;
    }

private:
    bool ConnectAsLogind()
    {
        if (sd_bus_new(&logind_) < 0)
            return false;
        sd_bus_set_address(logind_, address_.c_str());
        sd_bus_set_bus_client(logind_, 1);
        return sd_bus_start(logind_) >= 0 && sd_bus_request_name(logind_, "org.freedesktop.login1", 0) >= 0;
    }

    std::string dir_;
    std::string address_;
    pid_t daemon_ = -1;
    sd_bus* logind_ = nullptr;
    bool ready_ = false;
};

TEST(PowerNotifier, SleepAndWakeReachTheMessageSinksAsPowerMessages)
{
    CPrivateSystemBus bus;
    ASSERT_TRUE(bus.Ready());
    std::vector<std::uintptr_t> power;
    CMessageSink sink([&](SinkMessage m, std::uintptr_t p) {
        if (m == SinkMessage::PowerBroadcast)
            power.push_back(p);
    });
    CPowerNotifier notifier;
    ASSERT_TRUE(notifier.IsListening());
    // The subscription is in place once the bus has answered the match; send until it is heard.
    ASSERT_TRUE(test::PumpUntil([&] {
        if (power.empty())
            bus.PrepareForSleep(true);
        return !power.empty();
    }));
    ASSERT_TRUE(bus.PrepareForSleep(false));
    ASSERT_TRUE(test::PumpUntil([&] { return power.size() >= 2 && power.back() == PowerResumeAutomatic; }));
    EXPECT_EQ(power.front(), PowerSuspend);
}

TEST(PowerNotifier, WithoutASystemBusNothingIsReported)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-bus", 1);
    CPowerNotifier notifier;
    EXPECT_FALSE(notifier.IsListening());
}

}  // namespace
