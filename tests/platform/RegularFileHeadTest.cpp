// A file read whole after its head was looked at (platform/RegularFile.h): the check sees the first bytes
// and the size before anything more is read, and the limit it gives holds. The same on Linux and Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/RegularFile.h"

namespace {

using namespace platform;

TEST(RegularFileHead, TheHeadsCheckDecidesBeforeTheRestIsRead)
{
    const std::string file = (std::filesystem::temp_directory_path() / "velmar-head.bin").string();
    const std::string contents = "HEAD" + std::string(100000, 'x');
    std::ofstream(file, std::ios::binary) << contents;
    struct Case
    {
        const char* name;
        std::size_t headSize;
        std::optional<std::uint64_t> allowed;  // what the check returns
        ReadResult result;
        std::size_t read;  // the bytes read into the text
    };
    const Case cases[] = {
        {"refused on its head", 4, std::nullopt, ReadResult::Refused, 4},
        {"allowed its size", 4, contents.size(), ReadResult::Read, contents.size()},
        {"allowed less than its size", 4, contents.size() - 1, ReadResult::TooLarge, 4},
        {"a head larger than the file", 200000, contents.size(), ReadResult::Read, contents.size()},
    };
    for (const Case& c : cases) {
        std::string seenHead;
        std::uint64_t seenSize = 0;
        ReadLimits limits = NamedFileLimits(UINT64_MAX);
        limits.headSize = c.headSize;
        limits.checkHead = [&](std::string_view head, std::uint64_t size) {
            seenHead = std::string(head);
            seenSize = size;
            return c.allowed;
        };
        std::string text;
        std::string error;
        EXPECT_EQ(ReadRegularFile(file, text, error, limits), c.result) << c.name << ": " << error;
        EXPECT_EQ(seenHead, contents.substr(0, c.headSize)) << c.name;
        EXPECT_EQ(seenSize, contents.size()) << c.name;
        if (c.result == ReadResult::Read)
            EXPECT_EQ(text, contents) << c.name;
        else
            EXPECT_LE(text.size(), c.read) << c.name;
    }
    std::filesystem::remove(file);
}

}  // namespace
