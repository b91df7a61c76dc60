// The log of a run: where its file goes and how it is named, the runs kept, a folder that cannot be made,
// what each level reaches, and the state changes and hex dumps it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "log/HexDump.h"
#include "log/Log.h"
#include "log/LoggedState.h"
#include "log/RunFiles.h"
#include "platform/StateFolder.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
struct TempFolder
{
    TempFolder()
    {
        // mkdtemp writes the name it chose over the six X, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::path(testing::TempDir()) / "velmar-log-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// A file that cannot be opened gives no lines.
std::vector<std::string> Lines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Looks for the text anywhere in a line, so tests need not know the time or thread written before
// it.
bool HasLine(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != l.npos; });
}

std::vector<std::string> FileNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorted, the runs of one program go from oldest to
    // newest, because their names start with the same prefix and then the time.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Mode(const fs::path& path)
{
    struct stat s
    {};
    ::stat(path.c_str(), &s);
    // The mask drops the file type: a folder's 040700 becomes 0700. If stat fails, the zeroed
    // struct gives 0, which matches no mode expected here.
    return s.st_mode & 07777;
}

class Log : public ::testing::Test
{
protected:
    ~Log() override { vlog::Stop(); }
    TempFolder m_temp;
};

TEST(LogNotStarted, WritesNothingAtAnyLevel)
{
    // The log's state belongs to the process, so a run started earlier must not leak into this
    // test.
    vlog::Stop();
    for (vlog::Level level :
         {vlog::Level::Trace, vlog::Level::Debug, vlog::Level::Info, vlog::Level::Warn, vlog::Level::Error})
        EXPECT_FALSE(vlog::Enabled(level));
    testing::internal::CaptureStderr();
    vlog::Error("nobody reads this {}", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(vlog::File().empty());
}

TEST_F(Log, ARunGetsItsOwnFileInAFolderMadePrivate)
{
    const fs::path folder = m_temp.path / "state" / "velmar-update";
    ASSERT_TRUE(vlog::StartIn(folder, "velmar-update", false));
    const fs::path file = vlog::File();
    EXPECT_EQ(file.parent_path(), folder);
    EXPECT_TRUE(vlog::IsRunFileName("velmar-update", file.filename().string())) << file;
    EXPECT_EQ(Mode(m_temp.path / "state"), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);

    vlog::Debug("frame out {}, {} bytes: {}", "Ctrl.QryVersion", 18, "sent");
    vlog::Trace("frame out bytes: {}", "00 00 00 12");
    vlog::Stop();
    const std::vector<std::string> lines = Lines(file);
    EXPECT_TRUE(HasLine(lines, "velmar-update started, process")) << lines.front();
    EXPECT_TRUE(HasLine(lines, "debug [")) << "level and thread on every line";
    EXPECT_TRUE(HasLine(lines, "frame out Ctrl.QryVersion, 18 bytes: sent"));
    EXPECT_FALSE(HasLine(lines, "frame out bytes")) << "the bytes are for verbose runs";
}

TEST_F(Log, VerboseRunsWriteTheBytesAndToStderrToo)
{
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vlog::StartIn(m_temp.path, "velmar-update", true));
    vlog::Trace("frame in bytes: {}", "00 00 00 20");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("frame in bytes: 00 00 00 20"), err.npos) << err;
    const fs::path file = vlog::File();
    vlog::Stop();
    EXPECT_TRUE(HasLine(Lines(file), "frame in bytes: 00 00 00 20"));
}

TEST_F(Log, KeepsTheTenNewestRunsOfTheProgram)
{
    for (int day = 10; day < 22; ++day) {
        const std::string run =
            "velmar-update-202001" + std::to_string(day) + "-120000-" + std::to_string(day);
        std::ofstream(m_temp.path / (run + ".log"));
        std::ofstream(m_temp.path / (run + ".vvrec"));  // its recording goes with it
    }
    std::ofstream(m_temp.path / "velmar-sim-20200101-120000-1.log");
    std::ofstream(m_temp.path / "notes.txt");
    std::ofstream(m_temp.path / "velmar-update-latest.log");

    ASSERT_TRUE(vlog::StartIn(m_temp.path, "velmar-update", false));
    const std::string current = vlog::File().filename().string();
    vlog::Stop();

    std::vector<std::string> runs;
    for (const std::string& name : FileNames(m_temp.path))
        if (vlog::IsRunFileName("velmar-update", name))
            runs.push_back(name);
    ASSERT_EQ(runs.size(), 10u);
    EXPECT_EQ(runs.front(), "velmar-update-20200113-120000-13.log") << "the three oldest went";
    EXPECT_EQ(runs.back(), current);
    EXPECT_FALSE(fs::exists(m_temp.path / "velmar-update-20200112-120000-12.vvrec"));
    EXPECT_TRUE(fs::exists(m_temp.path / "velmar-update-20200113-120000-13.vvrec"));
    for (const char* other : {"velmar-sim-20200101-120000-1.log", "notes.txt", "velmar-update-latest.log"})
        EXPECT_TRUE(fs::exists(m_temp.path / other)) << other;
}

