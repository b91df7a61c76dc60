/*
 * Logs a frame as a debug line with its summary and, at trace level, a second line with its bytes.
 */
#include "port/FrameLog.h"

#include "log/HexDump.h"
#include "log/Log.h"
#include "protocol/MessageNames.h"

namespace Ondel::Port {

void LogFrame(FrameDirection direction, const std::uint8_t* frame, std::uint32_t length,
              std::string_view result)
{
    if (!vlog::Enabled(vlog::Level::Debug))
        return;
    const char* way = direction == FrameDirection::Out ? "out" : "in";
    vlog::Debug("frame {} {}, {} bytes: {}", way, Tavik::Protocol::FrameMessageName(frame, length), length,
                result);
    // Checked before the call because HexDump would otherwise format the whole frame for nothing.
    if (vlog::Enabled(vlog::Level::Trace))
        vlog::Trace("frame {} bytes: {}", way, vlog::HexDump(frame, length));
}

}  // namespace Ondel::Port
