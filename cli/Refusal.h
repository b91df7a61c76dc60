#pragma once
// A command that refuses before anything is sent: the text on stderr and, with --json, a result line that
// says so. Returns the exit code.
#include <cstdio>
#include <string>

#include "cli/JsonLine.h"
#include "update/UpdateOutcome.h"

inline int PrintRefusal(bool json, int code, const std::string& text, const std::string& reason)
{
    if (json) {
        nlohmann::json result = {{"type", "result"},
                                 {"result", ResultName(UpdateResult::Refused)},
                                 {"exit_code", code},
                                 {"text", text}};
        if (!reason.empty())
            result["reason"] = reason;
        PrintJsonLine(result);
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    return code;
}
