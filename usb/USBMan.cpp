// CUSBMan: construction, start-up and teardown, the worker threads and the message sink's procedure.
#include "usb/USBMan.h"

#include <algorithm>
#include <cerrno>

#include "platform/CompletionPort.h"
#include "platform/DeviceRegistry.h"
#include "platform/MessageSink.h"
#include "platform/PowerNotifier.h"
#include "platform/Thread.h"
#include "platform/WaitEvent.h"
#include "usb/DeviceIdentifier.h"
#include "usb/DiagnosticTrace.h"
#include "usb/DriverRequests.h"
#include "usb/FactoryCallback.h"
#include "usb/PortOpener.h"
#include "usb/StreamCallback.h"
#include "usb/XUSBException.h"

namespace Ondel::USB {

namespace {

std::atomic<CUSBMan*> theManager{nullptr};

// A listener waits on the stop event and one event per slot, at most kMaxWaitEvents in all; more slots
// than one listener can watch are shared out among several.
constexpr std::int32_t kSlotsPerListener = static_cast<std::int32_t>(platform::kMaxWaitEvents) - 1;
// Slot indexes are completion keys and travel as signed 8-bit numbers.
constexpr std::int32_t kMostSlots = 127;
// Records taken per signal; more than that and the listener comes back for the rest.
constexpr int kMaxRecordsPerSignal = 1024;

}  // namespace

CUSBMan::CUSBMan(IFactoryCallback* callback, std::int32_t slotCount)
    : m_callback(callback), m_slotCount(std::clamp<std::int32_t>(slotCount, 0, kMostSlots))
{
    theManager = this;
    Init();
}

CUSBMan::~CUSBMan()
{
    Teardown();
    theManager = nullptr;
}

CUSBMan* CUSBMan::Get()
{
    return theManager;
}

void CUSBMan::SetTimings(int openSettleMs, int writeSyncTimeoutMs)
{
    m_openSettleMs = openSettleMs;
    m_writeSyncTimeoutMs = writeSyncTimeoutMs;
}

void CUSBMan::Init()
{
    for (std::int32_t i = 0; i < m_slotCount; ++i)
        m_slots.push_back(std::make_unique<PortSlot>(static_cast<std::int8_t>(i)));
    m_sink = std::make_unique<platform::CMessageSink>(
        [this](platform::SinkMessage message, std::uintptr_t parameter) {
            WindowProcedure(message, parameter);
        });
    m_stopEvent = std::make_unique<platform::CWaitEvent>(true, false);
    for (std::int32_t i = 0; i < m_slotCount; ++i)
        m_slotEvents.push_back(std::make_unique<platform::CWaitEvent>(false, false));
    for (std::int32_t first = 0; first < m_slotCount; first += kSlotsPerListener) {
        const auto from = static_cast<std::uint16_t>(first);
        const auto count = static_cast<std::uint16_t>(std::min(kSlotsPerListener, m_slotCount - first));
        auto& listener = m_listenerThreads.emplace_back(std::make_unique<platform::CThread>());
        listener->Start([this, from, count] { EventListenerThread(from, count); },
                        platform::ThreadPriority::AboveNormal);
    }
    m_completionPort = std::make_unique<platform::CCompletionPort>();
    m_completionThread = std::make_unique<platform::CThread>();
    m_completionThread->Start([this] { IOCompletionThread(); }, platform::ThreadPriority::AboveNormal);
    m_power = std::make_unique<platform::CPowerNotifier>();
    m_tickets.assign(m_slots.size(), 0);
    m_unidentified.assign(m_slots.size(), std::string());
    m_removalsSeen = m_listingSince = platform::CDeviceRegistry::Instance().LatestRemoval();
    m_identifier = std::make_unique<CDeviceIdentifier>(
        [this](const IdentifyJob& job, CDeviceDescription& description, IdentifyTry& report) {
            return QueryDeviceCapabilities(job.path, job.interfaceClass, description, &report);
        },
        [this] { m_sink->Post(platform::SinkMessage::Identified, 0); }, kIdentifyingWorkers);
    m_opener = std::make_unique<CPortOpener>(
        [](const OpenJob& job, std::unique_ptr<platform::CDeviceFile>& file) {
            return platform::CDeviceRegistry::Instance().Open(job.path, file);
        },
        [this](const OpenJob& job) { return StillListed(job.path, job.interfaceClass); },
        [this] { m_sink->Post(platform::SinkMessage::Opened, 0); }, kOpeningWorkers);
}

void CUSBMan::SetOpenRetry(const OpenRetryRule& rule)
{
    m_opener->SetRule(rule);
}

bool CUSBMan::StillListed(const std::string& path, const std::string& interfaceClass) const
{
    const std::vector<std::string> listed = platform::CDeviceRegistry::Instance().List(interfaceClass);
    return std::find(listed.begin(), listed.end(), path) != listed.end();
}

void CUSBMan::Teardown()
{
    Stop();
    StopIdentification();
    m_opener->Stop();
    m_power.reset();
    // The listeners share their stop event; the completion thread ends when the port stops. All are joined.
    m_stopEvent->Set();
    for (auto& listener : m_listenerThreads)
        listener->Join();
    m_listenerThreads.clear();
    m_stopEvent.reset();
    m_slotEvents.clear();
    m_completionPort->Stop();
    m_completionThread->Join();
    m_sink.reset();
    // A handle that no stream closed is closed with its slot; its completions go to the stopped port.
    m_slots.clear();
    m_completionPort.reset();
}

PortSlot* CUSBMan::SlotAt(std::uint8_t slot) const
{
    return slot < m_slots.size() ? m_slots[slot].get() : nullptr;
}

void CUSBMan::WindowProcedure(platform::SinkMessage message, std::uintptr_t parameter)
{
    switch (message) {
    case platform::SinkMessage::DeviceChange:
        TakeRemovals();
        StartScanTimer();
        break;
    case platform::SinkMessage::PowerBroadcast: OnPowerBroadcast(parameter); break;
    case platform::SinkMessage::RearmRead:
        RenewRead(static_cast<std::uint8_t>(static_cast<std::int8_t>(parameter & 0xFF)));
        break;
    case platform::SinkMessage::Identified: TakeIdentified(); break;
    case platform::SinkMessage::Opened: TakeOpened(); break;
    }
}

void CUSBMan::RenewRead(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s || s->closing || !s->opened || !s->HandleValid())
        return;
    try {
        ReadAsync(slot, s->readBuffer.get(), kSlotBufferSize);
    } catch (const XUSBException& e) {
        // Never out of the message sink. A read still outstanding is what renewal wants anyway.
        if (e.GetResult().code != RESULT_READ_PENDING)
            Report(*s, e.GetResult());
    }
}

