#include "platform/usb/UsbIpTransport.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/usb/UsbIpDevice.h"
#include "platform/usb/UsbIpOpReplies.h"
#include "platform/usb/UsbIpSocket.h"
#include "platform/usb/UsbIpWire.h"

namespace platform::usb {

using namespace usbip;

namespace {

constexpr int kOperationTimeoutMs = 2000;
constexpr std::uint32_t kMaxListedDevices = 256;
constexpr std::uint32_t kImportBusy = 2;
constexpr int kBusyRetries = 50;
constexpr auto kBusyRetryPause = std::chrono::milliseconds(10);

// Closes a socket descriptor when it goes out of scope unless released.
struct SocketGuard {
    int fd;
    ~SocketGuard()
    {
        if (fd >= 0)
            close(fd);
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

bool CUsbIpTransport::FetchDeviceList(std::map<std::string, Known>& devices)
{
    SocketGuard socket{ConnectTo(host_, port_, kOperationTimeoutMs)};
    if (socket.fd < 0)
        return false;
    const std::vector<std::uint8_t> request = DevlistRequest();
    std::vector<ExportedDevice> listed;
    if (!SendAll(socket.fd, request.data(), request.size()) || !ReadDeviceList(socket.fd, kMaxListedDevices, listed))
        return false;
    for (ExportedDevice& device : listed) {
        device.info.path = PathOf(device.busId, device.devNum);
        devices[device.info.path] = Known{device.busId, device.info};
    }
    return true;
}

void CUsbIpTransport::Poll()
{
    std::lock_guard poll(pollMutex_);
    std::map<std::string, Known> present;
    if (!FetchDeviceList(present))
        present.clear();  // no server: nothing is plugged in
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
    // A device this client has just released may still look busy until the server has seen the close.
    int error = Import(path, busId, device);
    for (int retry = 0; error == EBUSY && WasImported(path) && retry < kBusyRetries; ++retry) {
        std::this_thread::sleep_for(kBusyRetryPause);
        error = Import(path, busId, device);
    }
    return error;
}

bool CUsbIpTransport::WasImported(const std::string& path)
{
    std::lock_guard lock(mutex_);
    return imported_.count(path) != 0;
}

int CUsbIpTransport::Import(const std::string& path, const std::string& busId, std::unique_ptr<IUsbDevice>& device)
{
    SocketGuard socket{ConnectTo(host_, port_, kOperationTimeoutMs)};
    if (socket.fd < 0)
        return ENODEV;
    const std::vector<std::uint8_t> request = ImportRequest(busId);
    std::uint32_t status = 0;
    if (!SendAll(socket.fd, request.data(), request.size()) || !ReadOpHead(socket.fd, kOpRepImport, status))
        return EIO;
    if (status == kImportBusy)
        return EBUSY;  // another client or program holds it
    if (status != 0)
        return ENODEV;
    std::vector<std::uint8_t> record(kDeviceRecordSize);
    if (!RecvAll(socket.fd, record.data(), record.size()))
        return EIO;
    const ExportedDevice imported = ParseDeviceRecord(record.data());
    if (PathOf(imported.busId, imported.devNum) != path)
        return ENODEV;  // another device is on that bus id now
    // The URB connection has no time-out: its receiver waits for as long as the device is open.
    timeval none{0, 0};
    setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    {
        std::lock_guard lock(mutex_);
        imported_.insert(path);
    }
    device = std::make_unique<CUsbIpDevice>(socket.Release(), (imported.busNum << 16) | imported.devNum);
    return 0;
}

}  // namespace platform::usb
