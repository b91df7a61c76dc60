#pragma once
// An IProgress that writes down every call, for comparing with what the user should have seen.
#include <string>
#include <vector>

#include "update/IProgress.h"

namespace test {

class RecordingProgress : public IProgress
{
public:
    void ShowProgress(int percent) override { calls.push_back("ShowProgress " + std::to_string(percent)); }
    void ShowMessage(const wxString& text) override { calls.push_back("ShowMessage " + text.ToStdString()); }
    void ShowStatus(const wxString& text) override { calls.push_back("ShowStatus " + text.ToStdString()); }
    void ShowOsInfo(const wxString& text) override { calls.push_back("ShowOsInfo " + text.ToStdString()); }
    void EnableUpdate(bool enable) override { calls.push_back(enable ? "EnableUpdate 1" : "EnableUpdate 0"); }

    std::vector<std::string> calls;
};

}  // namespace test
