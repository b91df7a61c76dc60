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

CLibUsbContext::CLibUsbContext(libusb_context* context) : m_context(context)
{
    m_thread = std::thread([this] { Run(); });
}

CLibUsbContext::~CLibUsbContext()
{
    m_stop.store(true);
    libusb_interrupt_event_handler(m_context);
    m_thread.join();
    libusb_exit(m_context);
}

void CLibUsbContext::Run()
{
    // The time-out only bounds how long a missed wake-up could delay the stop.
    timeval limit{1, 0};
    while (!m_stop.load())
        libusb_handle_events_timeout_completed(m_context, &limit, nullptr);
}

}  // namespace platform::usb
