// A hidden window that receives device-interface notifications for every class, as the tool's does, and
// keeps those of the main interface class.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class DeviceChangeWindow
{
public:
    DeviceChangeWindow();
    ~DeviceChangeWindow();
    DeviceChangeWindow(const DeviceChangeWindow&) = delete;
    DeviceChangeWindow& operator=(const DeviceChangeWindow&) = delete;

    bool Ready() const { return m_window && m_notification; }
    // Pumps messages until a change of that kind for that path (compared without case) arrives (true) or
    // the limit passes (false).
    bool WaitFor(WPARAM event, const std::string& path, DWORD limitMs);

private:
    struct Change
    {
        WPARAM event;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
        std::string path;
    };

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
    std::vector<Change> m_changes;
};
