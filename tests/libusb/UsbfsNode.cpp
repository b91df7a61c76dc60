#include "tests/libusb/UsbfsNode.h"

// <linux/ioctl.h> must come before <linux/usbdevice_fs.h> in C++.
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "sim/Instrument.h"

namespace test {

namespace {

// Reap adds this to the current time to get the deadline of a parked reap.
constexpr auto kReapPatience = std::chrono::milliseconds(1);
constexpr const char* kBoundDriverName = "velmar_test";

// These bits are promises the node has to keep: with REAP_AFTER_DISCONNECT, for example, Handle
// must go on answering reaps after gone_ is set.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                        USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                        USBDEVFS_CAP_BULK_SCATTER_GATHER;

// Resolves `length` bytes at the pointer stored at `offset` of `data`; null on failure.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    // The result is borrowed, so Submit takes its own references to what it keeps past the ioctl.
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    return resolved;
}

// A view, not a copy: what TryReap writes through it lands in the resolved URB data. The data must
// have been resolved for at least sizeof(usbdevfs_urb) bytes.
usbdevfs_urb& Raw(UMockdevIoctlData* urb)
{
    return *reinterpret_cast<usbdevfs_urb*>(urb->data);
}

}  // namespace

CUsbfsNode::CUsbfsNode(std::mutex& mutex, std::condition_variable& hostWake, sim::CInstrument& instrument,
                       int devnum, bool boundDriver)
    : m_mutex(mutex),
      m_hostWake(hostWake),
      m_instrument(instrument),
      m_devnum(devnum),
      m_driverBound(boundDriver)
{
    m_handler = umockdev_ioctl_base_new();
    g_signal_connect_after(m_handler, "handle-ioctl", G_CALLBACK(OnIoctl), this);
}

CUsbfsNode::~CUsbfsNode()
{
    for (auto* queue : {&m_bulkIn, &m_interruptIn, &m_finished})
        for (Urb& urb : *queue)
            Release(urb);
    if (m_parked)
        g_object_unref(m_parked);
    g_object_unref(m_handler);
}

std::string CUsbfsNode::DevNode() const
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", m_devnum);
    return node;
}

gboolean CUsbfsNode::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    auto& node = *static_cast<CUsbfsNode*>(self);
    std::lock_guard lock(node.m_mutex);
    node.Handle(client);
    return TRUE;
}

void CUsbfsNode::Handle(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (m_gone) {
        // What finished before the device went can still be reaped; everything else fails.
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
        if (!reap || !TryReap(client))
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(std::uint32_t));
        if (!caps)
            break;
        std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    case USBDEVFS_CLAIMINTERFACE:
        if (m_instrument.IsHeldOpen()) {
            umockdev_ioctl_client_complete(client, -1, EBUSY);  // another program's claim
            return;
        }
        [[fallthrough]];
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_SETCONFIGURATION:
        if (!Resolve(arg, 0, sizeof(unsigned int)))
            break;
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESET: umockdev_ioctl_client_complete(client, 0, 0); return;
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
        if (!data)
            break;
        if (!m_driverBound) {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return;
        }
        auto& getDriver = *reinterpret_cast<usbdevfs_getdriver*>(data->data);
        std::snprintf(getDriver.driver, sizeof getDriver.driver, "%s", kBoundDriverName);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
        if (!data)
            break;
        const auto& command = *reinterpret_cast<const usbdevfs_ioctl*>(data->data);
        if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT) && m_driverBound) {
            m_driverBound = false;
            ++m_counters.driverDetaches;
            umockdev_ioctl_client_complete(client, 0, 0);
        } else if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            umockdev_ioctl_client_complete(client, 0, 0);
        } else {
            umockdev_ioctl_client_complete(client, -1, ENODATA);
        }
        return;
    }
    case USBDEVFS_SUBMITURB: Submit(client, arg); return;
    case USBDEVFS_DISCARDURB: Discard(client, arg); return;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: Reap(client); return;
    default: umockdev_ioctl_client_complete(client, -1, ENOTTY); return;
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
}

void CUsbfsNode::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!urbData) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const usbdevfs_urb& raw = Raw(urbData);
    UMockdevIoctlData* buffer = nullptr;
    if (raw.buffer_length > 0) {
        buffer =
            Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(raw.buffer_length));
        if (!buffer) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    Urb urb;
    urb.urb = umockdev_ioctl_data_ref(urbData);
    urb.buffer = buffer ? umockdev_ioctl_data_ref(buffer) : nullptr;
    urb.address = urbData->client_addr;
    urb.type = raw.type;
    urb.endpoint = raw.endpoint;
    urb.length = raw.buffer_length;
    umockdev_ioctl_client_complete(client, 0, 0);

    const bool in = (urb.endpoint & 0x80) != 0;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        Control(urb);
        if (m_gone) {
            urb.status = -ESHUTDOWN;
            urb.actual = 0;
        }
        Finish(std::move(urb));
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK && !in) {
        ++m_counters.bulkOutUrbs;
        m_counters.lastBulkOutLength = static_cast<std::size_t>(urb.length);
        m_counters.lastBulkOutZeroPacket = (raw.flags & USBDEVFS_URB_ZERO_PACKET) != 0;
        if (m_counters.lastBulkOutZeroPacket)
            ++m_counters.zeroPacketUrbs;
        m_instrument.BulkOut(std::span<const std::uint8_t>(urb.buffer ? urb.buffer->data : nullptr,
                                                           static_cast<std::size_t>(urb.length)));
        // A cable pulled under the transfer ends it as the kernel does the URBs of a device gone.
        if (m_gone)
            urb.status = -ESHUTDOWN;
        else
            urb.actual = urb.length;
        Finish(std::move(urb));
        Pump();
    } else if (urb.type == USBDEVFS_URB_TYPE_BULK) {
        m_bulkIn.push_back(std::move(urb));
        Pump();
    } else if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT && in) {
        m_interruptIn.push_back(std::move(urb));
        Pump();
    } else {
        urb.status = -EPIPE;
        Finish(std::move(urb));
    }
}

