#pragma once
// Drives the wxBase event loop of a test: pending events, timers and idle handling, on the test's thread.
#include <chrono>
#include <functional>

namespace test {

// Makes the test program's one event loop active. Call it once at start, before any thread is started.
void ActivateLoop();

// Runs the loop until `done` holds or `limit` passes; returns whether `done` held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs the loop for `span`: for letting queued events and short timers run out.
void PumpFor(std::chrono::milliseconds span);

}  // namespace test
