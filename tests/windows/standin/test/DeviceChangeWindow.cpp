#include "DeviceChangeWindow.h"

#include <dbt.h>

#include "ToolSide.h"

namespace {
constexpr char kClassName[] = "StandInTestEventWindow";

// The path of a notification, narrow or wide (Wine sends the wide form).
std::string PathOf(const DEV_BROADCAST_HDR* header, bool wide)
{
    if (!wide)
        return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header)->dbcc_name;
    const wchar_t* name = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header)->dbcc_name;
    std::string path;
    // Characters outside ASCII become '?', so only plain ASCII paths survive the conversion
    // unchanged.
    for (; *name; ++name)
        path.push_back(static_cast<char>(*name < 0x80 ? *name : '?'));
    return path;
}
}  // namespace

DeviceChangeWindow::DeviceChangeWindow()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);
    m_window =
        CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!m_window)
        return;
    SetWindowLongPtrA(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m_notification = RegisterDeviceNotificationA(
        m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
}

DeviceChangeWindow::~DeviceChangeWindow()
{
    if (m_notification)
        UnregisterDeviceNotification(m_notification);
    if (m_window)
        DestroyWindow(m_window);
}

LRESULT CALLBACK DeviceChangeWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<DeviceChangeWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && self && lParam &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            // Both forms agree up to the class; a path starts with "\\", whose wide form has a 0 byte second.
            const auto* item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(header);
            const bool wide = item->dbcc_name[0] != '\0' && item->dbcc_name[1] == '\0';
            if (IsEqualGUID(item->dbcc_classguid, kMainInterfaceClass))
                self->m_changes.push_back({wParam, PathOf(header, wide)});
        }
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool DeviceChangeWindow::WaitFor(WPARAM event, const std::string& path, DWORD limitMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        for (auto it = m_changes.begin(); it != m_changes.end(); ++it)
            if (it->event == event && _stricmp(it->path.c_str(), path.c_str()) == 0) {
                m_changes.erase(it);
                return true;
            }
        const DWORD spent = GetTickCount() - start;
        if (spent >= limitMs)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, limitMs - spent, QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}
