/*
 * Looks up a linked-in blob by walking the entries in order, so the first one that matches both
 * type and identifier decides the answer, even when its bytes prove unusable.
 */
#include "platform/ResourceTable.h"

#include <limits>

namespace platform {

ResourceData CResourceTable::Find(std::string_view type, ResourceId id) const
{
    for (const ResourceEntry& entry : m_entries) {
        if (entry.type != type || !(entry.id == id))
            continue;
        if (!entry.start)
            return {ResourceStatus::NotLoadable};
        // A block of 4294967295 bytes still passes; one more would not fit the 32-bit size.
        if (!entry.end || entry.end < entry.start ||
            static_cast<uint64_t>(entry.end - entry.start) > std::numeric_limits<uint32_t>::max())
            return {ResourceStatus::NotLockable};
        return {ResourceStatus::Found, entry.start, static_cast<uint32_t>(entry.end - entry.start)};
    }
    return {ResourceStatus::NotFound};
}

}  // namespace platform
