#pragma once
// The table of present device interfaces: those the system lists (platform/SystemDevices: the interfaces
// of installed kernel drivers on Windows) and those of the process's own drivers, which add an interface (a
// path under an interface class, with the node that opens it) when a device arrives and remove it when the
// device goes. Every change of the process's own is broadcast to the message sinks as a device-change
// message; the system announces its own changes to the sinks on Windows.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class CDeviceFile;

// What a driver registers for a device interface.
class IDeviceNode
{
public:
    virtual ~IDeviceNode() = default;
    // Opens the device for exclusive use: 0 and the file, EACCES when it is open already (here or in
    // another program), or another errno.
    virtual int Open(std::unique_ptr<CDeviceFile>& file) = 0;
};

class CDeviceRegistry
{
public:
    static CDeviceRegistry& Instance();

    // `location`: where the device is plugged in (stays the same across its re-plugs there), or empty.
    void Add(const std::string& path, const std::string& interfaceClass, std::shared_ptr<IDeviceNode> node,
             const std::string& location = {});
    void Remove(const std::string& path);

    // Paths of the present interfaces of a class: the system's first, then the process's own in the order
    // they were added. The errno of each failed system call of the listing is added to `systemFailures`.
    std::vector<std::string> List(const std::string& interfaceClass, std::vector<int>& systemFailures);
    std::vector<std::string> List(const std::string& interfaceClass);
    // 0 and the open file; ENOENT when the path is not present; otherwise the node's (or the system's)
    // error.
    int Open(const std::string& path, std::unique_ptr<CDeviceFile>& file);
    // The location given with the path, or empty.
    std::string LocationOf(const std::string& path);

    // Removals as they happen: those of the process's own interfaces, and those the system announces
    // (NoteRemoved, from its device notification). Each gets the next number; RemovedSince gives the paths
    // removed after number `seen`, oldest first, and moves `seen` on to the latest. Only the latest few
    // hundred are kept. A reader can thus follow a device that leaves and comes back under the same path
    // before anyone has listed the devices again.
    void NoteRemoved(const std::string& path);
    std::vector<std::pair<std::uint64_t, std::string>> RemovedSince(std::uint64_t& seen);
    std::uint64_t LatestRemoval();

private:
    struct Entry
    {
        std::string path;
        std::string interfaceClass;
        std::shared_ptr<IDeviceNode> node;
        std::string location;
    };
    void NoteRemovedLocked(const std::string& path);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::deque<std::pair<std::uint64_t, std::string>> m_removals;
    std::uint64_t m_lastRemoval = 0;
};

}  // namespace platform
