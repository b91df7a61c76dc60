// The bridge's unit table: which unit serves which instrument as instruments come, go and come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/standin/bridge/UnitTable.h"

namespace {

using standin::CUnitTable;
using standin::Instrument;
using standin::PresenceChange;

const std::string kClassA = "{CB3ED981-6125-4047-BC2A-292E370CC89A}";
const std::string kClassB = "{5A4DCD0E-A5FA-4778-BF05-A02574BF7341}";

// The location comes first here but last in Instrument, so the braces put the values back in
// member order.
Instrument At(const std::string& location, const std::string& path,
              const std::string& interfaceClass = kClassA)
{
    return {path, interfaceClass, location};
}

// "+0 path" for an arrival on unit 0, "-0 path" for a departure.
std::vector<std::string> Told(const std::vector<PresenceChange>& changes)
{
    std::vector<std::string> told;
    for (const PresenceChange& change : changes)
        told.push_back((change.present ? "+" : "-") + std::to_string(change.unit) + " " +
                       change.instrument.path);
    return told;
}

// One call of Update: the list handed in, and the changes it must give in this order.
struct Step
{
    std::vector<Instrument> present;
    std::vector<std::string> told;
};

// Each case gets a fresh table, so the steps build on one another only within their case.
struct Case
{
    const char* name;
    std::uint32_t units;
    std::vector<Step> steps;
};

// In the first case a/2 has a new path, but its location p1 matches unit 0, so it returns there
// while b/1 stays on unit 1. In the second, a/2 finds unit 0 still serving a/1 and step 1 tells
// nothing; in step 2 a/1 is missing, so the same call clears unit 0 and gives it to a/2.
const Case kCases[] = {
    {"an instrument that reboots comes back on its unit",
     2,
     {{{At("p1", "a/1"), At("p2", "b/1")}, {"+0 a/1", "+1 b/1"}},
      {{At("p2", "b/1")}, {"-0 a/1"}},
      {{At("p2", "b/1"), At("p1", "a/2")}, {"+0 a/2"}}}},
    {"a new path at the same place before the old one went waits for it",
     2,
     {{{At("p1", "a/1")}, {"+0 a/1"}},
      {{At("p1", "a/1"), At("p1", "a/2")}, {}},
      {{At("p1", "a/2")}, {"-0 a/1", "+0 a/2"}}}},
    {"a changed interface class is a departure and an arrival",
     1,
     {{{At("p1", "a/1")}, {"+0 a/1"}}, {{At("p1", "a/1", kClassB)}, {"-0 a/1", "+0 a/1"}}}},
    {"a new place takes a unit never bound before one whose instrument is away",
     2,
     {{{At("p1", "a/1")}, {"+0 a/1"}}, {{}, {"-0 a/1"}}, {{At("p2", "b/1")}, {"+1 b/1"}}}},
    {"with every unit bound, a new place takes one whose instrument is away",
     1,
     {{{At("p1", "a/1")}, {"+0 a/1"}}, {{}, {"-0 a/1"}}, {{At("p2", "b/1")}, {"+0 b/1"}}}},
    {"more instruments than units: the extra one waits for a unit",
     1,
     {{{At("p1", "a/1"), At("p2", "b/1")}, {"+0 a/1"}},
      {{At("p1", "a/1"), At("p2", "b/1")}, {}},
      {{At("p2", "b/1")}, {"-0 a/1", "+0 b/1"}}}},
};

TEST(StandInUnitTable, FollowsInstrumentsByPlace)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CUnitTable table(c.units);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            // Comparing whole vectors checks the order too, so a departure told after its unit's
            // arrival fails.
            EXPECT_EQ(Told(table.Update(c.steps[i].present)), c.steps[i].told);
        }
    }
}

TEST(StandInUnitTable, GivesThePathOfAPresentUnitOnly)
{
    CUnitTable table(2);
    table.Update({At("p1", "a/1")});
    EXPECT_EQ(table.PathOf(0), "a/1");
    EXPECT_EQ(table.PathOf(1), "");
    // Unit 7 lies past the end of a table of two and gives an empty path, as the unused unit 1
    // does.
    EXPECT_EQ(table.PathOf(7), "");
    // An empty list makes every instrument leave; unit 0 stays bound to p1, but its path is no
    // longer given.
    table.Update({});
    EXPECT_EQ(table.PathOf(0), "");
}

}  // namespace
