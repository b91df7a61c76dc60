#pragma once
// The bridge's channel to the stand-in driver: its control device, opened overlapped, so that the wait for
// the next request (IOCTL_STANDIN_NEXT, held pending by the driver) never holds up the answers, presences
// and interrupt records that other threads send meanwhile, and so that the wait can be given up.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/windows/standin/StandInProtocol.h"

namespace standin {

class CDriverChannel
{
public:
    CDriverChannel() = default;
    ~CDriverChannel();
    CDriverChannel(const CDriverChannel&) = delete;
    CDriverChannel& operator=(const CDriverChannel&) = delete;

    // Opens the control device: 0, or the system's error (the driver is not there, or has its bridge).
    DWORD Open();
    void Close();

    // The number of units the driver started.
    bool Units(std::uint32_t& count);

    enum class NextResult { Request, Stopped, Failed };
    // Waits for the next request until `stop` is signalled. On Request, `message` holds what the driver
    // sent: the header and its input bytes, not yet checked.
    NextResult Next(HANDLE stop, std::vector<std::uint8_t>& message);

    // The answer to a request, with its data bytes (at most STANDIN_MAX_DATA).
    bool Complete(std::uint32_t id, std::uint32_t status, std::uint32_t length, const std::uint8_t* data,
                  std::size_t dataLength);
    bool Presence(std::uint32_t unit, bool present, const std::uint8_t (&interfaceClass)[16]);
    bool Interrupt(std::uint32_t unit, const std::uint8_t (&record)[16]);

private:
    // One request on the control device, awaited; false with GetLastError set.
    bool Call(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
              std::size_t outputLength, DWORD& returned);

    HANDLE m_handle = INVALID_HANDLE_VALUE;
    // The wait for the next request: its buffer and record live as long as the channel, so that a wait
    // the driver is slow to end after its cancellation never writes to freed memory.
    std::vector<std::uint8_t> m_nextBuffer = std::vector<std::uint8_t>(STANDIN_MAX_MESSAGE);
    OVERLAPPED m_next{};
};

}  // namespace standin
