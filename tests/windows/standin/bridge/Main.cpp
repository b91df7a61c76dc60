// velmar-standin-bridge: serves the stand-in USB driver's units with the instruments of the virtual bus
// (a simulator exporting them over USB/IP on 127.0.0.1), so that programs reach those instruments through
// a kernel driver, as they reach real ones through the maker's driver.
//
// usage: velmar-standin-bridge --port N [--for SECONDS] [--verbose]
// Prints "bridge ready" once the driver's control device is open and the instruments present have been
// told; stops on Ctrl-C, when its standard input ends, or after SECONDS.
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "log/Log.h"
#include "platform/StateFolder.h"
#include "platform/usb/UsbBus.h"
#include "platform/win32/Win32Error.h"
#include "tests/windows/standin/bridge/BridgeLog.h"
#include "tests/windows/standin/bridge/DriverChannel.h"
#include "tests/windows/standin/bridge/PresenceWatch.h"
#include "tests/windows/standin/bridge/RequestServer.h"
#include "tests/windows/standin/bridge/UnitTable.h"

namespace {

using namespace standin;

// The driver's control device appears with the driver; a bridge started with it waits that long for it.
constexpr int kOpenAttempts = 50;
constexpr DWORD kOpenRetryMs = 100;

struct Options
{
    std::uint16_t port = 0;
    DWORD forMs = INFINITE;
    bool verbose = false;
};

std::optional<unsigned long> Number(const char* text, unsigned long largest)
{
    unsigned long value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || at != end || value == 0 || value > largest)
        return std::nullopt;
    return value;
}

std::optional<Options> Parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--port" && hasValue) {
            const auto port = Number(argv[++i], 65535);
            if (!port)
                return std::nullopt;
            options.port = static_cast<std::uint16_t>(*port);
        } else if (argument == "--for" && hasValue) {
            const auto seconds = Number(argv[++i], 86400);
            if (!seconds)
                return std::nullopt;
            options.forMs = static_cast<DWORD>(*seconds * 1000);
        } else {
            return std::nullopt;
        }
    }
    if (options.port == 0)
        return std::nullopt;
    return options;
}

HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleSignal(DWORD signal)
{
    Say("console signal {}: stopping", signal);
    SetEvent(stopEvent);
    return TRUE;
}

// Stops the bridge when its standard input ends (its starter closed it, or went away).
void WatchInput()
{
    std::thread([] {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {}
        Say("standard input ended: stopping");
        SetEvent(stopEvent);
    }).detach();
}

bool OpenChannel(CDriverChannel& channel)
{
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if ((error = channel.Open()) == ERROR_SUCCESS)
            return true;
        if (WaitForSingleObject(stopEvent, kOpenRetryMs) != WAIT_TIMEOUT)
            break;
    }
    Say("the driver's control device {}: {}", STANDIN_CONTROL_PATH,
        platform::win32::DescribeFailure("CreateFileA", error));
    return false;
}

int Run(const Options& options)
{
    CDriverChannel channel;
    std::uint32_t units = 0;
    if (!OpenChannel(channel) || !channel.Units(units))
        return 1;
    Say("the driver has {} units; the virtual bus is at 127.0.0.1:{}", units, options.port);

    platform::usb::CUsbBus bus;
    bus.AddVirtualBus(options.port);  // reports the instruments present before it returns
    CUnitTable table(units);
    CPresenceWatch watch(channel, table);
    CRequestServer server(channel, table);
    server.Start(stopEvent);
    watch.Scan();
    std::printf("bridge ready\n");
    std::fflush(stdout);
    watch.Start(stopEvent);

    if (WaitForSingleObject(stopEvent, options.forMs) == WAIT_TIMEOUT)
        Say("{} s are up: stopping", options.forMs / 1000);
    SetEvent(stopEvent);
    watch.Join();
    server.Join();
    watch.WithdrawAll();
    channel.Close();
    Say("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: velmar-standin-bridge --port N [--for SECONDS] [--verbose]\n");
        return 2;
    }
    SetVerbose(options->verbose);
    // The platform layer's own log (the virtual bus's devices, its failures) goes to a file of its own.
    vlog::Start(platform::RunLogFolder(), "velmar-standin-bridge", options->verbose);
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent)
        return 1;
    SetConsoleCtrlHandler(OnConsoleSignal, TRUE);
    WatchInput();
    return Run(*options);
}
