// The tool's side of the stand-in driver's tests: what the tool does with an instrument's unit, the way
// it does it (listing the interface class's present paths, the port's overlapped open, the identification
// query's synchronous open, device requests without an OVERLAPPED record).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The interface class of the instrument's main interface.
extern const GUID kMainInterfaceClass;

// The present device paths of the main interface class.
std::vector<std::string> ListPresentPaths();
// The one listed path of a stand-in unit, or "" if none is listed.
std::string StandInPath();

HANDLE OpenPort(const std::string& path);   // GENERIC_READ | GENERIC_WRITE, exclusive, overlapped
HANDLE OpenQuery(const std::string& path);  // GENERIC_READ, exclusive, synchronous

// DeviceIoControl without an OVERLAPPED record: 0 or the Win32 error; `returned` gets the byte count.
DWORD Request(HANDLE device, DWORD code, const void* input, DWORD inputLength, void* output,
              DWORD outputLength, DWORD* returned);

// An event handle as the driver takes it from a 64-bit process: 8 bytes, little-endian.
std::vector<uint8_t> HandleRecord(HANDLE handle);
