#include "usb/WriteQueue.h"

#include <utility>

namespace Ondel::USB {

void CWriteQueue::Push(const std::uint8_t* data, std::uint32_t length, void* context, std::int32_t writeId)
{
    QueuedWrite write;
    if (!m_spare.empty()) {
        write.data = std::move(m_spare.back());
        m_spare.pop_back();
    }
    write.data.assign(data, data + length);
    write.context = context;
    write.writeId = writeId;
    m_queued.push_back(std::move(write));
}

QueuedWrite CWriteQueue::Pop()
{
    QueuedWrite write = std::move(m_queued.front());
    m_queued.pop_front();
    return write;
}

void CWriteQueue::Recycle(QueuedWrite&& done)
{
    if (m_spare.size() < kMaxQueued)
        m_spare.push_back(std::move(done.data));
}

void CWriteQueue::Clear()
{
    while (!m_queued.empty())
        Recycle(Pop());
}

}  // namespace Ondel::USB
