// The blobs as resources of the executable (velmar-update.rc): FindResourceA, LoadResource, LockResource
// and SizeofResource; they stay mapped with the program and are never copied.
#include "resources/Embedded.h"

#include <windows.h>

namespace resources {

namespace {

// As the resource table reads it: not found, found but not loadable (no start), loaded but not lockable
// (no end), or the bytes.
struct Blob
{
    bool found = false;
    const unsigned char* start = nullptr;
    const unsigned char* end = nullptr;
};

Blob Load(const char* type, const char* name)
{
    HRSRC found = FindResourceA(nullptr, name, type);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (!loaded)
        return {true};
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    if (!data)
        return {true, reinterpret_cast<const unsigned char*>(loaded), nullptr};
    return {true, data, data + SizeofResource(nullptr, found)};
}

std::span<const unsigned char> Span(const Blob& blob)
{
    return blob.start && blob.end ? std::span<const unsigned char>(blob.start, blob.end)
                                  : std::span<const unsigned char>();
}

const Blob& Image()
{
    static const Blob blob = Load(kImageType, MAKEINTRESOURCEA(kImageId));
    return blob;
}

const Blob& IconFile()
{
    static const Blob blob = Load("ICOFILE", kIconName);
    return blob;
}

}  // namespace

std::span<const unsigned char> Layout()
{
    static const Blob blob = Load("XRC", "LAYOUT");
    return Span(blob);
}

std::span<const unsigned char> Logo()
{
    static const Blob blob = Load("BMPFILE", "LOGO");
    return Span(blob);
}

std::span<const unsigned char> AppIcon()
{
    return Span(IconFile());
}

std::span<const unsigned char> OsImage()
{
    return Span(Image());
}

const platform::CResourceTable& Table()
{
    static const platform::CResourceTable table = [] {
        std::vector<platform::ResourceEntry> entries;
        if (Image().found)
            entries.push_back({kImageType, kImageId, Image().start, Image().end});
        if (IconFile().found)
            entries.push_back({kIconType, kIconName, IconFile().start, IconFile().end});
        return platform::CResourceTable(std::move(entries));
    }();
    return table;
}

}  // namespace resources
