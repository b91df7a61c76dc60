#pragma once
// The USB transport: the one boundary between the USB driver (UsbDriver) and whatever moves USB traffic.
//
// A transport enumerates the USB devices it can reach, tells a listener when one arrives or goes, and opens
// a device for exclusive use. An opened device offers exactly what the driver needs and nothing more:
//   - synchronous control transfers on endpoint 0 (the driver's identification requests);
//   - asynchronous bulk IN and bulk OUT transfers on an endpoint (the driver keeps one bulk IN of up to
//     49,152 bytes outstanding, and writes whole frames with bulk OUT);
//   - an interrupt IN pipe whose records (16 bytes for the instrument) are delivered as they come;
//   - cancellation of outstanding bulk transfers, and a close that waits for every completion.
//
// Implementations: UsbIpTransport (the virtual bus: devices exported by a USB/IP server on 127.0.0.1) and,
// for real hardware, a libusb one. Tests may use a fake. All of them must keep these rules:
//   - Every submitted transfer gets exactly one completion call, on a thread of the transport (never inside
//     the Submit call itself), also when it is cancelled (ECANCELED) or the device goes (ENODEV).
//   - Completion and record callbacks must not call back into the same device object except to submit
//     again; they should only hand the result over.
//   - Close() (and the destructor) returns only after every completion of the device has run; nothing is
//     called afterwards.
//   - Errors are errno values: 0 success, EBUSY the device is held by another program or client, EACCES this
//   user may not open it, ENODEV the
//     device has gone, EPIPE a stall, ECANCELED a cancelled transfer, ETIMEDOUT, EIO anything else.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/SetupPacket.h"

namespace platform::usb {

// What the transport knows of a device without opening it (from the device descriptor).
struct UsbDeviceInfo
{
    std::string path;  // stable while the device is present; a re-plug may give a new one
    // Where the device is plugged in, kept across re-plugs into the same place: "usb:<bus>-<port chain>"
    // (e.g. "usb:1-2.4") for a real device, "usbip:<host>:<port>/<bus id>" on the virtual bus.
    std::string location;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    uint8_t deviceClass = 0;
    std::vector<uint8_t> interfaceClasses;  // bInterfaceClass of each interface, in interface order
};

// Called once per submitted transfer: error (0 or errno) and the bytes moved.
using TransferDone = std::function<void(int error, std::size_t length)>;

// Called for each interrupt IN record; error != 0 ends the pipe (ENODEV, ECANCELED, ...).
using InterruptRecord = std::function<void(int error, const uint8_t* data, std::size_t length)>;

class IUsbDevice
{
public:
    virtual ~IUsbDevice() = default;

    // Control transfer on endpoint 0, waiting up to timeoutMs. For IN requests `data` receives up to
    // setup.length bytes; for OUT requests it holds them. Returns 0 or errno; `transferred` gets the count.
    virtual int Control(const SetupPacket& setup, uint8_t* data, std::size_t& transferred,
                        unsigned timeoutMs) = 0;

    // Bulk transfers on the endpoint (address with direction bit, e.g. 0x81, 0x02). The buffer must stay
    // valid until `done` has run. Returns 0 when submitted, or errno (and then `done` is never called).
    virtual int SubmitBulkIn(uint8_t endpoint, uint8_t* buffer, std::size_t size, TransferDone done) = 0;
    virtual int SubmitBulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length,
                              TransferDone done) = 0;

    // Starts reading the interrupt IN endpoint (records of up to recordSize bytes) until Close.
    virtual int StartInterrupt(uint8_t endpoint, std::size_t recordSize, InterruptRecord record) = 0;

    // Cancels every outstanding bulk transfer on the endpoint; their completions report ECANCELED
    // (or their real result when they had already ended). Does not wait.
    virtual void CancelBulk(uint8_t endpoint) = 0;

    // Cancels everything, waits for every completion to have run, releases the device.
    virtual void Close() = 0;

    // From another thread than one waiting in Control: ends the device's transfers at once, that Control
    // among them, where the transport can; the device is of no further use, and Close is still needed.
    // Transports whose control transfers cannot be ended early leave it empty: the wait then ends with the
    // transfer's time-out.
    virtual void Abort() {}
};

// Told about arrivals and removals, on a thread of the transport.
class IUsbTransportListener
{
public:
    virtual ~IUsbTransportListener() = default;
    virtual void OnUsbDeviceArrived(const UsbDeviceInfo& device) = 0;
    virtual void OnUsbDeviceRemoved(const std::string& path) = 0;
};

class IUsbTransport
{
public:
    virtual ~IUsbTransport() = default;

    // Starts watching; the devices present are reported as arrivals. Stop() returns only after the last
    // listener call has ended.
    virtual void Start(IUsbTransportListener& listener) = 0;
    virtual void Stop() = 0;

    // Looks for arrivals and removals now instead of at the next poll (tests; a no-op where events are
    // pushed).
    virtual void Rescan() = 0;

    // Opens a device for exclusive use. Returns 0 and the device, or errno (EBUSY: held elsewhere).
    virtual int Open(const std::string& path, std::unique_ptr<IUsbDevice>& device) = 0;
};

}  // namespace platform::usb
