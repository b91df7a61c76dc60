#include "platform/usb/UsbIpTransport.h"

#include <cerrno>
#include <vector>

#include "log/Log.h"
#include "platform/SystemError.h"
#include "platform/usb/UsbIpDevice.h"
#include "platform/usb/UsbIpOpReplies.h"
#include "platform/usb/UsbIpSocket.h"
#include "platform/usb/UsbIpWire.h"

namespace platform::usb {

using namespace usbip;

namespace {

constexpr std::uint32_t kMaxListedDevices = 256;
constexpr std::uint32_t kImportBusy = 2;

// Closes a socket descriptor when it goes out of scope unless released.
struct SocketGuard
{
    int fd;
    ~SocketGuard()
    {
        if (fd >= 0)
            CloseSocket(fd);
    }
    int Release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

CUsbIpTransport::CUsbIpTransport(std::uint16_t port, std::chrono::milliseconds pollInterval)
    : port_(port), pollInterval_(pollInterval)
{
}

CUsbIpTransport::~CUsbIpTransport()
{
    Stop();
}

std::string CUsbIpTransport::PathOf(const std::string& busId, std::uint32_t devNum) const
{
    return "usbip:" + host_ + ":" + std::to_string(port_) + "/" + busId + "/" + std::to_string(devNum);
}

void CUsbIpTransport::Start(IUsbTransportListener& listener)
{
    {
        std::lock_guard lock(pollMutex_);
        listener_ = &listener;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    Poll();  // the devices present are reported before Start returns
    poller_ = std::thread([this] { Run(); });
}

void CUsbIpTransport::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (poller_.joinable())
        poller_.join();
    std::lock_guard lock(pollMutex_);
    listener_ = nullptr;
    known_.clear();
}

void CUsbIpTransport::Rescan()
{
    Poll();
}

void CUsbIpTransport::Run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, pollInterval_, [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        Poll();
        lock.lock();
    }
}

CUsbIpTransport::ListResult CUsbIpTransport::FetchDeviceList(std::map<std::string, Known>& devices)
{
    const Deadline deadline = DeadlineIn(operationTimeout_.load());
    SocketGuard socket{ConnectTo(host_, port_, deadline)};
    if (socket.fd < 0)
        return errno == ECONNREFUSED ? ListResult::NoServer : ListResult::Failed;
    const std::vector<std::uint8_t> request = DevlistRequest();
    std::vector<ExportedDevice> listed;
    if (!SendAll(socket.fd, request.data(), request.size(), deadline) ||
        !ReadDeviceList(socket.fd, kMaxListedDevices, listed, deadline))
        return ListResult::Failed;
    for (ExportedDevice& device : listed) {
        device.info.path = PathOf(device.busId, device.devNum);
        device.info.location = "usbip:" + host_ + ":" + std::to_string(port_) + "/" + device.busId;
        devices[device.info.path] = Known{device.busId, device.info};
    }
    return ListResult::Listed;
}

void CUsbIpTransport::Poll()
{
    std::lock_guard poll(pollMutex_);
    std::map<std::string, Known> present;
    const ListResult result = FetchDeviceList(present);
    const bool read = result == ListResult::Listed;
    if (read != listRead_)
        vlog::Info("USB/IP: device list of {}:{} {}", host_, port_,
                   read ? "read" : "not read: " + SystemErrorText(static_cast<unsigned>(errno)));
    listRead_ = read;
    switch (result) {
    case ListResult::Listed: break;
    case ListResult::NoServer:
        present.clear();  // nothing is plugged in
        break;
    case ListResult::Failed: return;  // nothing learnt: the known devices stay as they are
    }
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, known] : present)
            busIds_[path] = known.busId;
    }
    std::vector<std::string> removed;
    for (const auto& [path, known] : known_)
        if (!present.count(path))
            removed.push_back(path);
    std::vector<UsbDeviceInfo> arrived;
    for (const auto& [path, known] : present)
        if (!known_.count(path))
            arrived.push_back(known.info);
    known_ = std::move(present);
    {
        std::lock_guard lock(mutex_);
        for (const std::string& path : removed)
            busIds_.erase(path);
    }
    if (!listener_)
        return;
    for (const std::string& path : removed)
        listener_->OnUsbDeviceRemoved(path);
    for (const UsbDeviceInfo& info : arrived)
        listener_->OnUsbDeviceArrived(info);
}

int CUsbIpTransport::Open(const std::string& path, std::unique_ptr<IUsbDevice>& device)
{
    std::string busId;
    {
        std::lock_guard lock(mutex_);
        auto it = busIds_.find(path);
        if (it == busIds_.end())
            return ENODEV;
        busId = it->second;
    }
    // One try: a refusal of a device that is still listed (a device this client has just released may look
    // busy until the server has seen the close) is tried again by the USB layer, which knows how long.
    const Deadline deadline = DeadlineIn(operationTimeout_.load());
    const int error = Import(path, busId, device, deadline);
    if (error != 0)
        vlog::Warn("USB/IP: import of {} failed: {}", busId, SystemErrorText(static_cast<unsigned>(error)));
    return error;
}

int CUsbIpTransport::Import(const std::string& path, const std::string& busId,
                            std::unique_ptr<IUsbDevice>& device, Deadline deadline)
{
    SocketGuard socket{ConnectTo(host_, port_, deadline)};
    if (socket.fd < 0)
        return errno == ETIMEDOUT ? ETIMEDOUT : ENODEV;
    const std::vector<std::uint8_t> request = ImportRequest(busId);
    std::uint32_t status = 0;
    if (!SendAll(socket.fd, request.data(), request.size(), deadline) ||
        !ReadOpHead(socket.fd, kOpRepImport, status, deadline))
        return errno == ETIMEDOUT ? ETIMEDOUT : EIO;
    // Servers differ in how they refuse: newer ones say 2 for a device in use, older ones (and the protocol
    // document) 1 for any refusal. Either may pass while the device stays listed.
    if (status == kImportBusy)
        return EBUSY;  // another client or program holds it
    if (status != 0)
        return ENODEV;
    std::vector<std::uint8_t> record(kDeviceRecordSize);
    if (!RecvAll(socket.fd, record.data(), record.size(), deadline))
        return errno == ETIMEDOUT ? ETIMEDOUT : EIO;
    const ExportedDevice imported = ParseDeviceRecord(record.data());
    if (PathOf(imported.busId, imported.devNum) != path)
        return ENODEV;  // another device is on that bus id now
    // The URB connection's receiver waits for as long as the device is open; each packet sent on it must
    // leave within the operation time-out.
    device = std::make_unique<CUsbIpDevice>(socket.Release(), (imported.busNum << 16) | imported.devNum,
                                            operationTimeout_.load());
    return 0;
}

}  // namespace platform::usb
