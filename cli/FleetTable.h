#pragma once
// The table a fleet update ends with: one row per instrument with its serial number, the versions from and
// to, its result and its time; a failure's text follows its row.
#include <string>
#include <vector>

struct FleetTableRow
{
    std::string serial;
    std::string from;    // "v1.40", "update firmware v1.20"
    std::string to;      // the image's version
    std::string result;  // "updated", "failed" or "interrupted"
    double seconds = 0;
    std::string text;  // shown for an instrument that was not updated
};

std::string FleetTable(const std::vector<FleetTableRow>& rows);
