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
        // With -1 the destructor leaves the descriptor alone; the caller now owns it.
        fd = -1;
        return f;
    }
};

}  // namespace

CUsbIpTransport::CUsbIpTransport(std::uint16_t port, std::chrono::milliseconds pollInterval)
    : m_port(port), m_pollInterval(pollInterval)
{
}

CUsbIpTransport::~CUsbIpTransport()
{
    Stop();
}

std::string CUsbIpTransport::PathOf(const std::string& busId, std::uint32_t devNum) const
{
    return "usbip:" + m_host + ":" + std::to_string(m_port) + "/" + busId + "/" + std::to_string(devNum);
}

void CUsbIpTransport::Start(IUsbTransportListener& listener)
{
    {
        std::lock_guard lock(m_pollMutex);
        m_listener = &listener;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    Poll();  // the devices present are reported before Start returns
    m_poller = std::thread([this] { Run(); });
}

void CUsbIpTransport::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_poller.joinable())
        m_poller.join();
    std::lock_guard lock(m_pollMutex);
    m_listener = nullptr;
    m_known.clear();
}

void CUsbIpTransport::Rescan()
{
    Poll();
}

void CUsbIpTransport::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, m_pollInterval, [this] { return m_stop; });
        if (m_stop)
            break;
        lock.unlock();
        Poll();
        lock.lock();
    }
}

CUsbIpTransport::ListResult CUsbIpTransport::FetchDeviceList(std::map<std::string, Known>& devices)
{
    const Deadline deadline = DeadlineIn(m_operationTimeout.load());
    SocketGuard socket{ConnectTo(m_host, m_port, deadline)};
    if (socket.fd < 0)
        return errno == ECONNREFUSED ? ListResult::NoServer : ListResult::Failed;
    const std::vector<std::uint8_t> request = DevlistRequest();
    std::vector<ExportedDevice> listed;
    if (!SendAll(socket.fd, request.data(), request.size(), deadline) ||
        !ReadDeviceList(socket.fd, kMaxListedDevices, listed, deadline))
        return ListResult::Failed;
    for (ExportedDevice& device : listed) {
        device.info.path = PathOf(device.busId, device.devNum);
        device.info.location = "usbip:" + m_host + ":" + std::to_string(m_port) + "/" + device.busId;
        devices[device.info.path] = Known{device.busId, device.info};
    }
    return ListResult::Listed;
}

void CUsbIpTransport::Poll()
{
    std::lock_guard poll(m_pollMutex);
    std::map<std::string, Known> present;
    const ListResult result = FetchDeviceList(present);
    const bool read = result == ListResult::Listed;
    if (read != m_listRead)
        vlog::Info("USB/IP: device list of {}:{} {}", m_host, m_port,
                   read ? "read" : "not read: " + SystemErrorText(static_cast<unsigned>(errno)));
    m_listRead = read;
    switch (result) {
    case ListResult::Listed: break;
    case ListResult::NoServer:
        present.clear();  // nothing is plugged in
        break;
    case ListResult::Failed: return;  // nothing learnt: the known devices stay as they are
    }
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [path, known] : present)
            m_busIds[path] = known.busId;
    }
    std::vector<std::string> removed;
    for (const auto& [path, known] : m_known)
        if (!present.count(path))
            removed.push_back(path);
    std::vector<UsbDeviceInfo> arrived;
    for (const auto& [path, known] : present)
        if (!m_known.count(path))
            arrived.push_back(known.info);
    m_known = std::move(present);
    {
        std::lock_guard lock(m_mutex);
        for (const std::string& path : removed)
            m_busIds.erase(path);
    }
    if (!m_listener)
        return;
    for (const std::string& path : removed)
        m_listener->OnUsbDeviceRemoved(path);
    for (const UsbDeviceInfo& info : arrived)
        m_listener->OnUsbDeviceArrived(info);
}

int CUsbIpTransport::Open(const std::string& path, std::unique_ptr<IUsbDevice>& device)
{
    std::string busId;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_busIds.find(path);
        if (it == m_busIds.end())
            return ENODEV;
        busId = it->second;
    }
    // One try: a refusal of a device that is still listed (a device this client has just released may look
    // busy until the server has seen the close) is tried again by the USB layer, which knows how long.
    const Deadline deadline = DeadlineIn(m_operationTimeout.load());
    const int error = Import(path, busId, device, deadline);
    if (error != 0)
        vlog::Warn("USB/IP: import of {} failed: {}", busId, SystemErrorText(static_cast<unsigned>(error)));
    return error;
}

int CUsbIpTransport::Import(const std::string& path, const std::string& busId,
                            std::unique_ptr<IUsbDevice>& device, Deadline deadline)
{
    SocketGuard socket{ConnectTo(m_host, m_port, deadline)};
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
                                            m_operationTimeout.load());
    return 0;
}

}  // namespace platform::usb
