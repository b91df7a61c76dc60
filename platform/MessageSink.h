#pragma once
// A message sink served on the GUI thread: any thread may post a message to it, and its procedure runs
// later on the thread that runs the wx event loop. Device changes and power events are broadcast to every
// sink that exists. A sink drops what is still queued when it is destroyed.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum class SinkMessage {
    DeviceChange,    // a device interface came or went
    PowerBroadcast,  // parameter: a PowerEvent
    RearmRead,       // parameter: the slot whose bulk read is to be renewed
    Identified,      // identification results are ready to be taken
    Opened,          // results of opens are ready to be taken
};

enum PowerEvent : std::uintptr_t {
    PowerSuspend = 4,           // the machine is about to sleep
    PowerResumeAutomatic = 18,  // the machine woke up
};

class CMessageSink
{
public:
    using Procedure = std::function<void(SinkMessage message, std::uintptr_t parameter)>;

    explicit CMessageSink(Procedure procedure);
    ~CMessageSink();
    CMessageSink(const CMessageSink&) = delete;
    CMessageSink& operator=(const CMessageSink&) = delete;

    // Any thread. False when the message cannot be queued.
    bool Post(SinkMessage message, std::uintptr_t parameter);
    // Posts to every sink; any thread.
    static void Broadcast(SinkMessage message, std::uintptr_t parameter);
    // Runs now, on the GUI thread, what is queued for the sinks, for a caller that waits outside the event
    // loop (it also runs the application's other pending events).
    static void DispatchQueued();

private:
    class CHandler;
    std::unique_ptr<CHandler> m_handler;
    Procedure m_procedure;
};

}  // namespace platform
