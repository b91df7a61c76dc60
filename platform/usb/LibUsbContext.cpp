/*
 * Runs libusb's event loop on a thread of its own for as long as the context object lives. The
 * last owner must let go on another thread, because the destructor joins this one.
 */
#include "platform/usb/LibUsbContext.h"

#include "platform/usb/LibUsbError.h"

namespace platform::usb {

std::shared_ptr<CLibUsbContext> CLibUsbContext::Create(int& error)
{
    libusb_context* context = nullptr;
    const int r = libusb_init(&context);
    error = ErrnoOfLibUsbError(r);
    if (r != 0)
        return nullptr;
    return std::shared_ptr<CLibUsbContext>(new CLibUsbContext(context));
}

CLibUsbContext::CLibUsbContext(libusb_context* context) : context_(context)
{
    thread_ = std::thread([this] { Run(); });
}

CLibUsbContext::~CLibUsbContext()
{
    // The order matters: the flag first, so that the woken loop sees it, and libusb_exit only
    // after the join, when nothing handles events on the context.
    stop_.store(true);
    libusb_interrupt_event_handler(context_);
    thread_.join();
    libusb_exit(context_);
}

void CLibUsbContext::Run()
{
    // The time-out only bounds how long a missed wake-up could delay the stop.
    timeval limit{1, 0};
    while (!stop_.load())
        libusb_handle_events_timeout_completed(context_, &limit, nullptr);
}

}  // namespace platform::usb
