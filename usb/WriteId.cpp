/*
 * Hands out write ids from one mutex-guarded counter shared by all threads.
 */
#include "usb/WriteId.h"

#include <limits>
#include <mutex>

namespace Ondel::USB {

namespace {

std::mutex counterMutex;
std::int32_t counter = 0;

}  // namespace

std::int32_t NextWriteId()
{
    std::lock_guard lock(counterMutex);
    const std::int32_t id = counter;
    // Compared before adding, since signed overflow is undefined: 2147483647 is followed by 0.
    counter = id == std::numeric_limits<std::int32_t>::max() ? 0 : id + 1;
    return id;
}

void SetNextWriteId(std::int32_t value)
{
    std::lock_guard lock(counterMutex);
    counter = value < 0 ? 0 : value;
}

}  // namespace Ondel::USB
