#include "platform/ProgramArguments.h"

namespace platform {

ProgramArguments::ProgramArguments(int argc, const char* const* argv)
    : m_texts(SystemProgramArguments(argc, argv))
{
    for (const std::string& text : m_texts)
        m_values.push_back(text.c_str());
    m_values.push_back(nullptr);
}

}  // namespace platform
