#pragma once
// `velmar-update image-info [FILE]`: checks an OS image as the window does and describes it.
#include "cli/Options.h"

int RunImageInfo(const Options& options);
