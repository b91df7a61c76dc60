#pragma once
// One libusb context and the thread that runs its event handling. The transport and every device it opened
// share it; the thread ends and the context is freed when the last of them lets go. The thread only runs
// libusb's event handling: the completion and hot-plug callbacks it calls hand their results over.
#include <atomic>
#include <memory>
#include <thread>

#include <libusb.h>

namespace platform::usb {

class CLibUsbContext
{
public:
    // Returns the context with its event thread running, or null and the errno of libusb_init's failure.
    static std::shared_ptr<CLibUsbContext> Create(int& error);

    ~CLibUsbContext();
    CLibUsbContext(const CLibUsbContext&) = delete;
    CLibUsbContext& operator=(const CLibUsbContext&) = delete;

    libusb_context* Get() const { return m_context; }

private:
    explicit CLibUsbContext(libusb_context* context);
    void Run();

    libusb_context* m_context;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace platform::usb
