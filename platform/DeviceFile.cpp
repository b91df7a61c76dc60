#include "platform/DeviceFile.h"

#include "platform/CompletionPort.h"
#include "platform/IoRecord.h"

namespace platform {

int CDeviceFile::Associate(CCompletionPort& port, std::uintptr_t key)
{
    std::lock_guard lock(m_mutex);
    m_port = &port;
    m_key = key;
    return 0;
}

bool CDeviceFile::Cancel(CIoRecord& /*record*/)
{
    CancelIo();
    return false;
}

void CDeviceFile::Finish(CIoRecord& record, int error, std::size_t bytes)
{
    CCompletionPort* port = nullptr;
    std::uintptr_t key = 0;
    {
        std::lock_guard lock(m_mutex);
        port = m_port;
        key = m_key;
    }
    const std::uint64_t generation = record.Generation();
    record.Complete(error, bytes);
    if (port)
        port->Post(key, &record, generation);
}

}  // namespace platform
