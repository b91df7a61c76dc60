/*
 * Builds the closing table as one string in two passes: the first finds the widest cell of each
 * column, the second pads every cell to it.
 */
#include "cli/FleetTable.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Pad(const std::string& text, size_t width)
{
    // The comparison keeps the unsigned subtraction from wrapping when the text is wider than the
    // column.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string Time(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

std::string FleetTable(const std::vector<FleetTableRow>& rows)
{
    const std::string header[] = {"serial", "from -> to", "result", "time"};
    // Starting from the headings keeps a column at least as wide as its title.
    size_t width[4] = {header[0].size(), header[1].size(), header[2].size(), header[3].size()};
    for (const FleetTableRow& row : rows) {
        width[0] = std::max(width[0], row.serial.size());
        width[1] = std::max(width[1], (row.from + " -> " + row.to).size());
        width[2] = std::max(width[2], row.result.size());
        width[3] = std::max(width[3], Time(row.seconds).size());
    }
    // The time is padded on the left so the units line up: "9.5 s" in a column of 7 gets two
    // spaces before it.
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::string text = Pad(a, width[0]) + "  " + Pad(b, width[1]) + "  " + Pad(c, width[2]) + "  " +
                           std::string(width[3] - std::min(width[3], d.size()), ' ') + d;
        return text + "\n";
    };
    std::string table = line(header[0], header[1], header[2], header[3]);
    for (const FleetTableRow& row : rows) {
        table += line(row.serial, row.from + " -> " + row.to, row.result, Time(row.seconds));
        // The text stands outside the columns and takes no part in their widths, so a long one
        // does not stretch the table.
        if (row.result != "updated" && !row.text.empty())
            table += "  " + row.text + "\n";
    }
    return table;
}
