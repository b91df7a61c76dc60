/*
 * Stamps each message with the time of day and writes it to stderr as one flushed line; the
 * verbose flag is only kept here, and Detail tests it before formatting.
 */
#include "tests/windows/standin/bridge/BridgeLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

namespace standin {

namespace {

std::atomic<bool> verbose{false};
std::mutex lineMutex;  // one whole line at a time from the bridge's threads

}  // namespace

void SetVerbose(bool on)
{
    verbose = on;
}

bool IsVerbose()
{
    return verbose;
}

void WriteLine(const std::string& text)
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // UTC: 3,723,004 ms past midnight prints as 01:02:03.004.
    const long long ms = now % 1000, s = (now / 1000) % 60, m = (now / 60000) % 60, h = (now / 3600000) % 24;
    std::lock_guard lock(lineMutex);
    std::fprintf(stderr, "%02lld:%02lld:%02lld.%03lld bridge: %s\n", h, m, s, ms, text.c_str());
    std::fflush(stderr);
}

}  // namespace standin
