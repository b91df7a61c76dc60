/*
 * Two switches translate outcomes: one folds errno values of the platform layer into the smaller
 * set of protocol statuses, the other turns such a status into a short word for text. Several
 * errno values share a status, so the first mapping cannot be reversed.
 */
#include "tests/windows/standin/bridge/StandInStatus.h"

#include <cerrno>

#include "tests/windows/standin/StandInProtocol.h"

namespace standin {

std::uint32_t StatusOf(int error)
{
    switch (error) {
    case 0: return STANDIN_OK;
    case ECANCELED: return STANDIN_CANCELLED;
    case ENODEV:
    case ENOENT:
    case ENXIO:
    case ESHUTDOWN: return STANDIN_GONE;  // the instrument left the bus (or its path did)
    case ETIMEDOUT: return STANDIN_TIMED_OUT;
    case EPIPE: return STANDIN_STALLED;  // the transports' word for a stall
    case EINVAL:
    case EMSGSIZE: return STANDIN_INVALID;
    case ENOTTY:
    case ENOSYS: return STANDIN_UNSUPPORTED;
    case EACCES:
    case EBUSY: return STANDIN_BUSY;  // held by another program
    // An errno without a case of its own, EIO for example, ends as a failure and not as success.
    default: return STANDIN_FAILED;
    }
}

const char* StatusName(std::uint32_t status)
{
    switch (status) {
    case STANDIN_OK: return "ok";
    case STANDIN_CANCELLED: return "cancelled";
    case STANDIN_GONE: return "gone";
    case STANDIN_TIMED_OUT: return "timed out";
    case STANDIN_STALLED: return "stalled";
    case STANDIN_INVALID: return "invalid";
    case STANDIN_UNSUPPORTED: return "unsupported";
    case STANDIN_BUSY: return "busy";
    case STANDIN_FAILED: return "failed";
    default: return "?";
    }
}

}  // namespace standin
