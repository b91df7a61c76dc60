/*
 * Does nothing: terminals here need no switching on.
 */
#include "platform/TerminalOutput.h"

namespace platform {

void EnableTerminalSequences() {}

}  // namespace platform
