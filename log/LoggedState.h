#pragma once
// The state of a state machine that logs each change by name and number, as
// "engine: state WaitMode (7) -> WaitUpdateMode (8)". It reads and compares as the machine's enum; assigning
// to it is the one place where the machine's state is set. Assigning the state it already has logs nothing.
#include "log/Log.h"

#include <functional>
#include <string>
#include <utility>

namespace vlog {

template <class State>
class CLoggedState
{
public:
    using NameOf = const char* (*)(State state);

    CLoggedState(const char* machine, NameOf name, State initial, Level level = Level::Debug)
        : m_state(initial), m_machine(machine), m_name(name), m_level(level)
    {
    }

    CLoggedState& operator=(State next)
    {
        const bool changed = next != m_state;
        if (changed)
            Log(m_level, "{}: state {} ({}) -> {} ({})", m_machine, m_name(m_state),
                static_cast<int>(m_state), m_name(next), static_cast<int>(next));
        m_state = next;
        if (changed && m_listener)
            m_listener(next);
        return *this;
    }

    // The machine's name in the log's lines ("engine VV-000001").
    void SetMachine(std::string machine) { m_machine = std::move(machine); }
    // Called after every change, with the new state.
    void Listen(std::function<void(State)> listener) { m_listener = std::move(listener); }

    operator State() const { return m_state; }

private:
    State m_state;
    std::string m_machine;
    std::function<void(State)> m_listener;
    NameOf m_name;
    Level m_level;
};

}  // namespace vlog
