#pragma once
// velmar-sim as a process of its own for the benchmarks, so that the benchmark's CPU time is the tool's
// alone: a free loopback port for it, its start with the given options, and its stop by process id.
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// A free loopback port (the kernel's pick, released again for velmar-sim to take).
std::uint16_t FreeLoopbackPort();

// Starts `program` (velmar-sim) with `options` after its name; its output goes to `logPath`, or nowhere when
// empty. It ends with the benchmark if the benchmark ends first.
pid_t StartSimulator(const std::string& program, const std::vector<std::string>& options,
                     const std::string& logPath = {});

// Stops it by its pid (SIGTERM) and waits for it; returns the CPU seconds it used.
double StopSimulator(pid_t pid);

}  // namespace bench
