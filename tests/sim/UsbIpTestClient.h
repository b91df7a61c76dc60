#pragma once
// A small blocking USB/IP client for tests: device list, import, URB submit and unlink, and raw bytes for
// feeding the server bad input. Every read waits at most five seconds.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

class UsbIpTestClient
{
public:
    struct Device
    {
        std::string busId;
        std::uint32_t busnum = 0;
        std::uint32_t devnum = 0;
        std::uint32_t speed = 0;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint8_t numInterfaces = 0;
        std::vector<std::uint8_t> interfaceClasses;
    };

    struct Ret
    {
        std::uint32_t command = 0;
        std::uint32_t seqnum = 0;
        std::int32_t status = 0;
        std::uint32_t actual = 0;
        std::vector<std::uint8_t> data;
    };

    UsbIpTestClient() = default;
    ~UsbIpTestClient();
    UsbIpTestClient(const UsbIpTestClient&) = delete;
    UsbIpTestClient& operator=(const UsbIpTestClient&) = delete;

    bool Connect(std::uint16_t port);
    void Close();

    bool SendRaw(const std::vector<std::uint8_t>& bytes);
    bool ReadExact(std::size_t count, std::vector<std::uint8_t>& out);
    // True when the server closed the connection (reading gives end of file, or the connection was reset).
    bool ClosedByServer();

    std::optional<std::vector<Device>> DevList();
    // The import reply's status, or nullopt when the connection broke; on 0, `device` gets the record.
    std::optional<std::uint32_t> Import(const std::string& busId, Device* device = nullptr);

    // Submits a URB and returns its sequence number. For OUT, `out` is the data.
    std::uint32_t Submit(std::uint32_t ep, bool in, std::uint32_t length,
                         std::array<std::uint8_t, 8> setup = {}, const std::vector<std::uint8_t>& out = {},
                         std::uint32_t numberOfPackets = 0xFFFFFFFF);
    std::uint32_t ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                            std::uint16_t index, std::uint16_t length);
    std::uint32_t Unlink(std::uint32_t seqnum);
    std::optional<Ret> Read();

    void SetDevId(std::uint32_t devid) { m_devid = devid; }
    std::uint32_t DevId() const { return m_devid; }

private:
    int m_fd = -1;
    std::uint32_t m_nextSeq = 1;
    std::uint32_t m_devid = 0;
    std::map<std::uint32_t, bool> m_inUrbs;  // seqnum -> IN
};

// A frame of the instrument link: header, body, CRC.
std::vector<std::uint8_t> MakeFrame(std::uint32_t protocol, std::uint32_t version, std::uint32_t msgId,
                                    const std::vector<std::uint8_t>& body = {});

}  // namespace simtest
