#pragma once
// A device handle of the system opened with CreateFileA and FILE_FLAG_OVERLAPPED: bulk reads and writes
// are overlapped ReadFile and WriteFile on the records' OVERLAPPED, device requests DeviceIoControl, and
// the association with a completion port is CreateIoCompletionPort, after which the system posts every
// completion of the handle there itself.
#include <windows.h>

#include <mutex>
#include <vector>

#include "platform/DeviceFile.h"

namespace platform::win32 {

class CSystemDeviceFile : public CDeviceFile
{
public:
    explicit CSystemDeviceFile(HANDLE handle) : m_handle(handle) {}
    // Cancels what is outstanding and waits for it to end before the handle is closed: the records and
    // buffers of those operations belong to the caller, who may free them next.
    ~CSystemDeviceFile() override;

    int Read(std::uint8_t* buffer, std::size_t size, CIoRecord& record) override;
    int Write(const std::uint8_t* data, std::size_t length, CIoRecord& record) override;
    int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                std::size_t outputLength, std::size_t& returned) override;
    // CancelIoEx on each record's OVERLAPPED: CancelIo would reach only what the calling thread started,
    // and a slot's writes are started on the completion thread too.
    void CancelIo() override;
    bool Cancel(CIoRecord& record) override;
    void Abort() override;
    int Associate(CCompletionPort& port, std::uintptr_t key) override;

private:
    int Start(CIoRecord& record, bool read, void* buffer, std::size_t size);

    HANDLE m_handle;
    std::mutex m_mutex;
    bool m_associated = false;
    std::vector<CIoRecord*> m_used;  // every record this handle has started an operation on
};

}  // namespace platform::win32
