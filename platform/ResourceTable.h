#pragma once
// Blobs linked into the executable (the OS image, the icons, the layout), found by type and identifier:
// "BIN" 101, the icon group "APPICON". These keys name the resources in the resource build and in the
// window alike, so the window finds what was linked in without a second table of names.
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

// A resource identifier: a number (101) or a name ("APPICON").
struct ResourceId
{
    ResourceId(int number) : number(number) {}
    ResourceId(const char* name) : name(name) {}
    bool operator==(const ResourceId& other) const { return number == other.number && name == other.name; }

    int number = -1;
    std::string_view name;
};

struct ResourceEntry
{
    std::string_view type;
    ResourceId id;
    const unsigned char* start;  // null when the blob is not in this executable
    const unsigned char* end;
};

enum class ResourceStatus {
    Found,
    NotFound,     // no entry of that type and identifier
    NotLoadable,  // the entry exists but its bytes are missing
    NotLockable,  // the bytes are there but cannot be handed out as one 32-bit sized block
};

struct ResourceData
{
    ResourceStatus status = ResourceStatus::NotFound;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
};

class CResourceTable
{
public:
    explicit CResourceTable(std::vector<ResourceEntry> entries) : m_entries(std::move(entries)) {}

    // The bytes of the resource, read-only and alive as long as the program; they are never copied.
    ResourceData Find(std::string_view type, ResourceId id) const;

private:
    std::vector<ResourceEntry> m_entries;
};

}  // namespace platform
