#pragma once
// Where the server thread's time goes: waiting for input, answering requests, running the instruments'
// timed work, sending; and how many turns of its loop that took. Logged when the server stops, so that a
// measurement can tell whether the simulator kept up.
#include <chrono>
#include <cstdint>
#include <string>

namespace sim {

class CTimeSplit
{
public:
    enum Part { Waiting, Requests, Timers, Sending, kParts };

    using Clock = std::chrono::steady_clock;

    // Ends the part that ran since the last mark and charges its time to `part`.
    void Mark(Part part);
    void Restart() { m_last = Clock::now(); }
    void Turn() { ++m_turns; }
    // "waiting 12.345 s, requests 0.812 s, timers 0.103 s, sending 0.644 s; 81234 turns"
    std::string Describe() const;

private:
    Clock::time_point m_last = Clock::now();
    Clock::duration m_spent[kParts]{};
    std::uint64_t m_turns = 0;
};

}  // namespace sim
