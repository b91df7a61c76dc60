#include "platform/TerminalOutput.h"

namespace platform {

void EnableTerminalSequences() {}

void UseUtf8Console() {}

}  // namespace platform
