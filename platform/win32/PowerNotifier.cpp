// On Windows the system sends WM_POWERBROADCAST to every top-level window, the message sink's hidden
// window among them (platform/win32/MessageSink.cpp): there is nothing to subscribe to.
#include "platform/PowerNotifier.h"

namespace platform {

class CPowerNotifier::CImpl
{};

CPowerNotifier::CPowerNotifier() : m_impl(std::make_unique<CImpl>()) {}

CPowerNotifier::~CPowerNotifier() = default;

bool CPowerNotifier::IsListening() const
{
    return true;
}

}  // namespace platform
