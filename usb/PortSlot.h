#pragma once
// One device position of the USB manager: the listed device's path and description, its open device file
// and the I/O state shared between the GUI thread and the worker threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/DeviceFile.h"
#include "platform/IoRecord.h"
#include "usb/DeviceDescription.h"
#include "usb/WriteQueue.h"

namespace Ondel::USB {

class IStreamCallback;

inline constexpr std::uint32_t kSlotBufferSize = 0xC000;  // 49152 bytes

struct PortSlot
{
    explicit PortSlot(std::int8_t slotIndex);

    bool HandleValid() const { return handle != nullptr; }

    std::string path;  // empty when free
    std::int8_t index;
    std::atomic<bool> opened{false};
    std::atomic<bool> opening{false};
    // The open under way on an opening worker (0: none); GUI thread only.
    std::uint64_t openTicket = 0;
    // The device registry's latest removal when the path was listed here: removals up to it were of an
    // earlier device under that path. GUI thread only.
    std::uint64_t listedAfter = 0;
    std::unique_ptr<CDeviceDescription> description;
    IStreamCallback* callback = nullptr;  // guarded by reportMutex
    platform::CIoRecord readOverlapped;
    platform::CIoRecord writeOverlapped;
    std::atomic<bool> readPending{false};
    std::atomic<bool> writePending{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> suspended{false};
    bool eventNotify = false;
    std::unique_ptr<std::uint8_t[]> readBuffer;
    std::unique_ptr<std::uint8_t[]> writeBuffer;
    void* writeContext = nullptr;
    std::int32_t writeId = -1;

    // Held by a worker while it reports to the callback or reads interrupt records from the handle, and by
    // the GUI thread while it changes the callback or starts closing: no report reaches a stream after its
    // slot began to close, and no worker touches a handle being closed.
    std::mutex reportMutex;

    // The writes asked for while one is on the wire. WriteAsync queues behind a pending write and returns;
    // the completion thread starts the next queued write when the previous one has ended, in order, and
    // clears writePending when none is left. Both under writeMutex, which is taken after reportMutex when
    // both are held; writeDone is signalled when the slot's writes have all ended.
    std::mutex writeMutex;
    std::condition_variable writeDone;
    CWriteQueue writeQueue;  // guarded by writeMutex

    // Declared last, so destroyed first: a device file still open when the slot goes ends its outstanding
    // reads and writes into the records, buffers and locks above, which must still be there.
    std::unique_ptr<platform::CDeviceFile> handle;  // none while closed
};

}  // namespace Ondel::USB
