#pragma once
// An open device: what a device path gives when it is opened (OpenDevice). Bulk reads and writes are
// overlapped: they return at once and end later in their CIoRecord, which is then also posted to the
// completion port the file is associated with. Control requests complete before they return.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

class CCompletionPort;
class CIoRecord;

class CDeviceFile
{
public:
    virtual ~CDeviceFile() = default;  // closes the device; outstanding operations end first

    // Start an overlapped read or write: 0 when started, or errno (the record is then not used).
    virtual int Read(std::uint8_t* buffer, std::size_t size, CIoRecord& record) = 0;
    virtual int Write(const std::uint8_t* data, std::size_t length, CIoRecord& record) = 0;
    // A device request with its input and output buffers: 0 and the bytes returned, or errno.
    virtual int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                        std::size_t outputLength, std::size_t& returned) = 0;
    // Cancels the outstanding reads and writes, whatever thread started them; they end with ECANCELED
    // unless already done.
    virtual void CancelIo() = 0;
    // Cancels the operation of that record alone, whatever thread started it: true. False when the device
    // can only cancel all its reads and writes together: it has then done so.
    virtual bool Cancel(CIoRecord& record);
    // From another thread: ends every request of the device, a waiting control request included, where the
    // device can; nothing more succeeds on it afterwards. The file must still be destroyed.
    virtual void Abort() {}

    // From now on finished operations are also posted to `port` under `key`: 0, or the error when the
    // system refuses (a device handle of the system is associated with the port itself).
    virtual int Associate(CCompletionPort& port, std::uintptr_t key);

protected:
    // The device calls this when an operation ends: completes the record, then posts it.
    void Finish(CIoRecord& record, int error, std::size_t bytes);

private:
    std::mutex m_mutex;
    CCompletionPort* m_port = nullptr;
    std::uintptr_t m_key = 0;
};

}  // namespace platform
