#pragma once
// A device as the identification asks it: once one request goes unanswered (ETIMEDOUT), every later request
// fails at once with the same error, so that a hung device costs one time-out, not one per request.
#include "platform/DeviceFile.h"

namespace Ondel::USB {

class CGiveUpDevice : public platform::CDeviceFile
{
public:
    explicit CGiveUpDevice(platform::CDeviceFile& device) : device_(device) {}

    bool GaveUp() const { return gaveUp_; }

    int Read(std::uint8_t* buffer, std::size_t size, platform::CIoRecord& record) override;
    int Write(const std::uint8_t* data, std::size_t length, platform::CIoRecord& record) override;
    int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                std::size_t outputLength, std::size_t& returned) override;
    void CancelIo() override;

private:
    platform::CDeviceFile& device_;
    bool gaveUp_ = false;
};

}  // namespace Ondel::USB
