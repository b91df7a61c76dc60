#pragma once
// Records what a USB transport reports, for tests that wait on it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/UsbTransport.h"

namespace test {

class CTransportListener : public platform::usb::IUsbTransportListener
{
public:
    void OnUsbDeviceArrived(const platform::usb::UsbDeviceInfo& device) override
    {
        std::lock_guard lock(m_mutex);
        m_arrivals.push_back(device);
        if (std::find(m_present.begin(), m_present.end(), device.path) == m_present.end())
            m_present.push_back(device.path);
        m_changed.notify_all();
    }
    void OnUsbDeviceRemoved(const std::string& path) override
    {
        std::lock_guard lock(m_mutex);
        m_removals.push_back(path);
        m_present.erase(std::remove(m_present.begin(), m_present.end(), path), m_present.end());
        m_changed.notify_all();
    }

    // Waits until `count` arrivals (removals) were reported; false after `limit`.
    bool WaitForArrivals(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_arrivals.size() >= count; });
    }
    bool WaitForRemovals(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_removals.size() >= count; });
    }
    std::vector<platform::usb::UsbDeviceInfo> Arrivals()
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    std::vector<std::string> Removals()
    {
        std::lock_guard lock(m_mutex);
        return m_removals;
    }
    // The paths of the devices present now: arrived and not removed since, in order of arrival.
    std::vector<std::string> Present()
    {
        std::lock_guard lock(m_mutex);
        return m_present;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<platform::usb::UsbDeviceInfo> m_arrivals;
    std::vector<std::string> m_removals;
    std::vector<std::string> m_present;
};

}  // namespace test
