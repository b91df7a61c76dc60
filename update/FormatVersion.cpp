#include "update/FormatVersion.h"

wxString FormatVersion(uint16_t version, uint16_t build)
{
    const wxString suffix = (version % 2 != 0) ? wxString::Format(", build %d", build) : wxString();
    // "v%.2f" with a decimal point whatever the user's locale.
    return "v" + wxString::FromCDouble(version / 100.0, 2) + suffix;
}
