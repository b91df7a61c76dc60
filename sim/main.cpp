// velmar-sim: exports a simulated Velmar Varud over USB/IP on 127.0.0.1 and logs what it receives and shows.
#include "sim/ProgramOptions.h"
#include "sim/UsbIpServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void PrintLine(const std::string& line) {
  static const auto start = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[%9.3f] %s\n", seconds, line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = sim::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "velmar-sim: %s\n%s", error.c_str(), sim::ProgramUsage().c_str());
    return 2;
  }
  if (options->help) {
    std::printf("%s", sim::ProgramUsage().c_str());
    return 0;
  }

  // Ctrl-C and SIGTERM are taken by sigwait below; the server's thread inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  sim::CUsbIpServer server(options->port);
  server.SetLogSink(PrintLine);
  // Each instrument has its own serial number: the first one's, counted up.
  for (int i = 0; i < options->instruments; ++i) {
    sim::InstrumentConfig config = options->config;
    config.serial = sim::NthSerial(config.serial, i);
    server.AddInstrument(config);
  }
  if (!server.Start()) {
    std::fprintf(stderr, "velmar-sim: %s\n", server.Error().c_str());
    return 1;
  }
  for (const auto& fault : options->config.faults.All()) PrintLine("fault: " + sim::DescribeFault(fault));
  PrintLine("timing: " + options->config.timing.name);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  PrintLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
  server.Stop();
  return 0;
}
