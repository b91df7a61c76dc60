// The message sink as the hidden top-level window of class "USBEventWindow": it receives the system's
// WM_DEVICECHANGE and WM_POWERBROADCAST and the messages that threads post to it (PostMessageA); its window
// procedure runs on the thread that made it, the GUI thread, whose event loop dispatches its messages.
#include "platform/MessageSink.h"

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <wx/app.h>

#include "log/Log.h"
#include "platform/DeviceRegistry.h"
#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

constexpr const char* kClassName = "USBEventWindow";
constexpr UINT WM_REARM_READ = WM_USER + 1;
constexpr UINT WM_IDENTIFIED = WM_USER + 2;  // identification results are ready
constexpr UINT WM_OPENED = WM_USER + 3;      // results of opens are ready

// Sinks alive; posting happens under this lock so that no post meets a sink being destroyed.
std::mutex sinksMutex;
std::vector<CMessageSink*> sinks;

UINT MessageOf(SinkMessage message)
{
    switch (message) {
    case SinkMessage::DeviceChange: return WM_DEVICECHANGE;
    case SinkMessage::PowerBroadcast: return WM_POWERBROADCAST;
    case SinkMessage::RearmRead: return WM_REARM_READ;
    case SinkMessage::Identified: return WM_IDENTIFIED;
    case SinkMessage::Opened: return WM_OPENED;
    }
    return WM_NULL;
}

// The interface path of an arrival or removal, from the notification's own size: Windows gives the form
// of the registration (8-bit here), Wine always the wide one.
std::string InterfacePathOf(LPARAM lParam)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    constexpr std::size_t kNameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header->dbch_size <= kNameAt)
        return {};
    const auto* name = reinterpret_cast<const char*>(lParam) + kNameAt;
    const std::size_t room = header->dbch_size - kNameAt;
    const bool wide = room >= 2 && name[0] != 0 && name[1] == 0;
    std::string path;
    for (std::size_t i = 0; i < room && name[i] != 0; i += wide ? 2 : 1)
        path += name[i] >= 0x20 && name[i] < 0x7F ? name[i] : '?';
    return path;
}

void LogDeviceChange(WPARAM wParam, LPARAM lParam)
{
    if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)
        vlog::Info("USBEventWindow: WM_DEVICECHANGE {} {}",
                   wParam == DBT_DEVICEARRIVAL ? "DBT_DEVICEARRIVAL" : "DBT_DEVICEREMOVECOMPLETE",
                   InterfacePathOf(lParam));
}

}  // namespace

class CMessageSink::CHandler
{
public:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
};

LRESULT CALLBACK CMessageSink::CHandler::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                         LPARAM lParam)
{
    auto* sink = reinterpret_cast<CMessageSink*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!sink)
        return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_DEVICECHANGE:
        LogDeviceChange(wParam, lParam);
        // The interface that went is noted at once: it may be back under the same path before the next
        // listing, and the manager must still see it as gone.
        if (wParam == DBT_DEVICEREMOVECOMPLETE)
            if (const std::string path = InterfacePathOf(lParam); !path.empty())
                CDeviceRegistry::Instance().NoteRemoved(path);
        sink->m_procedure(SinkMessage::DeviceChange, wParam);
        return TRUE;
    case WM_POWERBROADCAST: sink->m_procedure(SinkMessage::PowerBroadcast, wParam); return TRUE;
    case WM_REARM_READ: sink->m_procedure(SinkMessage::RearmRead, wParam); return TRUE;
    case WM_IDENTIFIED: sink->m_procedure(SinkMessage::Identified, wParam); return TRUE;
    case WM_OPENED: sink->m_procedure(SinkMessage::Opened, wParam); return TRUE;
    default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

namespace {

void RegisterWindowClass(WNDPROC procedure)
{
    static const bool registered = [procedure] {
        WNDCLASSA windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = kClassName;
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;  // a failure shows as a failed CreateWindowExA
}

}  // namespace

CMessageSink::CMessageSink(Procedure procedure)
    : m_handler(std::make_unique<CHandler>()), m_procedure(std::move(procedure))
{
    RegisterWindowClass(CHandler::WindowProcedure);
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    m_handler->window = CreateWindowExA(0, kClassName, "NULL", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 200, 150, nullptr, nullptr, instance, nullptr);
    if (!m_handler->window) {
        vlog::Error("USBEventWindow: {}", win32::DescribeFailure("CreateWindowExA", GetLastError()));
        return;
    }
    SetWindowLongPtrA(m_handler->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Arrivals and removals of every device interface class, the kernel drivers' among them.
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m_handler->notification = RegisterDeviceNotificationA(
        m_handler->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    std::lock_guard lock(sinksMutex);
    sinks.push_back(this);
}

CMessageSink::~CMessageSink()
{
    HWND window = nullptr;
    {
        std::lock_guard lock(sinksMutex);
        std::erase(sinks, this);
        window = m_handler->window;
        m_handler->window = nullptr;  // nobody can post any more
    }
    if (m_handler->notification)
        UnregisterDeviceNotification(m_handler->notification);
    // The messages still queued for the window go with it.
    if (window)
        DestroyWindow(window);
}

bool CMessageSink::Post(SinkMessage message, std::uintptr_t parameter)
{
    std::lock_guard lock(sinksMutex);
    if (!m_handler->window)
        return false;
    if (PostMessageA(m_handler->window, MessageOf(message), parameter, 0))
        return true;
    vlog::Debug("{}", win32::DescribeFailure("PostMessage", GetLastError()));
    return false;
}

void CMessageSink::Broadcast(SinkMessage message, std::uintptr_t parameter)
{
    // A device change of the process's own drivers reaches the sinks as the system's would.
    const WPARAM wParam = message == SinkMessage::DeviceChange ? DBT_DEVNODES_CHANGED : parameter;
    std::lock_guard lock(sinksMutex);
    for (CMessageSink* sink : sinks)
        if (sink->m_handler->window)
            PostMessageA(sink->m_handler->window, MessageOf(message), wParam, 0);
}

void CMessageSink::DispatchQueued()
{
    // The sinks' messages wait in the thread's message queue, for its windows.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

}  // namespace platform
