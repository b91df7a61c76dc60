#pragma once
// `velmar-update history`: the record of update attempts, oldest first (or a JSON array).
#include "cli/Options.h"

int RunHistory(const Options& options);
