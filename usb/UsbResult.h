#pragma once
// The outcome of every operation of the USB layer: a result code and the system error behind it.
#include <cstdint>
#include <string>

namespace Ondel::USB {

enum UsbResultCode : std::uint32_t {
    RESULT_SUCCESS = 0,
    RESULT_OPEN_FAILED = 1,
    RESULT_ALREADY_OPENED = 2,
    RESULT_BULK_READ_CANCELLED = 3,
    RESULT_BULK_WRITE_CANCELLED = 4,
    RESULT_READ_PENDING = 5,
    RESULT_INTERRUPT_READ_CANCELLED = 6,
    RESULT_BULK_READ_FAILED = 7,
    RESULT_BULK_WRITE_FAILED = 8,
    RESULT_INTERRUPT_READ_FAILED = 9,
    RESULT_INTERNAL_ERROR = 10,
    RESULT_NO_MATCHING_OVERLAPPED = 11,
    RESULT_UNDEFINED_PRODUCT = 12,
    RESULT_NOT_SUPPORTED = 13,
    RESULT_POST_MESSAGE_FAILED = 14,
    RESULT_WAIT_FAILED = 15,
    RESULT_BUILD_LIST_FAILED = 16,
    RESULT_REGISTER_EVENT_FAILED = 17,
    RESULT_UNREGISTER_EVENT_FAILED = 18,
    RESULT_CREATE_PORT_FAILED = 19,
    RESULT_UNKNOWN_ERROR = 33,
    RESULT_NONE = 34,
    // Linux: the device node exists but this user may not open it (no udev rule giving access).
    RESULT_NOT_PERMITTED = 35,
};

struct UsbResult
{
    std::uint32_t code = RESULT_NONE;
    std::uint32_t detail = 0;  // errno of the failing call, or 0
};

inline bool operator==(const UsbResult& a, const UsbResult& b)
{
    return a.code == b.code && a.detail == b.detail;
}

// The result's text; "%s" in it becomes the system's text for the detail.
std::string ResultText(const UsbResult& result);

}  // namespace Ondel::USB
