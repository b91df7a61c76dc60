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
        std::lock_guard lock(mutex_);
        arrivals_.push_back(device);
        if (std::find(present_.begin(), present_.end(), device.path) == present_.end())
            present_.push_back(device.path);
        changed_.notify_all();
    }
    void OnUsbDeviceRemoved(const std::string& path) override
    {
        std::lock_guard lock(mutex_);
        removals_.push_back(path);
        present_.erase(std::remove(present_.begin(), present_.end(), path), present_.end());
        changed_.notify_all();
    }

    // Waits until `count` arrivals (removals) were reported; false after `limit`.
    bool WaitForArrivals(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrivals_.size() >= count; });
    }
    bool WaitForRemovals(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return removals_.size() >= count; });
    }
    std::vector<platform::usb::UsbDeviceInfo> Arrivals()
    {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    std::vector<std::string> Removals()
    {
        std::lock_guard lock(mutex_);
        return removals_;
    }
    // The paths of the devices present now: arrived and not removed since, in order of arrival.
    std::vector<std::string> Present()
    {
        std::lock_guard lock(mutex_);
        return present_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::usb::UsbDeviceInfo> arrivals_;
    std::vector<std::string> removals_;
    std::vector<std::string> present_;
};

}  // namespace test