void CUSBMan::OnPowerBroadcast(std::uintptr_t type)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        PortSlot& s = *m_slots[i];
        if (!s.opened || !s.HandleValid())
            continue;
        if (type == platform::PowerSuspend) {
            s.suspended = true;
        } else if (type == platform::PowerResumeAutomatic && s.suspended) {
            s.suspended = false;
            if (!s.closing)
                RenewRead(static_cast<std::uint8_t>(i));
        }
    }
}

void CUSBMan::Report(PortSlot& slot, const UsbResult& result)
{
    std::lock_guard lock(slot.reportMutex);
    if (slot.callback && slot.opened && !slot.closing)
        slot.callback->OnError(result);
}

void CUSBMan::ForgetCallback(std::uint8_t slot, IStreamCallback* callback)
{
    PortSlot* s = SlotAt(slot);
    if (!s)
        return;
    std::lock_guard lock(s->reportMutex);
    if (s->callback == callback)
        s->callback = nullptr;
}

void CUSBMan::EventListenerThread(std::uint16_t firstSlot, std::uint16_t slotCount)
{
    std::vector<platform::CWaitEvent*> list{m_stopEvent.get()};
    for (std::uint16_t i = 0; i < slotCount; ++i)
        list.push_back(m_slotEvents[firstSlot + i].get());
    for (;;) {
        const int which = platform::WaitForAnyEvent(list, -1);
        if (which == 0)
            return;
        if (which >= 1 && which <= slotCount) {
            ReadInterrupt(static_cast<std::uint8_t>(firstSlot + which - 1));
            continue;
        }
        const auto error = static_cast<std::uint32_t>(errno);
        TraceFailure("EventListenerThread: Invalid wait result", error);
        m_callback->OnManagerError({RESULT_WAIT_FAILED, error});
        return;
    }
}

