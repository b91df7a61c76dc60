#pragma once
// What the benchmarks that drive the USB layer set up in main: wxWidgets' base library with its log on
// stderr and one event loop, active before the USB layer's threads start and alive after they end (they
// wake the active loop when they queue an event); and their counts from the environment.
#include <cstdlib>
#include <optional>

#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

namespace bench {

class CBenchLoop
{
public:
    CBenchLoop()
    {
        if (!m_wx.IsOk())
            return;
        delete wxLog::SetActiveTarget(new wxLogStderr);
        m_loop.emplace();
        wxEventLoopBase::SetActive(&*m_loop);
    }
    ~CBenchLoop()
    {
        if (m_loop)
            wxEventLoopBase::SetActive(nullptr);
    }
    CBenchLoop(const CBenchLoop&) = delete;
    CBenchLoop& operator=(const CBenchLoop&) = delete;

    // False where wxWidgets could not start: the benchmark ends at once.
    bool IsOk() const { return m_loop.has_value(); }

private:
    wxInitializer m_wx;
    std::optional<wxEventLoop> m_loop;
};

// The positive whole number in the environment variable `name`, or `fallback` where it is unset or not one.
inline int CountFromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

}  // namespace bench
