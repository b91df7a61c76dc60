// The command line's parts without an instrument: the parser, the Ctrl-C rule, the progress line's redraw
// rate, the history file and the image's declared size.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/CommandLine.h"
#include "cli/ConsoleProgress.h"
#include "cli/FleetProgress.h"
#include "cli/FleetTable.h"
#include "cli/InterruptPolicy.h"
#include "cli/ListCommand.h"
#include "cli/Printable.h"
#include "history/HistoryFile.h"
#include "resources/Embedded.h"
#include "update/OsImage.h"

namespace {

using namespace std::chrono_literals;

// The parser expects an argv, so the program's name goes in as element 0 and the cases list only
// what a user types after it. The vector is taken by value, so the insert changes a local copy.
ParseResult Parse(std::vector<const char*> args)
{
    args.insert(args.begin(), "velmar-update");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, CommandsAndOptions)
{
    EXPECT_EQ(Parse({}).options.command, Command::Window);
    // exitNow is an optional: empty means the line was parsed and the command may run, a value is
    // the exit code to end with at once.
    EXPECT_FALSE(Parse({}).exitNow);

    const ParseResult update = Parse({"update", "--serial", "VV-7", "--image", "os.bin", "--yes", "--json"});
    EXPECT_FALSE(update.exitNow);
    EXPECT_EQ(update.options.command, Command::Update);
    EXPECT_EQ(update.options.serials, std::vector<std::string>{"VV-7"});
    EXPECT_FALSE(IsFleetUpdate(update.options));
    EXPECT_EQ(update.options.image, "os.bin");
    EXPECT_TRUE(update.options.yes);
    EXPECT_TRUE(update.options.json);

    const ParseResult info = Parse({"image-info", "x.bin"});
    EXPECT_EQ(info.options.command, Command::ImageInfo);
    EXPECT_EQ(info.options.image, "x.bin");
    // The flag is taken after the command in its long form and before it in its short form.
    EXPECT_TRUE(Parse({"list", "--verbose"}).options.verbose);
    EXPECT_TRUE(Parse({"-v", "history"}).options.verbose);
    EXPECT_EQ(Parse({"history"}).options.command, Command::History);
}

// One --serial or none is the single update; --all or several --serial are a fleet; --all excludes --serial.
TEST(CommandLine, FleetSelection)
{
    struct Case
    {
        std::vector<const char*> args;
        int exitNow;  // -1: parsed
        bool all;
        std::vector<std::string> serials;
        bool fleet;
    };
    // A clash of --all and --serial is refused in both orders, so the check cannot depend on which
    // came first. In the last row "B" has no --serial before it and is refused, not taken as a
    // second serial number. For rows that exit, the last three columns are never compared.
    const Case cases[] = {
        {{"update"}, -1, false, {}, false},
        {{"update", "--serial", "A"}, -1, false, {"A"}, false},
        {{"update", "--all", "--yes"}, -1, true, {}, true},
        {{"update", "--serial", "A", "--serial", "B"}, -1, false, {"A", "B"}, true},
        {{"update", "--all", "--serial", "A"}, 2, false, {}, false},
        {{"update", "--serial", "A", "--all"}, 2, false, {}, false},
        {{"update", "--serial", "A", "B"}, 2, false, {}, false},
    };
    for (const Case& c : cases) {
        const ParseResult r = Parse(c.args);
        // The optional is flattened to an int, with -1 for empty, so that one comparison covers
        // both parsed and refused lines.
        EXPECT_EQ(r.exitNow ? *r.exitNow : -1, c.exitNow) << c.args.back();
        if (r.exitNow)
            continue;
        EXPECT_EQ(r.options.all, c.all) << c.args.back();
        EXPECT_EQ(r.options.serials, c.serials) << c.args.back();
        EXPECT_EQ(IsFleetUpdate(r.options), c.fleet) << c.args.back();
    }
}

TEST(CommandLine, UsageErrorsEndWithTwoAndHelpWithZero)
{
    // In order: an unknown command, an option without its value, an option the command does not
    // take, an option with no command, an unknown option. No arguments at all open the window, but
    // --json alone is an error.
    for (const auto& args : std::vector<std::vector<const char*>>{
             {"bogus"}, {"update", "--serial"}, {"list", "--image", "x"}, {"--json"}, {"update", "--nope"}}) {
        // An empty optional is unequal to 2, so a line that was wrongly accepted fails here as
        // well.
        EXPECT_EQ(Parse(args).exitNow, 2) << args.back();
    }
    EXPECT_EQ(Parse({"--help"}).exitNow, 0);
    EXPECT_EQ(Parse({"update", "--help"}).exitNow, 0);
    EXPECT_EQ(Parse({"--version"}).exitNow, 0);
}

TEST(InterruptPolicy, SecondPressWithinFiveSecondsStops)
{
    using Action = CInterruptPolicy::Action;
    // The policy is told the time of each press, so the test needs no sleeping. The start lies 100
    // s past the clock's zero.
    const auto t0 = CInterruptPolicy::Clock::time_point{} + 100s;
    CInterruptPolicy policy;
    EXPECT_EQ(policy.OnInterrupt(t0), Action::Warn);
    EXPECT_EQ(policy.OnInterrupt(t0 + 4900ms), Action::Stop);

    CInterruptPolicy late;
    EXPECT_EQ(late.OnInterrupt(t0), Action::Warn);
    EXPECT_EQ(late.OnInterrupt(t0 + 6s), Action::Warn);  // a new first press
    // The press at 6 s came too late to stop and opened a new window. This one is 2 s after that
    // press, so it stops, although it is 8 s after the very first.
    EXPECT_EQ(late.OnInterrupt(t0 + 8s), Action::Stop);
    // A terminate request needs no warning first: it stops even on a policy that has seen no
    // press.
    EXPECT_EQ(CInterruptPolicy().OnTerminate(), Action::Stop);
}

TEST(ConsoleProgress, TheTerminalLineRedrawsAtMostTenTimesASecond)
{
    CConsoleProgress progress(CConsoleProgress::Form::Terminal, 12u << 20);
    progress.Message("Sending update...");
    const auto t0 = CConsoleProgress::Clock::now();
    // One step a millisecond: the first and the last are drawn.
    for (int percent = 0; percent <= 100; ++percent)
        progress.Progress(percent, t0 + std::chrono::milliseconds(percent));
    // The 101 reports span only 100 ms, from t0 to t0 + 100 ms, so those between the first and the
    // last are dropped.
    EXPECT_EQ(progress.Redraws(), 2);

    // Spread over two seconds: at most one every 100 ms, and the last.
    progress.Message("Freeing space for update...");
    // Reports come 20 ms apart and start 900 ms after the last one above, so the earlier drawing
    // cannot hold back the first of these.
    for (int percent = 0; percent <= 100; ++percent)
        progress.Progress(percent, t0 + 1s + std::chrono::milliseconds(percent * 20));
    // The count runs on across messages, hence the 2 taken off. Drawings at 0, 100, ... 2000 ms
    // make 2000 / 100 + 1 = 21 at most.
    EXPECT_LE(progress.Redraws() - 2, 2000 / 100 + 1);
    // The lower bound catches a limiter that holds back too much; the upper one alone would pass
    // with no drawing at all.
    EXPECT_GE(progress.Redraws() - 2, 15);
    progress.Result({});
}

// The terminal block: a line per instrument and a total, redrawn at most every 100 ms however many report.
TEST(FleetProgress, OneLinePerInstrumentAndATotalRedrawnAtMostTenTimesASecond)
{
    // The first string of each entry is the name by which the later calls address that
    // instrument's line.
    CFleetProgress progress(
        CFleetProgress::Form::Terminal, 12u << 20,
        {{"VV-000001", "VV-000001", "usbip:a/1-1"}, {"VV-000002", "VV-000002", "usbip:a/1-2"}});
    const auto t0 = CFleetProgress::Clock::now() + 1s;
    // All five reports carry the same instant, so the lines checked below must hold the newest
    // state even where the rate limit kept a report from being drawn.
    progress.Message("VV-000001", "Freeing space for update...", t0);
    progress.Progress("VV-000001", 100, t0);
    progress.Message("VV-000001", "Sending update...", t0);
    progress.Progress("VV-000001", 50, t0);
    progress.Message("VV-000002", "Rebooting to update mode...", t0);
    progress.Close();
    const std::vector<std::string> lines = progress.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(lines[0].rfind("VV-000001  Sending update...", 0), 0u) << lines[0];
    // The bar has 24 cells, and 50 percent fills 12. It shows the current step alone, not the
    // whole course.
    EXPECT_NE(lines[0].find("[############------------]  50%"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("VV-000002  Rebooting to update mode...", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("[------------------------]"), std::string::npos) << lines[1];
    // The first has erased and sent half: three quarters of its course; the second none.
    EXPECT_EQ(lines[2].rfind("Total      0 of 2 ended", 0), 0u) << lines[2];
    // Erasing and sending weigh half each: 50 + 25 = 75 for the first, 0 for the second. The mean,
    // 37.5, is shown without its fraction.
    EXPECT_NE(lines[2].find(" 37%"), std::string::npos) << lines[2];

    // Both report every millisecond for two seconds: at most one drawing per 100 ms.
    const int before = progress.Redraws();
    // Even milliseconds report for the second instrument and odd ones for the first, while ms / 20
    // climbs from 0 to 99.
    for (int ms = 0; ms < 2000; ++ms) {
        progress.Progress(ms % 2 ? "VV-000001" : "VV-000002", ms / 20,
                          t0 + 1s + std::chrono::milliseconds(ms));
        // Tick comes with the same time as the report, so the bounds below cover drawings from
        // both calls together.
        progress.Tick(t0 + 1s + std::chrono::milliseconds(ms));
    }
    EXPECT_LE(progress.Redraws() - before, 2000 / 100 + 1);
    EXPECT_GE(progress.Redraws() - before, 15);
    progress.Message("VV-000001", "Update completed successfully.", t0 + 4s);
    progress.Ended("VV-000001", true, t0 + 4s);
    progress.Ended("VV-000002", false, t0 + 4s);
    progress.Close();
    // The last percentage reported was 1999 / 20 = 99; the successful end is what fills the bar.
    EXPECT_NE(progress.Lines()[0].find("[########################] 100%"), std::string::npos);
    EXPECT_EQ(progress.Lines()[2].rfind("Total      2 of 2 ended", 0), 0u);
    // A failed instrument counts as ended and as its full share, so the total reaches 100%
    // although the second one stopped short.
    EXPECT_NE(progress.Lines()[2].find("100%"), std::string::npos);
}

// On a narrow terminal no line of the block wraps (a wrapped line would push the redraw down), however long
// its texts; a name or text from outside is drawn printable.
TEST(FleetProgress, NoLineIsWiderThanTheTerminal)
{
    // The second name carries an escape sequence that would clear a terminal's screen if it were
    // written raw.
    CFleetProgress progress(CFleetProgress::Form::Terminal, 12u << 20,
                            {{"VV-000001", "VV-000001", "usbip:a/1-1"}, {"VV\x1b[2J01", "", "usbip:a/1-2"}});
    progress.SetColumns(40);
    const auto t0 = CFleetProgress::Clock::now() + 1s;
    progress.Message("VV-000001", "ERROR: Update seems to have failed. Velmar Varud has version 1, build 2",
                     t0);
    progress.Progress("VV-000001", 50, t0);
    // Reports use the raw name as the key; only the drawn text has its control characters
    // replaced.
    progress.Message("VV\x1b[2J01", "Sending update...", t0);
    for (const std::string& line : progress.Lines()) {
        // The limit is 39 of 40 columns, which leaves the last one free. Bytes equal columns here
        // because the drawn text is ASCII.
        EXPECT_LE(line.size(), 39u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_EQ(progress.Lines()[1].rfind("VV?[2J01", 0), 0u) << progress.Lines()[1];
}

// Texts from outside reach the terminal printable: control characters (C0, DEL, C1) and broken UTF-8
// become '?', everything else stays.
TEST(Printable, ControlsAndBrokenUtf8BecomeQuestionMarks)
{
    struct Case
    {
        std::string in, out;
    };
    // Some literals are split because a hex escape swallows every hex digit after it: "\x07b"
    // would be one escape, not a bell and a "b". A C1 control is two bytes in UTF-8 but one
    // character, so it gives one '?', while the two stray bytes ff fe give one each.
    const Case cases[] = {
        {"VV-000001", "VV-000001"},
        {"usbip:127.0.0.1:3240/1-1", "usbip:127.0.0.1:3240/1-1"},
        {"a\x1b]0;title\x07"
         "b",
         "a?]0;title?b"},
        {"line\nbreak\r\t", "line?break??"},
        {"del\x7f", "del?"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 ?31m"},
        {"broken \xc3", "broken ?"},
        {"\xff\xfe", "??"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x9c\x93",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x9c\x93"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printable(c.in), c.out) << c.in;
    InstrumentInfo odd;
    odd.location = "usbip:127.0.0.1:3240/\x1b[2J1-1";
    odd.serial = "VV\x1b[31m";
    // Both the location and the serial number carry an escape character, so the check fails if
    // either is passed through raw.
    EXPECT_EQ(DescribeInstrument(odd).find('\x1b'), std::string::npos) << DescribeInstrument(odd);
}

TEST(FleetTable, ARowPerInstrumentAndTheTextOfAFailure)
{
    const std::string table =
        FleetTable({{"VV-000001", "v1.40", "v1.50", "updated", 12.34, "Update completed successfully."},
                    {"VV-000002", "update firmware v1.20", "v1.50", "failed", 3.0,
                     "ERROR: Timeout: No reply from synth"}});
    // The widest "from -> to" text sets that column's width for the header and both rows. Times
    // have one decimal and line up on the right. Only the failed row is followed by its text; the
    // success message is left out.
    EXPECT_EQ(table,
              "serial     from -> to                      result     time\n"
              "VV-000001  v1.40 -> v1.50                  updated  12.3 s\n"
              "VV-000002  update firmware v1.20 -> v1.50  failed    3.0 s\n"
              "  ERROR: Timeout: No reply from synth\n");
}

class History : public testing::Test
{
protected:
    void SetUp() override
    {
        m_folder =
            std::filesystem::temp_directory_path() / ("velmar-history-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        m_path = (m_folder / "velmar-update" / "history.jsonl").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    static HistoryRecord Record(const std::string& serial)
    {
        HistoryRecord r;
        // Times are seconds since the epoch: 0 is 1970-01-01T00:00:00Z and 61 is 00:01:01, which
        // the reading test compares.
        r.start = UtcTimestamp(0);
        r.end = UtcTimestamp(61);
        r.serial = serial;
        r.location = "usbip:127.0.0.1:3240/1-1/2";
        r.versionBefore = "v1.40";
        r.versionAfter = "v1.50";
        r.imageVersion = "v1.50";
        r.imageBuild = 720;
        r.imageSource = "embedded";
        r.imageSha256 = std::string(64, 'a');
        r.result = "done";
        r.text = "Update completed successfully.";
        r.durationSeconds = 61;
        return r;
    }

    std::filesystem::path m_folder;
    std::string m_path;
};

TEST_F(History, AppendsWholeLinesAndSkipsTornOnes)
{
    std::string error;
    ASSERT_TRUE(AppendHistory(m_path, Record("VV-1"), error)) << error;
    {
        std::ofstream torn(m_path, std::ios::app);
        torn << "{\"start\": \"1970-01-01T00:00:00Z\", \"en";  // a crash in the middle of a line
    }
    // The next line starts after the torn one: that line is lost, not this record.
    std::ofstream(m_path, std::ios::app) << "\n";
    ASSERT_TRUE(AppendHistory(m_path, Record("VV-2"), error)) << error;
    std::ofstream(m_path, std::ios::app) << "[1, 2]\n";

    const HistoryContents contents = ReadHistory(m_path);
    ASSERT_EQ(contents.records.size(), 2u);
    EXPECT_EQ(contents.records[0].serial, "VV-1");
    EXPECT_EQ(contents.records[1].serial, "VV-2");
    EXPECT_EQ(contents.records[1].start, "1970-01-01T00:00:00Z");
    EXPECT_EQ(contents.records[1].end, "1970-01-01T00:01:01Z");
    EXPECT_EQ(contents.warnings.size(), 2u);
    EXPECT_TRUE(ReadHistory((m_folder / "none.jsonl").string()).records.empty());
}

TEST_F(History, AnUnwritableHistorySaysWhy)
{
    std::filesystem::create_directories(m_path);  // a folder where the file should be
    std::string error;
    EXPECT_FALSE(AppendHistory(m_path, Record("VV-1"), error));
    EXPECT_NE(error.find(m_path), std::string::npos);
    EXPECT_FALSE(AppendHistory("", Record("VV-1"), error));
}

TEST(OsImage, TheEmbeddedImageIsAsLongAsItsRegionTableSays)
{
    const auto image = resources::OsImage();
    // The size computed from the image's own contents must equal the embedded length, so a cut or
    // padded image fails here.
    EXPECT_EQ(DeclaredImageSize(image.data(), uint32_t(image.size())), uint32_t(image.size()));
    COsImage embedded;
    // With an empty argument Load takes the embedded image. The assert stops the test on failure,
    // since the checks below need a loaded image.
    ASSERT_TRUE(embedded.Load({})) << embedded.Error();
    EXPECT_EQ(embedded.Source(), "embedded");
    EXPECT_EQ(embedded.Version(), 150);
    // A SHA-256 is 32 bytes, so 64 hex digits.
    EXPECT_EQ(embedded.Sha256().size(), 64u);
}

}  // namespace