TEST_F(Log, AFolderThatCannotBeMadeLeavesTheProgramRunningWithoutAFile)
{
    std::ofstream(m_temp.path / "plain-file");
    const fs::path folder = m_temp.path / "plain-file" / "velmar-update";  // not even root makes this

    testing::internal::CaptureStderr();
    EXPECT_FALSE(vlog::StartIn(folder, "velmar-update", false));
    vlog::Info("still running");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velmar-update: no log file: "), err.npos) << err;
    EXPECT_EQ(err.find("still running"), err.npos);
    EXPECT_TRUE(vlog::File().empty());
    EXPECT_FALSE(vlog::Enabled(vlog::Level::Error));

    // Verbose: the log goes on on stderr.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vlog::StartIn(folder, "velmar-update", true));
    vlog::Info("still running");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no log file: "), err.npos) << err;
    EXPECT_NE(err.find("still running"), err.npos) << err;
}

TEST(LogFolder, IsUnderXdgStateHomeOrElseTheHomeFolder)
{
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string restore = saved ? saved : "";
    const fs::path home = std::getenv("HOME") ? std::getenv("HOME") : "";

    ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
    EXPECT_EQ(platform::StateFolder(), fs::path("/var/tmp/state/velmar-update"));
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // only absolute paths count
    EXPECT_EQ(platform::StateFolder(), home / ".local/state/velmar-update");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(platform::StateFolder(), home / ".local/state/velmar-update");

    if (saved)
        ::setenv("XDG_STATE_HOME", restore.c_str(), 1);
}

TEST(LogRunFiles, NamesSortByStartAndProgramNamesAreMadeSafe)
{
    // Time 0 gives midnight of 1 January 1970, so the name is in UTC whatever the local time zone.
    EXPECT_EQ(vlog::RunFileName("velmar-update", 0, 42), "velmar-update-19700101-000000-42.log");
    // The names hold 20231114-221320-99999 and 20231114-221321-1. The earlier second sorts first
    // although its last number is larger.
    EXPECT_LT(vlog::RunFileName("velmar-update", 1700000000, 99999),
              vlog::RunFileName("velmar-update", 1700000001, 1));
    // The slashes and the space become underscores while the dots stay, so the result is a single
    // path component. An empty name falls back to a default.
    EXPECT_EQ(vlog::FileNamePart("a/../b c"), "a_.._b_c");
    EXPECT_EQ(vlog::FileNamePart(""), "velmar-update");
    // Rejected are a date of seven digits, a missing last number, and a program whose name is
    // merely the start of another's. The last rule keeps velmar from counting the runs of
    // velmar-update as its own.
    EXPECT_FALSE(vlog::IsRunFileName("velmar-update", "velmar-update-2020011-120000-1.log"));
    EXPECT_FALSE(vlog::IsRunFileName("velmar-update", "velmar-update-20200101-120000-.log"));
    EXPECT_FALSE(vlog::IsRunFileName("velmar", "velmar-update-20200101-120000-1.log"));
}

TEST(LogHexDump, ShowsTheFirstBytesAndCountsTheRest)
{
    const std::uint8_t two[] = {0x00, 0xAB};
    EXPECT_EQ(vlog::HexDump(two, 2), "00 ab");
    // A null pointer gives an empty text even with a length above 0.
    EXPECT_EQ(vlog::HexDump(nullptr, 5), "");
    const std::vector<std::uint8_t> many(300, 0x7F);
    const std::string dump = vlog::HexDump(many.data(), many.size());
    EXPECT_EQ(dump.substr(0, 6), "7f 7f ");
    // A byte takes two digits and a space, except that the last has no space: two bytes make 2 * 3
    // - 1 = 5 characters, as in "00 ab". The note on the total follows the bytes shown.
    EXPECT_EQ(dump.size(), vlog::kHexDumpLimit * 3 - 1 + std::string(" ... (300 bytes)").size());
    EXPECT_TRUE(dump.ends_with("7f ... (300 bytes)"));
}

// The values have gaps, so a log line that gave a position instead of the value would fail the
// test.
enum TestState { Off = 0, Warming = 3, Running = 7 };

const char* TestStateName(TestState state)
{
    return state == Off ? "Off" : state == Warming ? "Warming" : "Running";
}

TEST_F(Log, ALoggedStateWritesEachChangeByNameAndNumber)
{
    ASSERT_TRUE(vlog::StartIn(m_temp.path, "velmar-update", false));
    vlog::CLoggedState<TestState> state{"oven", &TestStateName, Off};
    state = Warming;
    state = Warming;  // no change, no line
    state = Running;
    EXPECT_EQ(state, Running);
    const fs::path file = vlog::File();
    vlog::Stop();
    std::vector<std::string> changes;
    for (const std::string& line : Lines(file))
        if (line.find("oven: ") != line.npos)
            changes.push_back(line.substr(line.find("oven: ")));
    EXPECT_EQ(changes, (std::vector<std::string>{"oven: state Off (0) -> Warming (3)",
                                                 "oven: state Warming (3) -> Running (7)"}));
}

}  // namespace
