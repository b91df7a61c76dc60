#pragma once
// Keeps the computer from going to sleep while an update runs.

namespace platform {

// false: takes a sleep inhibitor from logind (org.freedesktop.login1, "sleep:idle", mode "block") on the
// system bus and holds it; true: releases it. Without a logind that answers, nothing happens: an update
// works all the same, the machine may only sleep in the middle of it.
void SetSleepAllowed(bool allowed);

// Whether an inhibitor is held now.
bool IsSleepInhibited();

}  // namespace platform
