#pragma once
// The virtual bus: a USB/IP client that imports the devices exported by a server on this machine. It polls
// the server's device list a few times a second and reports what came and went. The list is taken as the
// truth: the server lists the devices on its bus, imported ones included; a device it no longer lists has
// gone, and its import connection ends with it. A list that cannot be read says nothing about the devices:
// only a refused connection (no server) means that none is plugged in.
//
// Every exchange with the server (the list, an import, a packet sent on an import connection) ends within
// one operation time-out as a whole, so that a server that trickles bytes or stops reading cannot hold
// the caller.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/usb/UsbIpPort.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbIpTransport : public IUsbTransport
{
public:
    static constexpr std::uint16_t kDefaultPort = usbip::kDefaultPort;
    static constexpr std::chrono::milliseconds kDefaultPollInterval{200};
    static constexpr std::chrono::milliseconds kDefaultOperationTimeout{2000};

    explicit CUsbIpTransport(std::uint16_t port = kDefaultPort,
                             std::chrono::milliseconds pollInterval = kDefaultPollInterval);
    ~CUsbIpTransport() override;

    void Start(IUsbTransportListener& listener) override;
    void Stop() override;
    void Rescan() override;  // polls on the calling thread
    int Open(const std::string& path, std::unique_ptr<IUsbDevice>& device) override;

    std::string PathOf(const std::string& busId, std::uint32_t devNum) const;
    // Seam for tests: the time-out of one whole exchange with the server.
    void SetOperationTimeout(std::chrono::milliseconds timeout) { m_operationTimeout = timeout; }

    enum class ListResult { Listed, NoServer, Failed };

private:
    struct Known
    {
        std::string busId;
        UsbDeviceInfo info;
    };

    void Run();
    void Poll();
    ListResult FetchDeviceList(std::map<std::string, Known>& devices);
    int Import(const std::string& path, const std::string& busId, std::unique_ptr<IUsbDevice>& device,
               std::chrono::steady_clock::time_point deadline);

    const std::string m_host = "127.0.0.1";
    const std::uint16_t m_port;
    const std::chrono::milliseconds m_pollInterval;
    std::atomic<std::chrono::milliseconds> m_operationTimeout{kDefaultOperationTimeout};

    std::mutex m_pollMutex;  // one poll at a time; guards m_known and m_listener
    IUsbTransportListener* m_listener = nullptr;
    std::map<std::string, Known> m_known;  // by path
    bool m_listRead = false;  // whether the last poll read the device list: the log tells each change

    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<std::string, std::string> m_busIds;  // path -> bus id, for Open
    std::thread m_poller;
};

}  // namespace platform::usb
