#pragma once
// The instrument's name wherever a text names it ("Please connect your %s to the USB port.").
inline constexpr const char* kInstrumentName = "Velmar Varud";
