#include "platform/DeviceRegistry.h"

#include <algorithm>
#include <cerrno>

#include "platform/DeviceFile.h"
#include "platform/MessageSink.h"
#include "platform/SystemDevices.h"

namespace platform {

CDeviceRegistry& CDeviceRegistry::Instance()
{
    static CDeviceRegistry registry;
    return registry;
}

void CDeviceRegistry::Add(const std::string& path, const std::string& interfaceClass,
                          std::shared_ptr<IDeviceNode> node, const std::string& location)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& e) { return e.path == path; });
        m_entries.push_back({path, interfaceClass, std::move(node), location});
    }
    CMessageSink::Broadcast(SinkMessage::DeviceChange, 0);
}

void CDeviceRegistry::Remove(const std::string& path)
{
    std::shared_ptr<IDeviceNode> gone;  // released outside the lock
    {
        std::lock_guard lock(m_mutex);
        auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
        if (it == m_entries.end())
            return;
        gone = std::move(it->node);
        m_entries.erase(it);
        NoteRemovedLocked(path);
    }
    CMessageSink::Broadcast(SinkMessage::DeviceChange, 0);
}

std::vector<std::string> CDeviceRegistry::List(const std::string& interfaceClass)
{
    std::vector<int> systemFailures;
    return List(interfaceClass, systemFailures);
}

std::vector<std::string> CDeviceRegistry::List(const std::string& interfaceClass,
                                               std::vector<int>& systemFailures)
{
    std::vector<std::string> paths = ListSystemInterfaces(interfaceClass, systemFailures);
    std::lock_guard lock(m_mutex);
    for (const Entry& e : m_entries)
        if (e.interfaceClass == interfaceClass)
            paths.push_back(e.path);
    return paths;
}

int CDeviceRegistry::Open(const std::string& path, std::unique_ptr<CDeviceFile>& file)
{
    std::shared_ptr<IDeviceNode> node;
    {
        std::lock_guard lock(m_mutex);
        auto it =
            std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
        if (it != m_entries.end())
            node = it->node;
    }
    return node ? node->Open(file) : OpenSystemDevice(path, file);
}

std::string CDeviceRegistry::LocationOf(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    auto it =
        std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.path == path; });
    return it == m_entries.end() ? std::string{} : it->location;
}

void CDeviceRegistry::NoteRemoved(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    NoteRemovedLocked(path);
}

void CDeviceRegistry::NoteRemovedLocked(const std::string& path)
{
    constexpr std::size_t kKeptRemovals = 256;
    m_removals.emplace_back(++m_lastRemoval, path);
    if (m_removals.size() > kKeptRemovals)
        m_removals.pop_front();
}

std::vector<std::pair<std::uint64_t, std::string>> CDeviceRegistry::RemovedSince(std::uint64_t& seen)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::uint64_t, std::string>> removed;
    for (const auto& removal : m_removals)
        if (removal.first > seen)
            removed.push_back(removal);
    seen = m_lastRemoval;
    return removed;
}

std::uint64_t CDeviceRegistry::LatestRemoval()
{
    std::lock_guard lock(m_mutex);
    return m_lastRemoval;
}

}  // namespace platform
