/*
 * Exposes the blobs linked into the executable as spans over their own bytes, and puts the OS
 * image and the icon in a table that is looked up by type and identifier. The spans neither copy
 * nor own anything; the bytes they refer to stay in place for as long as the program runs.
 */
#include "resources/Embedded.h"

// Start and end of each blob, defined by the assembler sources generated from Embed.S.in.
extern "C" {
extern const unsigned char velmar_layout_start[], velmar_layout_end[];
extern const unsigned char velmar_logo_start[], velmar_logo_end[];
extern const unsigned char velmar_appicon_start[], velmar_appicon_end[];
extern const unsigned char velmar_os_image_start[], velmar_os_image_end[];
}

namespace resources {

namespace {

std::span<const unsigned char> Between(const unsigned char* start, const unsigned char* end)
{
    return {start, end};
}

}  // namespace

std::span<const unsigned char> Layout()
{
    return Between(velmar_layout_start, velmar_layout_end);
}
std::span<const unsigned char> Logo()
{
    return Between(velmar_logo_start, velmar_logo_end);
}
std::span<const unsigned char> AppIcon()
{
    return Between(velmar_appicon_start, velmar_appicon_end);
}
std::span<const unsigned char> OsImage()
{
    return Between(velmar_os_image_start, velmar_os_image_end);
}

const platform::CResourceTable& Table()
{
    // Built on the first call; later calls get a reference to the same table.
    static const platform::CResourceTable table({
        {kImageType, kImageId, velmar_os_image_start, velmar_os_image_end},
        {kIconType, kIconName, velmar_appicon_start, velmar_appicon_end},
    });
    return table;
}

}  // namespace resources
