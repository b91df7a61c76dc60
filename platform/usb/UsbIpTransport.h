#pragma once
// The virtual bus: a USB/IP client that imports the devices exported by a server on this machine. It polls
// the server's device list a few times a second and reports what came and went. The list is taken as the
// truth: the server lists the devices on its bus, imported ones included; a device it no longer lists has
// gone, and its import connection ends with it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/usb/UsbIpPort.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbIpTransport : public IUsbTransport {
public:
    static constexpr std::uint16_t kDefaultPort = usbip::kDefaultPort;
    static constexpr std::chrono::milliseconds kDefaultPollInterval{200};

    explicit CUsbIpTransport(std::uint16_t port = kDefaultPort,
                             std::chrono::milliseconds pollInterval = kDefaultPollInterval);
    ~CUsbIpTransport() override;

    void Start(IUsbTransportListener& listener) override;
    void Stop() override;
    void Rescan() override;  // polls on the calling thread
    int Open(const std::string& path, std::unique_ptr<IUsbDevice>& device) override;

    std::string PathOf(const std::string& busId, std::uint32_t devNum) const;

private:
    struct Known {
        std::string busId;
        UsbDeviceInfo info;
    };

    void Run();
    void Poll();
    bool FetchDeviceList(std::map<std::string, Known>& devices);
    bool WasImported(const std::string& path);
    int Import(const std::string& path, const std::string& busId, std::unique_ptr<IUsbDevice>& device);

    const std::string host_ = "127.0.0.1";
    const std::uint16_t port_;
    const std::chrono::milliseconds pollInterval_;

    std::mutex pollMutex_;  // one poll at a time; guards known_ and listener_
    IUsbTransportListener* listener_ = nullptr;
    std::map<std::string, Known> known_;  // by path

    std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    bool stop_ = false;
    std::map<std::string, std::string> busIds_;  // path -> bus id, for Open
    std::set<std::string> imported_;  // paths this client has imported at some time
    std::thread poller_;
};

}  // namespace platform::usb
