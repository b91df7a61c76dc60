#pragma once
// Handlers that stand for the port and the window in the factory's chain and note what reaches them.
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <wx/event.h>

#include "usb/Event.h"

namespace test {

struct SeenEvent
{
    std::string what;  // "OPENED", "READ", ..., "ARRIVED", "REMOVED", "MANAGER_ERROR"
    std::uint8_t index = 255;
    Ondel::USB::UsbResult result;
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    void* context = nullptr;
    std::int32_t writeId = -1;
    std::string text;
    bool onMainThread = false;
};

// One log for both handlers, so that the order across them shows.
class CEventLog
{
public:
    void Add(SeenEvent e) { events.push_back(std::move(e)); }
    int Count(const std::string& what) const
    {
        int n = 0;
        for (const SeenEvent& e : events)
            n += e.what == what;
        return n;
    }
    const SeenEvent* Last(const std::string& what) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->what == what)
                return &*it;
        return nullptr;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const SeenEvent& e : events)
            names.push_back(e.what);
        return names;
    }
    std::vector<SeenEvent> events;
};

// Takes the events of the given types into the log, under the names given; lets the others pass.
class CEventRecorder : public wxEvtHandler
{
public:
    using Types = std::initializer_list<std::pair<wxEventType, const char*>>;
    CEventRecorder(CEventLog& log, Types types);

private:
    CEventLog& m_log;
};

// The port's part: takes the six stream events; lets the factory's events pass.
class CPortRecorder : public CEventRecorder
{
public:
    explicit CPortRecorder(CEventLog& log);
};

// The window's part: the end of the chain; notes the factory's events.
class CWindowRecorder : public CEventRecorder
{
public:
    explicit CWindowRecorder(CEventLog& log);
};

}  // namespace test
