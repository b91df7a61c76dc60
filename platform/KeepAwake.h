#pragma once
// Keeps the computer from going to sleep while an update runs.

namespace platform {

// false: takes a sleep inhibitor from logind (org.freedesktop.login1, "sleep:idle", mode "block") on the
// system bus and holds it; true: releases it. Without a logind that answers, nothing happens: an update
// works all the same, the machine may only sleep in the middle of it.
void SetSleepAllowed(bool allowed);

// Whether an inhibitor is held now.
bool IsSleepInhibited();

// The computer kept awake for as long as one of these lives: the first asks (SetSleepAllowed false), the
// last to go lets it sleep again (SetSleepAllowed true), so that the updates of a fleet, each holding its
// own, keep one request between them. Only the GUI thread makes and ends them.
class CKeepAwake
{
public:
    CKeepAwake()
    {
        if (Holders()++ == 0)
            SetSleepAllowed(false);
    }
    ~CKeepAwake()
    {
        if (--Holders() == 0)
            SetSleepAllowed(true);
    }
    CKeepAwake(const CKeepAwake&) = delete;
    CKeepAwake& operator=(const CKeepAwake&) = delete;

private:
    static int& Holders()
    {
        static int holders = 0;
        return holders;
    }
};

}  // namespace platform
