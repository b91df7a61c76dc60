#include "sim/ProgramOptions.h"

#include <cstdlib>

#include "sim/UsbIpServer.h"

#include <charconv>
#include <cstdio>

namespace sim {

namespace {

constexpr int kMostInstruments = CUsbIpServer::kMaxInstruments;

std::optional<long long> Number(std::string_view text, long long low, long long high)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Splits "N:rest" into the instrument number N and the rest; a value without such a prefix is for all (0).
std::pair<int, std::string> Target(const std::string& value)
{
    const auto colon = value.find(':');
    if (colon == std::string::npos || colon == 0)
        return {0, value};
    const auto n = Number(std::string_view(value).substr(0, colon), 1, kMostInstruments);
    if (!n)
        return {0, value};
    return {static_cast<int>(*n), value.substr(colon + 1)};
}

}  // namespace

std::string DefaultSerial(int index)
{
    char text[16];
    std::snprintf(text, sizeof text, "VV-%06d", index + 1);
    return text;
}

InstrumentConfig ProgramOptions::ConfigFor(int index) const
{
    InstrumentConfig config;
    config.timing = TimingProfile::HighSpeed();
    config.serial = DefaultSerial(index);
    config.seed = seed + static_cast<std::uint32_t>(index) * 7919u;
    for (const Setting& setting : settings)
        if (setting.target == 0 || setting.target == index + 1)
            setting.apply(config);
    return config;
}

std::string ProgramUsage()
{
    return "usage: velmar-sim [options]\n"
           "Exports simulated Velmar Varud instruments over USB/IP on 127.0.0.1; velmar-update finds them\n"
           "when VELMAR_USBIP_PORT names the port (VELMAR_USBIP_PORT=3240 velmar-update).\n"
           "  --port N              TCP port (default " +
           std::to_string(kDefaultUsbIpPort) +
           "; 0 picks a free one)\n"
           "  --instruments N       export N instruments (bus ids 1-1, 1-2, ...; serials VV-000001, "
           "VV-000002, ...)\n"
           "Options marked * set every instrument, or only the N-th when their value starts with \"N:\"\n"
           "(e.g. --fault 2:refuse:IT.ReqErase:3, --reboot-delay-ms 3:4000, --serial 2:VV-000001):\n"
           "  --os-version N      * OS version in hundredths (default 140 = v1.40)\n"
           "  --os-build N        * OS build (default 700)\n"
           "  --update-version N  * update firmware version (default 120)\n"
           "  --update-build N    * update firmware build (default 15)\n"
           "  --timing NAME       * instant, full, high (default) or realistic\n"
           "  --reboot-delay-ms N * time off the bus on a reboot (default 1000)\n"
           "  --reboot-delay-range-ms MIN-MAX\n"
           "                      * each reboot takes a time drawn from MIN to MAX ms\n"
           "  --refuse-imports P[/R]\n"
           "                      * refuse P percent of imports at random, status 1 or 2, at most R in a "
           "row\n"
           "                        (default 3)\n"
           "  --busy-after-release-ms N\n"
           "                      * the device stays busy N ms after an import of it ended\n"
           "  --refused-status N  * the status of a busy import: 2 (default) or 1, the only error status of\n"
           "                        older servers\n"
           "  --interrupt-ms N    * interval of interrupt records, 0 for none (default 1000)\n"
           "  --max-frame N       * largest frame in bytes (default 49152)\n"
           "  --serial TEXT       * serial number\n"
           "  --fault FAULT       * add a fault (repeatable), e.g. refuse:IT.ReqErase:3, "
           "silent:Ctrl.QryVersion:once,\n"
           "                        crc:IT.ReqXfrData:2, leave:erase:5, pull:IT.ReqXfrData:5, "
           "pull:control:3,\n"
           "                        bounce:Ctrl.QryVersion:2, bounce-after:300, no-update-mode,\n"
           "                        version-status-3, held-open[:MS], hung[:REQUEST],\n"
           "                        stall-descriptor:INDEX[:WHEN] (the serial number is index 3)\n"
           "  --start-in-update     start in the update firmware (every instrument)\n"
           "  --no-ui               the update firmware speaks no UI (every instrument)\n"
           "  --plug-after N:MS     instrument N comes onto the bus only MS milliseconds after the start\n"
           "  --twin-on-reboot N    another instrument with instrument N's serial number comes onto the bus\n"
           "                        when instrument N first leaves it to reboot\n"
           "  --replay FILE         play the instruments of a recording (.vvrec) instead: each answers as\n"
           "                        recorded and reports the first frame that differs\n"
           "  --replay-speed X      the recorded pace X times faster (default 1)\n"
           "  --seed N              seeds what is drawn at random (default 1)\n"
           "  --help                this text\n";
}

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error)
{
    ProgramOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        auto number = [&](const std::string& text, long long low,
                          long long high) -> std::optional<long long> {
            auto n = Number(text, low, high);
            if (!n)
                error = name + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) +
                        ": " + text;
            return n;
        };
        // An option for every instrument or, with an "N:" prefix, for the N-th.
        auto each = [&](auto make) -> bool {
            auto text = value();
            if (!text)
                return false;
            auto [target, rest] = Target(*text);
            auto apply = make(rest);
            if (!apply)
                return false;
            options.settings.push_back({target, std::move(*apply)});
            return true;
        };
        using Apply = std::optional<std::function<void(InstrumentConfig&)>>;
        auto field16 = [&](std::uint16_t InstrumentConfig::*field) {
            return [&, field](const std::string& text) -> Apply {
                auto n = number(text, 0, 65535);
                if (!n)
                    return std::nullopt;
                return [field, v = static_cast<std::uint16_t>(*n)](InstrumentConfig& c) { c.*field = v; };
            };
        };
        auto milliseconds = [&](Duration InstrumentConfig::*field) {
            return [&, field](const std::string& text) -> Apply {
                auto n = number(text, 0, 600000);
                if (!n)
                    return std::nullopt;
                return [field, v = std::chrono::milliseconds(*n)](InstrumentConfig& c) { c.*field = v; };
            };
        };
        bool ok = true;
        if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--start-in-update") {
            options.settings.push_back({0, [](InstrumentConfig& c) { c.startInUpdateFirmware = true; }});
        } else if (name == "--no-ui") {
            options.settings.push_back({0, [](InstrumentConfig& c) { c.uiEnabled = false; }});
        } else if (name == "--port") {
            auto text = value();
            auto n = text ? number(*text, 0, 65535) : std::nullopt;
            ok = n.has_value();
            if (ok)
                options.port = static_cast<std::uint16_t>(*n);
        } else if (name == "--instruments") {
            auto text = value();
            auto n = text ? number(*text, 1, kMostInstruments) : std::nullopt;
            ok = n.has_value();
            if (ok)
                options.instruments = static_cast<int>(*n);
        } else if (name == "--replay") {
            auto text = value();
            ok = text.has_value();
            if (ok)
                options.replay = *text;
        } else if (name == "--replay-speed") {
            auto text = value();
            ok = text.has_value();
            if (ok) {
                char* end = nullptr;
                const double speed = std::strtod(text->c_str(), &end);
                ok = end != text->c_str() && *end == '\0' && speed > 0 && speed <= 1e6;
                if (ok)
                    options.replaySpeed = speed;
                else
                    error = name + ": not a speed above 0: " + *text;
            }
        } else if (name == "--plug-after") {
            auto text = value();
            ok = text.has_value();
            if (ok) {
                auto [target, rest] = Target(*text);
                auto n = number(rest, 0, 600000);
                if (target == 0)
                    error = name + ": give the instrument as N:MS: " + *text;
                ok = target != 0 && n.has_value();
                if (ok)
                    options.plugAfter[target - 1] = std::chrono::milliseconds(*n);
            }
        } else if (name == "--twin-on-reboot") {
            auto text = value();
            auto n = text ? number(*text, 1, kMostInstruments) : std::nullopt;
            ok = n.has_value();
            if (ok)
                options.twinOnReboot.push_back(static_cast<int>(*n) - 1);
        } else if (name == "--os-version") {
            ok = each(field16(&InstrumentConfig::osVersion));
        } else if (name == "--os-build") {
            ok = each(field16(&InstrumentConfig::osBuild));
        } else if (name == "--update-version") {
            ok = each(field16(&InstrumentConfig::updateVersion));
        } else if (name == "--update-build") {
            ok = each(field16(&InstrumentConfig::updateBuild));
        } else if (name == "--reboot-delay-ms") {
            ok = each(milliseconds(&InstrumentConfig::rebootDelay));
        } else if (name == "--reboot-delay-range-ms") {
            ok = each([&](const std::string& text) -> Apply {
                const auto dash = text.find('-');
                auto low = dash == std::string::npos ? std::nullopt : number(text.substr(0, dash), 0, 600000);
                auto high = low ? number(text.substr(dash + 1), *low, 600000) : std::nullopt;
                if (!high && error.empty())
                    error = name + ": give the range as MIN-MAX: " + text;
                if (!high)
                    return std::nullopt;
                return [low = std::chrono::milliseconds(*low),
                        high = std::chrono::milliseconds(*high)](InstrumentConfig& c) {
                    c.rebootDelay = low;
                    c.rebootDelayMax = high;
                };
            });
        } else if (name == "--refused-status") {
            ok = each([&](const std::string& text) -> Apply {
                auto n = number(text, 1, 2);
                if (!n)
                    return std::nullopt;
                return [v = static_cast<std::uint32_t>(*n)](InstrumentConfig& c) { c.refusedStatus = v; };
            });
        } else if (name == "--refuse-imports") {
            ok = each([&](const std::string& text) -> Apply {
                const auto slash = text.find('/');
                auto percent = number(text.substr(0, slash), 0, 100);
                auto run = slash == std::string::npos ? std::optional<long long>(3)
                                                      : number(text.substr(slash + 1), 1, 100);
                if (!percent || !run)
                    return std::nullopt;
                return [p = static_cast<int>(*percent), r = static_cast<int>(*run)](InstrumentConfig& c) {
                    c.refuseImportPercent = p;
                    c.refuseImportRun = r;
                };
            });
        } else if (name == "--busy-after-release-ms") {
            ok = each(milliseconds(&InstrumentConfig::busyAfterRelease));
        } else if (name == "--seed") {
            auto text = value();
            auto n = text ? number(*text, 0, 0xFFFFFFFFLL) : std::nullopt;
            ok = n.has_value();
            if (ok)
                options.seed = static_cast<std::uint32_t>(*n);
        } else if (name == "--interrupt-ms") {
            ok = each(milliseconds(&InstrumentConfig::interruptInterval));
        } else if (name == "--max-frame") {
            ok = each([&](const std::string& text) -> Apply {
                auto n = number(text, 64, 1 << 20);
                if (!n)
                    return std::nullopt;
                return [v = static_cast<std::uint32_t>(*n)](InstrumentConfig& c) { c.maxFrameSize = v; };
            });
        } else if (name == "--serial") {
            ok = each([](const std::string& text) -> Apply {
                return [text](InstrumentConfig& c) { c.serial = text; };
            });
        } else if (name == "--timing") {
            ok = each([&](const std::string& text) -> Apply {
                auto profile = ParseTimingProfile(text);
                if (!profile) {
                    error = "unknown timing profile: " + text;
                    return std::nullopt;
                }
                return [p = *profile](InstrumentConfig& c) { c.timing = p; };
            });
        } else if (name == "--fault") {
            ok = each([&](const std::string& text) -> Apply {
                auto fault = ParseFault(text);
                if (!fault) {
                    error = "not a fault: " + text;
                    return std::nullopt;
                }
                return [f = *fault](InstrumentConfig& c) { c.faults.Add(f); };
            });
        } else {
            error = "unknown option: " + name;
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    for (const auto& setting : options.settings)
        if (setting.target > options.instruments) {
            error = "no instrument " + std::to_string(setting.target) + " (--instruments " +
                    std::to_string(options.instruments) + ")";
            return std::nullopt;
        }
    for (const auto& [index, delay] : options.plugAfter)
        if (index >= options.instruments) {
            error = "no instrument " + std::to_string(index + 1) + " to plug in later";
            return std::nullopt;
        }
    for (const int index : options.twinOnReboot)
        if (index >= options.instruments) {
            error = "no instrument " + std::to_string(index + 1) + " to give a twin";
            return std::nullopt;
        }
    if (options.instruments + static_cast<int>(options.twinOnReboot.size()) > kMostInstruments) {
        error = "at most " + std::to_string(kMostInstruments) + " instruments, twins included";
        return std::nullopt;
    }
    return options;
}

}  // namespace sim