void CUsbfsNode::Control(Urb& urb)
{
    if (!urb.buffer || urb.length < 8) {
        urb.status = -EPIPE;
        return;
    }
    const sim::SetupPacket setup = sim::SetupPacket::FromBytes(urb.buffer->data);
    const std::size_t dataLength =
        std::min<std::size_t>(setup.length, static_cast<std::size_t>(urb.length) - 8);
    const sim::ControlResult result = m_instrument.Control(
        setup, setup.IsIn() ? std::span<const std::uint8_t>()
                            : std::span<const std::uint8_t>(urb.buffer->data + 8, dataLength));
    if (result.stall) {
        urb.status = -EPIPE;
        return;
    }
    if (setup.IsIn()) {
        urb.in.assign(result.data.begin(), result.data.begin() + std::min(result.data.size(), dataLength));
        urb.actual = static_cast<int>(urb.in.size());
    } else {
        urb.actual = static_cast<int>(dataLength);
    }
}

void CUsbfsNode::Pump()
{
    while (!m_gone && !m_bulkIn.empty() && m_instrument.HasBulkIn()) {
        Urb urb = std::move(m_bulkIn.front());
        m_bulkIn.pop_front();
        if (m_instrument.PeekBulkInSize() > static_cast<std::size_t>(urb.length)) {
            urb.status = -EOVERFLOW;  // the frame stays for a larger read
        } else {
            urb.in = *m_instrument.TakeBulkIn();
            urb.actual = static_cast<int>(urb.in.size());
        }
        Finish(std::move(urb));
    }
    while (!m_gone && !m_interruptIn.empty() && m_instrument.HasInterrupt()) {
        Urb urb = std::move(m_interruptIn.front());
        m_interruptIn.pop_front();
        const auto record = *m_instrument.TakeInterrupt();
        urb.in.assign(record.begin(), record.begin() + std::min<std::size_t>(record.size(), urb.length));
        urb.actual = static_cast<int>(urb.in.size());
        Finish(std::move(urb));
    }
}

void CUsbfsNode::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    // The argument is the address of the URB itself.
    unsigned long address = 0;
    std::memcpy(&address, arg->data,
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    for (auto* queue : {&m_bulkIn, &m_interruptIn}) {
        for (auto it = queue->begin(); it != queue->end(); ++it) {
            if (it->address != address)
                continue;
            Urb urb = std::move(*it);
            queue->erase(it);
            ++m_counters.discards;
            urb.status = -ENOENT;
            umockdev_ioctl_client_complete(client, 0, 0);
            Finish(std::move(urb));
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // finished already
}

void CUsbfsNode::Finish(Urb urb)
{
    m_finished.push_back(std::move(urb));
    if (m_parked) {
        UMockdevIoctlClient* client = m_parked;
        m_parked = nullptr;
        TryReap(client);
        g_object_unref(client);
    }
}

void CUsbfsNode::Reap(UMockdevIoctlClient* client)
{
    if (TryReap(client))
        return;
    if (m_parked) {  // one reap at a time is all libusb sends; answer an older one now
        umockdev_ioctl_client_complete(m_parked, -1, EAGAIN);
        g_object_unref(m_parked);
    }
    m_parked = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    m_parkedDeadline = Clock::now() + kReapPatience;
    m_hostWake.notify_all();
}

bool CUsbfsNode::TryReap(UMockdevIoctlClient* client)
{
    if (m_finished.empty())
        return false;
    Urb urb = std::move(m_finished.front());
    m_finished.pop_front();
    usbdevfs_urb& raw = Raw(urb.urb);
    raw.status = urb.status;
    raw.actual_length = urb.actual;
    if (!urb.in.empty() && urb.buffer) {
        const std::size_t offset = urb.type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0;
        std::memcpy(urb.buffer->data + offset, urb.in.data(), urb.in.size());
    }
    UMockdevIoctlData* pointer = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (pointer && umockdev_ioctl_data_set_ptr(pointer, 0, urb.urb))
        umockdev_ioctl_client_complete(client, 0, 0);
    else
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    Release(urb);
    return true;
}

void CUsbfsNode::ExpireParkedReap()
{
    if (!m_parked)
        return;
    umockdev_ioctl_client_complete(m_parked, -1, m_gone ? ENODEV : EAGAIN);
    g_object_unref(m_parked);
    m_parked = nullptr;
}

void CUsbfsNode::Disconnect()
{
    if (m_gone)
        return;
    for (auto* queue : {&m_bulkIn, &m_interruptIn}) {
        while (!queue->empty()) {
            Urb urb = std::move(queue->front());
            queue->pop_front();
            urb.status = -ESHUTDOWN;
            Finish(std::move(urb));
        }
    }
    m_gone = true;  // finished URBs can still be reaped, as the kernel allows after a disconnect
}

// Moving an Urb copies these raw pointers, so a moved-from record must be dropped without a
// Release, or the references would be given back twice.
void CUsbfsNode::Release(Urb& urb)
{
    if (urb.buffer)
        umockdev_ioctl_data_unref(urb.buffer);
    if (urb.urb)
        umockdev_ioctl_data_unref(urb.urb);
    urb.buffer = nullptr;
    urb.urb = nullptr;
}

}  // namespace test
