#pragma once
// The bulk writes of one slot that wait for the write on the wire to end, in the order they were asked
// for. Each holds a copy of its frame; the copies' buffers are kept for the next writes, so a slot that
// sends steadily allocates nothing once its queue has been as long as it gets. Not locked: the slot's
// writeMutex guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace Ondel::USB {

struct QueuedWrite
{
    std::vector<std::uint8_t> data;
    void* context = nullptr;
    std::int32_t writeId = -1;
};

class CWriteQueue
{
public:
    // Writes waiting at most per slot; a port sends one request and a display frame or two at a time.
    static constexpr std::size_t kMaxQueued = 64;

    bool Empty() const { return m_queued.empty(); }
    std::size_t Size() const { return m_queued.size(); }
    bool Full() const { return m_queued.size() >= kMaxQueued; }

    // Appends a copy of the frame.
    void Push(const std::uint8_t* data, std::uint32_t length, void* context, std::int32_t writeId);
    // Takes the oldest write; its buffer goes back with Recycle once the frame has been copied out.
    QueuedWrite Pop();
    void Recycle(QueuedWrite&& done);
    // Drops every waiting write (their buffers are kept).
    void Clear();

private:
    std::deque<QueuedWrite> m_queued;
    std::vector<std::vector<std::uint8_t>> m_spare;
};

}  // namespace Ondel::USB
