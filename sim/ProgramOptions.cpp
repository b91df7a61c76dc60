#include "sim/ProgramOptions.h"

#include <charconv>

namespace sim {

namespace {

std::optional<long long> Number(const std::string& text, long long low, long long high) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

std::string ProgramUsage() {
  return "usage: velmar-sim [options]\n"
         "Exports a simulated Velmar Varud over USB/IP on 127.0.0.1.\n"
         "  --port N              TCP port (default " +
         std::to_string(kDefaultUsbIpPort) +
         "; 0 picks a free one)\n"
         "  --os-version N        OS version in hundredths (default 140 = v1.40)\n"
         "  --os-build N          OS build (default 700)\n"
         "  --update-version N    update firmware version (default 120)\n"
         "  --update-build N      update firmware build (default 15)\n"
         "  --timing NAME         instant, full, high (default) or realistic\n"
         "  --reboot-delay-ms N   time off the bus on a reboot (default 1000)\n"
         "  --interrupt-ms N      interval of interrupt records, 0 for none (default 1000)\n"
         "  --max-frame N         largest frame in bytes (default 49152)\n"
         "  --serial TEXT         serial number\n"
         "  --start-in-update     start in the update firmware\n"
         "  --no-ui               the update firmware speaks no UI\n"
         "  --fault FAULT         add a fault (repeatable), e.g. refuse:IT.ReqErase:3, silent:Ctrl.QryVersion:once,\n"
         "                        crc:IT.ReqXfrData:2, leave:erase:5, no-update-mode, version-status-3, held-open\n"
         "  --instruments N       export N instruments (bus ids 1-1, 1-2, ...)\n"
         "  --help                this text\n";
}

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error) {
  ProgramOptions options;
  options.config.timing = TimingProfile::HighSpeed();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };
    auto number = [&](long long low, long long high) -> std::optional<long long> {
      auto text = value();
      if (!text) return std::nullopt;
      auto n = Number(*text, low, high);
      if (!n) error = name + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) + ": " + *text;
      return n;
    };
    std::optional<long long> n;
    if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name == "--start-in-update") {
      options.config.startInUpdateFirmware = true;
    } else if (name == "--no-ui") {
      options.config.uiEnabled = false;
    } else if (name == "--port") {
      if (!(n = number(0, 65535))) return std::nullopt;
      options.port = static_cast<std::uint16_t>(*n);
    } else if (name == "--os-version") {
      if (!(n = number(0, 65535))) return std::nullopt;
      options.config.osVersion = static_cast<std::uint16_t>(*n);
    } else if (name == "--os-build") {
      if (!(n = number(0, 65535))) return std::nullopt;
      options.config.osBuild = static_cast<std::uint16_t>(*n);
    } else if (name == "--update-version") {
      if (!(n = number(0, 65535))) return std::nullopt;
      options.config.updateVersion = static_cast<std::uint16_t>(*n);
    } else if (name == "--update-build") {
      if (!(n = number(0, 65535))) return std::nullopt;
      options.config.updateBuild = static_cast<std::uint16_t>(*n);
    } else if (name == "--reboot-delay-ms") {
      if (!(n = number(0, 600000))) return std::nullopt;
      options.config.rebootDelay = std::chrono::milliseconds(*n);
    } else if (name == "--interrupt-ms") {
      if (!(n = number(0, 600000))) return std::nullopt;
      options.config.interruptInterval = std::chrono::milliseconds(*n);
    } else if (name == "--max-frame") {
      if (!(n = number(64, 1 << 20))) return std::nullopt;
      options.config.maxFrameSize = static_cast<std::uint32_t>(*n);
    } else if (name == "--instruments") {
      if (!(n = number(1, 16))) return std::nullopt;
      options.instruments = static_cast<int>(*n);
    } else if (name == "--serial") {
      auto text = value();
      if (!text) return std::nullopt;
      options.config.serial = *text;
    } else if (name == "--timing") {
      auto text = value();
      if (!text) return std::nullopt;
      auto profile = ParseTimingProfile(*text);
      if (!profile) {
        error = "unknown timing profile: " + *text;
        return std::nullopt;
      }
      options.config.timing = *profile;
    } else if (name == "--fault") {
      auto text = value();
      if (!text) return std::nullopt;
      if (!options.config.faults.Add(*text)) {
        error = "not a fault: " + *text;
        return std::nullopt;
      }
    } else {
      error = "unknown option: " + name;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace sim
