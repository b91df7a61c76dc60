#include "usb/UsbResult.h"

#include "platform/SystemError.h"

namespace Ondel::USB {

namespace {

const char* Template(std::uint32_t code)
{
    switch (code) {
    case RESULT_SUCCESS: return "Success";
    case RESULT_OPEN_FAILED: return "Unable to open device: %s";
    case RESULT_ALREADY_OPENED: return "Device already opened by another application";
    case RESULT_BULK_READ_CANCELLED: return "Bulk pipe read cancelled";
    case RESULT_BULK_WRITE_CANCELLED: return "Bulk pipe write cancelled";
    case RESULT_READ_PENDING: return "Unable to start an async bulk read: A read already sent out";
    case RESULT_INTERRUPT_READ_CANCELLED: return "Interrupt pipe read cancelled";
    case RESULT_BULK_READ_FAILED: return "Bulk pipe read failed: %s";
    case RESULT_BULK_WRITE_FAILED: return "Bulk pipe write failed: %s";
    case RESULT_INTERRUPT_READ_FAILED: return "Interrupt pipe read failed: %s";
    case RESULT_INTERNAL_ERROR: return "Unknown internal error";
    case RESULT_NO_MATCHING_OVERLAPPED: return "No matching overlapped structure";
    case RESULT_UNDEFINED_PRODUCT: return "Undefined product type";
    case RESULT_NOT_SUPPORTED: return "Device not supported";
    case RESULT_POST_MESSAGE_FAILED: return "PostMessage failed: %s";
    case RESULT_WAIT_FAILED: return "WaitForMultiple failed: %s";
    case RESULT_BUILD_LIST_FAILED: return "BuildDeviceList failed: %s";
    case RESULT_REGISTER_EVENT_FAILED: return "RegisterEvent failed: %s";
    case RESULT_UNREGISTER_EVENT_FAILED: return "UnregisterEvent failed: %s";
    case RESULT_CREATE_PORT_FAILED: return "Unable to create IOCompletionPort: %s";
    case RESULT_UNKNOWN_ERROR: return "Unknown error";
#ifndef _WIN32
    // On Linux the udev rule gives the user the device; Windows has no such rule, and the code keeps the
    // text it has among the others.
    case RESULT_NOT_PERMITTED:
        return "Not permitted to open the device: install the udev rule 70-velmar-varud.rules (see README) "
               "and plug the instrument in again";
#endif
    default: return "Unknown result";
    }
}

}  // namespace

std::string ResultText(const UsbResult& result)
{
    std::string text = Template(result.code);
    const auto at = text.find("%s");
    // The 2 is the length of "%s". A text without it drops the detail: {RESULT_READ_PENDING, 5}
    // gives the bare sentence, while {RESULT_OPEN_FAILED, 5} ends in the system's text for 5.
    if (at != std::string::npos)
        text.replace(at, 2, platform::SystemErrorText(result.detail));
    return text;
}

}  // namespace Ondel::USB