void CUSBMan::ReadInterrupt(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s)
        return;
    std::lock_guard lock(s->reportMutex);
    // A signal that arrives for a slot that is closing or closed reaches nobody.
    if (!s->callback || !s->opened || s->closing || !s->HandleValid())
        return;
    for (int taken = 0; taken < kMaxRecordsPerSignal; ++taken) {
        std::uint8_t record[16] = {};
        std::uint32_t returned = 0;
        const int error = ReadInterruptRecord(*s->handle, record, returned);
        if (error != 0) {
            s->callback->OnInterruptRead({RESULT_INTERRUPT_READ_FAILED, static_cast<std::uint32_t>(error)},
                                         nullptr, 0);
            return;
        }
        if (returned == 0)
            return;
        s->callback->OnInterruptRead({RESULT_SUCCESS, 0}, record, 16);
    }
    m_slotEvents[slot]->Set();  // more are queued: come back for them
}

void CUSBMan::IOCompletionThread()
{
    platform::Completion completion;
    while (m_completionPort->Wait(completion))
        DispatchCompletion(completion.key, completion.record, completion.generation);
}

void CUSBMan::DispatchCompletion(std::uintptr_t key, platform::CIoRecord* record, std::uint64_t generation)
{
    const auto index = static_cast<std::int8_t>(key & 0xFF);
    PortSlot* s = index < 0 ? nullptr : SlotAt(static_cast<std::uint8_t>(index));
    if (!s)
        return;
    const auto slot = static_cast<std::uint8_t>(index);
    // A completion of an operation that a later one has replaced (the slot was closed since) is stale; the
    // handlers tell, under the lock that a new open's retirement of the records takes.
    if (record == &s->readOverlapped) {
        OnReadComplete(slot, generation);
    } else if (record == &s->writeOverlapped) {
        OnWriteComplete(slot, generation);
    } else {
        TraceFailure("IOCompletionThread", 0);
        Report(*s, {RESULT_NO_MATCHING_OVERLAPPED, 0});
    }
}

void CUSBMan::OnReadComplete(std::uint8_t slot, std::uint64_t generation)
{
    PortSlot& s = *SlotAt(slot);
    UsbResult result;
    {
        // Held from the check to the end of the read's state: an open of the slot that begins meanwhile
        // waits, so a late completion neither reaches its stream nor clears its read.
        std::lock_guard lock(s.reportMutex);
        if (generation != s.readOverlapped.Generation())
            return;
        std::size_t bytes = 0;
        int error = 0;
        if (s.readOverlapped.GetResult(bytes, error, true)) {
            result = {RESULT_SUCCESS, 0};
        } else {
            result.detail = static_cast<std::uint32_t>(error);
            TraceFailure("GetOverlappedResult: ReadAsync", result.detail);
            if (s.opening)
                result.code = RESULT_SUCCESS;
            else if (!s.suspended)
                result.code = RESULT_BULK_READ_FAILED;
        }
        if (s.closing || s.suspended) {
            s.readPending = false;
            return;
        }
        if (s.callback && s.opened && bytes > 0)
            s.callback->OnBulkRead(result, s.readBuffer.get(), static_cast<std::uint32_t>(bytes));
        // Cleared after the report: the read buffer is free again only now.
        s.readPending = false;
    }
    if (result.code == RESULT_SUCCESS && !m_sink->Post(platform::SinkMessage::RearmRead, slot))
        Report(s, {RESULT_POST_MESSAGE_FAILED, 0});
}

void CUSBMan::OnWriteComplete(std::uint8_t slot, std::uint64_t generation)
{
    PortSlot& s = *SlotAt(slot);
    // Held while the next write starts too: the slot does not begin to close, nor its device go, meanwhile.
    std::lock_guard lock(s.reportMutex);
    if (generation != s.writeOverlapped.Generation())
        return;
    UsbResult result;
    std::size_t bytes = 0;
    int error = 0;
    if (s.writeOverlapped.GetResult(bytes, error, true))
        result = {RESULT_SUCCESS, 0};
    else
        result = {RESULT_BULK_WRITE_FAILED, static_cast<std::uint32_t>(error)};
    if (result.code != RESULT_SUCCESS)
        TraceFailure("GetOverlappedResult: WriteAsync", result.detail);
    if (s.callback && s.opened && !s.closing)
        s.callback->OnBulkWrite(result, static_cast<std::uint32_t>(bytes), s.writeContext, s.writeId);
    StartNextWrite(s);
}

}  // namespace Ondel::USB
