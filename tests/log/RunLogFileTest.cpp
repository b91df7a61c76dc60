// The file of a run's log: it stops with a note at its cap and at the disk's reserve, a failed write stops
// it without a note, and each reason reaches the front end once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "log/RunLogFile.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Case
{
    const char* name;
    std::uint64_t cap;
    std::uint64_t freeSpace;
    const char* note;     // the file's last line, or "" when it has none
    const char* problem;  // what the front end is told, or ""
};

TEST(RunLogFile, StopsWithANoteAtItsCapAndAtTheReserveForTheHistory)
{
    const Case cases[] = {
        {"within its bounds", 1 << 20, 1 << 30, "", ""},
        {"at its cap", 1000, 1 << 30, "reached its cap of 1000 bytes", ""},
        {"a disk almost full", 1 << 20, 100 << 10, "less than 512 KiB is free on its disk",
         "stopped: less than 512 KiB is free on its disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = fs::path(testing::TempDir()) / "velmar-run-log-file.log";
        fs::remove(path);
        std::uint64_t freeSpace = 1 << 30;
        vlog::CRunLogFile file(path, {c.cap, 512 << 10, 4096}, [&](const fs::path&) { return freeSpace; });
        std::string error;
        ASSERT_TRUE(file.Open(error)) << error;
        const std::string line(99, 'x');
        file.Write(line + "\n");
        freeSpace = c.freeSpace;
        for (int i = 0; i < 100; ++i)
            file.Write(line + "\n");
        const std::string text = Read(path);
        const std::size_t lastLine = text.rfind('\n', text.size() - 2);
        if (*c.note == '\0') {
            EXPECT_EQ(text.size(), 101u * 100u);
            EXPECT_FALSE(file.Stopped());
        } else {
            EXPECT_NE(text.substr(lastLine).find(c.note), std::string::npos) << text.substr(lastLine);
            EXPECT_LE(file.Written(), c.cap);
            EXPECT_TRUE(file.Stopped());
        }
        const std::string problem = file.TakeProblem();
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(file.TakeProblem(), "");  // once
        fs::remove(path);
    }
}

TEST(RunLogFile, AFailedWriteStopsTheFileAndNamesTheSystemsReason)
{
    vlog::CRunLogFile file("/dev/full", {}, [](const fs::path&) { return UINT64_MAX; });
    std::string error;
    ASSERT_TRUE(file.Open(error)) << error;
    file.Write("a line\n");
    file.Write("another\n");
    EXPECT_TRUE(file.Stopped());
    const std::string problem = file.TakeProblem();
    EXPECT_NE(problem.find("/dev/full stopped: No space left on device"), std::string::npos) << problem;
    EXPECT_EQ(file.TakeProblem(), "");
    EXPECT_NE(vlog::WriteErrorText(EFBIG).find("file-size limit"), std::string::npos);
}

TEST(RunLogFile, AFileThatCannotBeOpenedSaysWhy)
{
    vlog::CRunLogFile file("/nonexistent-velmar/run.log", {});
    std::string error;
    EXPECT_FALSE(file.Open(error));
    EXPECT_EQ(error, "/nonexistent-velmar/run.log: No such file or directory");
    file.Write("nothing\n");  // a file that never opened takes lines and drops them
}

}  // namespace
