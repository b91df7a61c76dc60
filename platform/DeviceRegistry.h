#pragma once
// The process's table of present device interfaces: drivers add an interface (a path under an interface
// class, with the node that opens it) when a device arrives and remove it when the device goes. Every
// change is broadcast to the message sinks as a device-change message.
#include <cstdint>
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

    // Paths of the present interfaces of a class, in the order they were added.
    std::vector<std::string> List(const std::string& interfaceClass);
    // 0 and the open file; ENOENT when the path is not present; otherwise the node's error.
    int Open(const std::string& path, std::unique_ptr<CDeviceFile>& file);
    // The location given with the path, or empty.
    std::string LocationOf(const std::string& path);

private:
    struct Entry
    {
        std::string path;
        std::string interfaceClass;
        std::shared_ptr<IDeviceNode> node;
        std::string location;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform
