#pragma once
// Suspend and resume notifications from logind (PrepareForSleep on the system bus), broadcast to the
// message sinks as power messages. Where no logind answers, nothing is reported.
#include <memory>

#include "platform/NonCopyable.h"

namespace platform {

class CPowerNotifier : private CNonCopyable
{
public:
    CPowerNotifier();
    ~CPowerNotifier();

    // True while subscribed to logind.
    bool IsListening() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_impl;
};

}  // namespace platform
