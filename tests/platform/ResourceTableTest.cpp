// Looking up embedded resources by type and identifier, and the ways a lookup fails.
#include <gtest/gtest.h>

#include "platform/ResourceTable.h"

using platform::CResourceTable;
using platform::ResourceStatus;

// Builds small tables of type, identifier, first byte and end, then checks the status, pointer and
// size that Find returns. The identifier may be a number or a name, and it must match together
// with the type. Byte ranges are judged at lookup, so a table can be built with entries that later
// fail.
TEST(ResourceTable, FindsByTypeAndNumberOrName)
{
    static const unsigned char image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const unsigned char icon[3] = {9, 9, 9};
    const CResourceTable table({{"BIN", 101, image, image + 8}, {"ICON", "APPICON", icon, icon + 3}});

    const auto found = table.Find("BIN", 101);
    EXPECT_EQ(found.status, ResourceStatus::Found);
    // The result points at the caller's own array, so those bytes must outlive it. The size is end
    // minus start, here 8.
    EXPECT_EQ(found.data, image);
    EXPECT_EQ(found.size, 8u);
    EXPECT_EQ(table.Find("ICON", "APPICON").data, icon);

    EXPECT_EQ(table.Find("BIN", 100).status, ResourceStatus::NotFound);
    // Both halves exist in the table, but in different entries.
    EXPECT_EQ(table.Find("ICON", 101).status, ResourceStatus::NotFound);
    EXPECT_EQ(table.Find("BIN", "APPICON").status, ResourceStatus::NotFound);
    EXPECT_EQ(table.Find("bin", 101).status, ResourceStatus::NotFound);
    EXPECT_EQ(CResourceTable({}).Find("BIN", 101).status, ResourceStatus::NotFound);
}

TEST(ResourceTable, MissingBytesAreNotLoadableAndABrokenRangeNotLockable)
{
    static const unsigned char bytes[4] = {};
    EXPECT_EQ(CResourceTable({{"BIN", 101, nullptr, nullptr}}).Find("BIN", 101).status,
              ResourceStatus::NotLoadable);
    // The start lies 4 bytes after the end; this must be reported, not turned into a size.
    EXPECT_EQ(CResourceTable({{"BIN", 101, bytes + 4, bytes}}).Find("BIN", 101).status,
              ResourceStatus::NotLockable);
    EXPECT_EQ(CResourceTable({{"BIN", 101, bytes, nullptr}}).Find("BIN", 101).status,
              ResourceStatus::NotLockable);
    // Equal pointers are a valid empty resource, so callers must test the status, not the size.
    const auto empty = CResourceTable({{"BIN", 101, bytes, bytes}}).Find("BIN", 101);
    EXPECT_EQ(empty.status, ResourceStatus::Found);
    EXPECT_EQ(empty.size, 0u);
}
