#pragma once
// The program's arguments as UTF-8 texts, whatever the user's code page. On Linux they are argv as given.
// On Windows argv arrives in the ANSI code page, which cannot hold every path ("C:\Users\Пётр\..." turns
// into question marks); the arguments are taken from the UTF-16 command line instead.
#include <string>
#include <vector>

namespace platform {

// The system's part: the arguments in UTF-8 (platform/linux, platform/win32).
std::vector<std::string> SystemProgramArguments(int argc, const char* const* argv);

class ProgramArguments
{
public:
    ProgramArguments(int argc, const char* const* argv);

    int Count() const { return static_cast<int>(m_texts.size()); }
    // argv-like: Count() texts and a null pointer after them, valid while this object lives.
    const char* const* Values() const { return m_values.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<const char*> m_values;
};

}  // namespace platform
