#include "sim/ProgramOptions.h"

#include <cstdlib>

#include "sim/UsbIpServer.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>

namespace sim {

namespace {

constexpr int kMostInstruments = CUsbIpServer::kMaxInstruments;

std::optional<long long> Number(std::string_view text, long long low, long long high)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: an empty text, "12x" or "+5" fails, as does a value too
    // large for long long.
    if (ec != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Splits "N:rest" into the instrument number N and the rest; a value without such a prefix is for all (0).
std::pair<int, std::string> Target(const std::string& value)
{
    const auto colon = value.find(':');
    // No colon, or nothing before it, means there is no number to split off.
    if (colon == std::string::npos || colon == 0)
        return {0, value};
    const auto n = Number(std::string_view(value).substr(0, colon), 1, kMostInstruments);
    // A prefix that is not an instrument number belongs to the value. "refuse:IT.ReqErase:3" stays
    // whole for all instruments, while "2:refuse:IT.ReqErase:3" gives 2 and
    // "refuse:IT.ReqErase:3". The limit is the most the server allows, as the number actually
    // exported may not be known yet.
    if (!n)
        return {0, value};
    return {static_cast<int>(*n), value.substr(colon + 1)};
}

}  // namespace

std::string DefaultSerial(int index)
{
    char text[16];
    // The index counts from 0 and the serial from 1, so index 0 gives VV-000001. Six digits is a
    // minimum width; even a ten-digit int fits the buffer.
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

namespace {

using Apply = std::function<void(InstrumentConfig&)>;
// Reads one value of the option `name` into the options; false, with `error` set, when it is not one.
using ReadValue = std::function<bool(const std::string& name, const std::string& value)>;
// Reads the value of an option marked * (after its "N:" prefix) into the change it makes to an instrument.
using ReadSetting = std::function<std::optional<Apply>(const std::string& name, const std::string& value)>;

// The options of one parse, declared to CLI11 with what each does with its values.
class COptionTable
{
public:
    explicit COptionTable(std::string& error) : m_error(error)
    {
        m_app.set_help_flag();  // --help is an option of ours: it prints ProgramUsage() when all is read
        m_app.allow_extras();   // what is not an option is named in our own words
    }

    // An option without a value ("--flag=true" is CLI11's spelling of it; no other value is one).
    void Flag(const std::string& names, std::function<void()> set)
    {
        m_readers[m_app.add_flag(names)] = [this, set](const std::string& name, const std::string& value) {
            if (value != "true") {
                m_error = "unknown option: " + name + "=" + value;
                return false;
            }
            set();
            return true;
        };
    }
    // An option with a value, as often as it is given.
    void Value(const std::string& name, ReadValue read)
    {
        CLI::Option* option = m_app.add_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        m_readers[option] = std::move(read);
    }
    std::optional<long long> Number(const std::string& name, const std::string& text, long long low,
                                    long long high)
    {
        auto n = sim::Number(text, low, high);
        if (!n)
            m_error = name + ": not a number from " + std::to_string(low) + " to " + std::to_string(high) +
                      ": " + text;
        return n;
    }
    ReadSetting Field16(std::uint16_t InstrumentConfig::*field)
    {
        return [this, field](const std::string& name, const std::string& text) -> std::optional<Apply> {
            auto n = Number(name, text, 0, 65535);
            if (!n)
                return std::nullopt;
            return [field, v = static_cast<std::uint16_t>(*n)](InstrumentConfig& c) { c.*field = v; };
        };
    }
    ReadSetting Milliseconds(Duration InstrumentConfig::*field)
    {
        return [this, field](const std::string& name, const std::string& text) -> std::optional<Apply> {
            auto n = Number(name, text, 0, 600000);
            if (!n)
                return std::nullopt;
            return [field, v = std::chrono::milliseconds(*n)](InstrumentConfig& c) { c.*field = v; };
        };
    }

    // Parses the arguments and reads every value in command-line order, up to the first that is refused.
    bool Read(const std::vector<std::string>& args)
    {
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them from the back
        try {
            m_app.parse(reversed);
        } catch (const CLI::ArgumentMismatch&) {
            // CLI11 takes whatever follows an option as its value: only the last argument can lack one.
            m_error = args.back().substr(0, args.back().find('=')) + " needs a value";
            return false;
        } catch (const CLI::ParseError& e) {
            m_error = e.what();
            return false;
        }
        if (!m_app.remaining().empty()) {
            m_error = "unknown option: " + m_app.remaining().front();
            return false;
        }
        std::map<const CLI::Option*, std::size_t> taken;
        for (const CLI::Option* option : m_app.parse_order()) {
            const std::string& value = option->results().at(taken[option]++);
            if (!m_readers.at(option)(option->get_name(), value))
                return false;
        }
        return true;
    }

private:
    std::string& m_error;
    CLI::App m_app{"", "velmar-sim"};
    std::map<const CLI::Option*, ReadValue> m_readers;
};

// Every option, in the order of ProgramUsage(), with its ranges and texts.
void Declare(COptionTable& table, ProgramOptions& options, std::string& error)
{
    using Text = const std::string&;
    // An option marked *: for every instrument or, with an "N:" prefix, for the N-th.
    auto setting = [&](const std::string& name, ReadSetting read) {
        table.Value(name, [&options, read](Text option, Text value) {
            auto [target, rest] = Target(value);
            auto apply = read(option, rest);
            if (apply)
                options.settings.push_back({target, std::move(*apply)});
            return apply.has_value();
        });
    };
    table.Value("--port", [&](Text name, Text text) {
        auto n = table.Number(name, text, 0, 65535);
        if (n)
            options.port = static_cast<std::uint16_t>(*n);
        return n.has_value();
    });
    table.Value("--instruments", [&](Text name, Text text) {
        auto n = table.Number(name, text, 1, kMostInstruments);
        if (n)
            options.instruments = static_cast<int>(*n);
        return n.has_value();
    });
    setting("--os-version", table.Field16(&InstrumentConfig::osVersion));
    setting("--os-build", table.Field16(&InstrumentConfig::osBuild));
    setting("--update-version", table.Field16(&InstrumentConfig::updateVersion));
    setting("--update-build", table.Field16(&InstrumentConfig::updateBuild));
    setting("--timing", [&](Text, Text text) -> std::optional<Apply> {
        auto profile = ParseTimingProfile(text);
        if (!profile) {
            error = "unknown timing profile: " + text;
            return std::nullopt;
        }
        return [p = *profile](InstrumentConfig& c) { c.timing = p; };
    });
    setting("--reboot-delay-ms", table.Milliseconds(&InstrumentConfig::rebootDelay));
    setting("--reboot-delay-range-ms", [&](Text name, Text text) -> std::optional<Apply> {
        const auto dash = text.find('-');
        auto low =
            dash == std::string::npos ? std::nullopt : table.Number(name, text.substr(0, dash), 0, 600000);
        auto high = low ? table.Number(name, text.substr(dash + 1), *low, 600000) : std::nullopt;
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
    setting("--refuse-imports", [&](Text name, Text text) -> std::optional<Apply> {
        const auto slash = text.find('/');
        auto percent = table.Number(name, text.substr(0, slash), 0, 100);
        auto run = slash == std::string::npos ? std::optional<long long>(3)
                                              : table.Number(name, text.substr(slash + 1), 1, 100);
        if (!percent || !run)
            return std::nullopt;
        return [p = static_cast<int>(*percent), r = static_cast<int>(*run)](InstrumentConfig& c) {
            c.refuseImportPercent = p;
            c.refuseImportRun = r;
        };
    });
    setting("--busy-after-release-ms", table.Milliseconds(&InstrumentConfig::busyAfterRelease));
    setting("--refused-status", [&](Text name, Text text) -> std::optional<Apply> {
        auto n = table.Number(name, text, 1, 2);
        if (!n)
            return std::nullopt;
        return [v = static_cast<std::uint32_t>(*n)](InstrumentConfig& c) { c.refusedStatus = v; };
    });
    setting("--interrupt-ms", table.Milliseconds(&InstrumentConfig::interruptInterval));
    setting("--max-frame", [&](Text name, Text text) -> std::optional<Apply> {
        auto n = table.Number(name, text, 64, 1 << 20);
        if (!n)
            return std::nullopt;
        return [v = static_cast<std::uint32_t>(*n)](InstrumentConfig& c) { c.maxFrameSize = v; };
    });
    setting("--serial", [](Text, Text text) -> std::optional<Apply> {
        return [text](InstrumentConfig& c) { c.serial = text; };
    });
    setting("--fault", [&](Text, Text text) -> std::optional<Apply> {
        auto fault = ParseFault(text);
        if (!fault) {
            error = "not a fault: " + text;
            return std::nullopt;
        }
        return [f = *fault](InstrumentConfig& c) { c.faults.Add(f); };
    });
    table.Flag("--start-in-update", [&] {
        options.settings.push_back({0, [](InstrumentConfig& c) { c.startInUpdateFirmware = true; }});
    });
    table.Flag("--no-ui", [&] {
        options.settings.push_back({0, [](InstrumentConfig& c) { c.uiEnabled = false; }});
    });
    table.Value("--plug-after", [&](Text name, Text text) {
        auto [target, rest] = Target(text);
        auto n = table.Number(name, rest, 0, 600000);
        if (target == 0)
            error = name + ": give the instrument as N:MS: " + text;
        if (target == 0 || !n)
            return false;
        options.plugAfter[target - 1] = std::chrono::milliseconds(*n);
        return true;
    });
    table.Value("--twin-on-reboot", [&](Text name, Text text) {
        auto n = table.Number(name, text, 1, kMostInstruments);
        if (n)
            options.twinOnReboot.push_back(static_cast<int>(*n) - 1);
        return n.has_value();
    });
    table.Value("--replay", [&](Text, Text text) {
        options.replay = text;
        return true;
    });
    table.Value("--replay-speed", [&](Text name, Text text) {
        char* end = nullptr;
        const double speed = std::strtod(text.c_str(), &end);
        const bool ok = end != text.c_str() && *end == '\0' && speed > 0 && speed <= 1e6;
        if (ok)
            options.replaySpeed = speed;
        else
            error = name + ": not a speed above 0: " + text;
        return ok;
    });
    table.Value("--seed", [&](Text name, Text text) {
        auto n = table.Number(name, text, 0, 0xFFFFFFFFLL);
        if (n)
            options.seed = static_cast<std::uint32_t>(*n);
        return n.has_value();
    });
    table.Flag("-h,--help", [&] { options.help = true; });
}

}  // namespace

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error)
{
    ProgramOptions options;
    COptionTable table(error);
    Declare(table, options, error);
    if (!table.Read(args))
        return std::nullopt;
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
