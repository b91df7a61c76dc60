/*
 * Buffers go round: Push fills one from spare_, Pop hands it to the caller, and Recycle returns
 * it.
 */
#include "usb/WriteQueue.h"

#include <utility>

namespace Ondel::USB {

void CWriteQueue::Push(const std::uint8_t* data, std::uint32_t length, void* context, std::int32_t writeId)
{
    QueuedWrite write;
    if (!spare_.empty()) {
        write.data = std::move(spare_.back());
        spare_.pop_back();
    }
    write.data.assign(data, data + length);
    write.context = context;
    write.writeId = writeId;
    queued_.push_back(std::move(write));
}

QueuedWrite CWriteQueue::Pop()
{
    // Needs a non-empty queue: front() of an empty deque is undefined.
    QueuedWrite write = std::move(queued_.front());
    queued_.pop_front();
    return write;
}

void CWriteQueue::Recycle(QueuedWrite&& done)
{
    // Caps the spares at 64; beyond that the buffer stays with done.
    if (spare_.size() < kMaxQueued)
        spare_.push_back(std::move(done.data));
}

void CWriteQueue::Clear()
{
    while (!queued_.empty())
        Recycle(Pop());
}

}  // namespace Ondel::USB
