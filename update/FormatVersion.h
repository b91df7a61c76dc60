#pragma once
#include <cstdint>
#include <wx/string.h>

// A version in hundredths as the user reads it: 150 -> "v1.50". Odd versions are test releases and also
// name their build: 151, 801 -> "v1.51, build 801".
wxString FormatVersion(uint16_t version, uint16_t build);
