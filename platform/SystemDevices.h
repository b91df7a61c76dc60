#pragma once
// The device interfaces that the system itself lists (on Windows: those of installed kernel drivers,
// through the device set-up services), beside the ones that in-process drivers add to CDeviceRegistry.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class CDeviceFile;

// Paths of the present interfaces of a class ("{GUID}"), in the system's order; empty where the system
// lists none (Linux). Each system call of the listing that fails adds its errno to `failures`, and the
// listing goes on with what it can still read.
std::vector<std::string> ListSystemInterfaces(const std::string& interfaceClass, std::vector<int>& failures);
// Opens such a path for exclusive, overlapped use: 0 and the file, EACCES when it is held, ENOENT when
// there is no such device, or another errno.
int OpenSystemDevice(const std::string& path, std::unique_ptr<CDeviceFile>& file);
// How many bytes a handle takes where a device request carries one (the event registered with a driver):
// the width of the system's own handles, 8 on 64-bit Windows also for a 32-bit program, 4 on 32-bit
// Windows; 8 on Linux, whose in-process driver takes either.
std::size_t SystemHandleWidth();
// Whether two spellings name the same interface path: a device notification may spell it in another case
// than the listing does on Windows; on Linux the paths are compared as they are.
bool SameInterfacePath(const std::string& a, const std::string& b);

}  // namespace platform
