// CUSBMan: opening and closing slots, bulk reads and writes, event registration.
#include "usb/USBMan.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "log/Log.h"
#include "platform/CompletionPort.h"
#include "platform/DeviceRegistry.h"
#include "platform/WaitEvent.h"
#include "usb/DiagnosticTrace.h"
#include "usb/DriverRequests.h"
#include "usb/PortOpener.h"
#include "usb/StreamCallback.h"
#include "usb/WakeUpFrame.h"
#include "usb/WriteId.h"
#include "usb/XUSBException.h"

namespace Ondel::USB {

namespace {

constexpr int kMaxDrainedRecords = 1024;
constexpr auto kWriteSyncBusyLimit = std::chrono::milliseconds(100);  // longest wait for the previous write
constexpr int kWakeUpPolls = 100;                                     // ClosePort: 5 ms each
constexpr auto kWakeUpPoll = std::chrono::milliseconds(5);

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until the slot's previous write has ended, at most `limit`; false when it is still going.
bool WaitForWriteIdle(PortSlot& s, std::chrono::milliseconds limit)
{
    std::unique_lock lock(s.writeMutex);
    return s.writeDone.wait_for(lock, limit, [&s] { return !s.writePending; });
}

// Ends the record's current generation, so that completions still queued for it are dropped.
void Retire(platform::CIoRecord& record)
{
    record.Begin();
    record.Complete(ECANCELED, 0);
}

}  // namespace

void CUSBMan::OpenPort(std::uint8_t slot, IStreamCallback* callback)
{
    PortSlot* s = SlotAt(slot);
    if (!s || s->path.empty())
        throw XUSBException(RESULT_OPEN_FAILED, ENODEV);
    // A slot is open for one stream at a time: another stream asking for it is refused before anything of
    // the holder's changes (its callback above all, or its reports would go astray).
    if (IsTaken(slot))
        throw XUSBException(RESULT_ALREADY_OPENED, EBUSY);
    {
        std::lock_guard lock(s->reportMutex);
        s->callback = callback;
    }
    s->openTicket = ++m_nextOpenTicket;
    const std::string interfaceClass = m_knownList.Contains(s->path)
                                           ? m_knownList.At(m_knownList.IndexOf(s->path)).interfaceClass
                                           : std::string{};
    vlog::Debug("USB slot {}: opening {}", slot, s->path);
    m_opener->Add({slot, s->openTicket, s->path, interfaceClass});
}

bool CUSBMan::IsTaken(std::uint8_t slot) const
{
    const PortSlot* s = SlotAt(slot);
    return s && (s->opened || s->HandleValid() || s->openTicket != 0);
}

void CUSBMan::TakeOpened()
{
    for (OpenResult& result : m_opener->TakeResults()) {
        const std::uint8_t slot = result.job.slot;
        PortSlot* s = SlotAt(slot);
        // The result of an open that was ended since (the stream went, the device went, the slot was opened
        // anew) is dropped, and its file closed.
        if (!s || s->openTicket != result.job.ticket || s->path != result.job.path)
            continue;
        s->openTicket = 0;
        UsbResult outcome{RESULT_SUCCESS, 0};
        if (result.error == EACCES)
            outcome = {RESULT_ALREADY_OPENED, 0};
        else if (result.error == EPERM)
            outcome = {RESULT_NOT_PERMITTED, 0};
        else if (result.error != 0)
            outcome = {RESULT_OPEN_FAILED, static_cast<std::uint32_t>(result.error)};
        else
            try {
                FinishOpen(*s, slot, std::move(result.file));
            } catch (const XUSBException& e) {
                outcome = e.GetResult();
            }
        IStreamCallback* callback = nullptr;
        {
            std::lock_guard lock(s->reportMutex);
            callback = s->callback;
        }
        if (callback)
            callback->OnOpened(outcome);
    }
}

void CUSBMan::FinishOpen(PortSlot& slot, std::uint8_t index, std::unique_ptr<platform::CDeviceFile> file)
{
    PortSlot* s = &slot;
    {
        std::lock_guard lock(s->reportMutex);
        s->handle = std::move(file);
    }
    try {
        StartPortIo(*s, index);
    } catch (const XUSBException&) {
        // A half-opened device is closed again: left open it would stay locked to this process.
        {
            std::lock_guard lock(s->reportMutex);
            s->closing = true;
            s->handle.reset();
        }
        s->opened = false;
        s->opening = false;
        s->readPending = false;
        EndWrites(*s);
        throw;
    }
    vlog::Info("USB slot {}: opened", index);
}

void CUSBMan::CancelOpen(PortSlot& slot)
{
    if (slot.openTicket == 0)
        return;
    m_opener->Cancel(slot.openTicket);
    slot.openTicket = 0;
}

void CUSBMan::ReleasePort(std::uint8_t slot, IStreamCallback* callback)
{
    PortSlot* s = SlotAt(slot);
    if (!s)
        return;
    {
        std::lock_guard lock(s->reportMutex);
        if (s->callback != callback)
            return;  // the slot is another stream's now, or nobody's
    }
    struct Forget
    {
        CUSBMan& manager;
        std::uint8_t slot;
        IStreamCallback* callback;
        ~Forget() { manager.ForgetCallback(slot, callback); }
    } forget{*this, slot, callback};
    if (s->openTicket != 0) {
        vlog::Debug("USB slot {}: open given up", slot);
        CancelOpen(*s);
    } else if (!s->path.empty()) {
        ClosePort(slot);
    }
}

void CUSBMan::StartPortIo(PortSlot& slot, std::uint8_t index)
{
    PortSlot* s = &slot;
    if (s->eventNotify) {
        for (int i = 0; i < kMaxDrainedRecords; ++i) {
            std::uint8_t record[16];
            std::uint32_t returned = 0;
            const int e = ReadInterruptRecord(*s->handle, record, returned);
            if (e != 0)
                throw XUSBException(RESULT_INTERRUPT_READ_FAILED, static_cast<std::uint32_t>(e));
            if (returned == 0)
                break;
        }
        const UsbResult registered = RegisterEvent(index);
        if (registered.code != RESULT_SUCCESS)
            throw XUSBException(registered);
    }
    try {
        StartRegisteredIo(*s, index);
    } catch (const XUSBException&) {
        // The driver lets go of the slot's event before the handle closes.
        if (s->eventNotify)
            UnregisterEvent(index);
        throw;
    }
}

void CUSBMan::StartRegisteredIo(PortSlot& slot, std::uint8_t index)
{
    PortSlot* s = &slot;
    {
        // Completions of the last open still on their way are dropped from here (OnReadComplete).
        std::lock_guard lock(s->reportMutex);
        Retire(s->readOverlapped);
        Retire(s->writeOverlapped);
    }
    s->opened = true;
    s->closing = false;
    EndWrites(*s);
    s->readPending = false;
    s->opening = true;
    if (const int error = s->handle->Associate(*m_completionPort, index); error != 0)
        throw XUSBException(RESULT_CREATE_PORT_FAILED, static_cast<std::uint32_t>(error));
    ReadAsync(index, s->readBuffer.get(), kSlotBufferSize);
    // The device settles for m_openSettleMs after its first read (a read failing meanwhile is renewed); the
    // stream ends that with EndOpening on a timer, so the event loop goes on meanwhile.
    if (m_openSettleMs <= 0)
        s->opening = false;
}

void CUSBMan::EndOpening(std::uint8_t slot)
{
    if (PortSlot* s = SlotAt(slot))
        s->opening = false;
}

bool CUSBMan::ReadAsync(std::uint8_t slot, std::uint8_t* buffer, std::uint32_t size)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->HandleValid())
        throw XUSBException(RESULT_BULK_READ_FAILED, EBADF);
    if (s->readPending)
        throw XUSBException(RESULT_READ_PENDING, 0);
    s->readPending = true;
    const int error = s->handle->Read(buffer, size, s->readOverlapped);
    if (error != 0) {
        s->readPending = false;
        throw XUSBException(RESULT_BULK_READ_FAILED, static_cast<std::uint32_t>(error));
    }
    return true;
}

std::int32_t CUSBMan::WriteAsync(std::uint8_t slot, const std::uint8_t* data, std::uint32_t length,
                                 void* context)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->HandleValid())
        throw XUSBException(RESULT_BULK_WRITE_FAILED, EBADF);
    // Refused whole rather than cut to the buffer.
    if (length > kSlotBufferSize)
        throw XUSBException(RESULT_BULK_WRITE_FAILED, EMSGSIZE);
    {
        // Behind a write on the wire the frame waits its turn; the completion thread starts it.
        std::lock_guard lock(s->writeMutex);
        if (s->writePending) {
            if (s->writeQueue.Full())
                throw XUSBException(RESULT_BULK_WRITE_FAILED, EBUSY);
            const std::int32_t id = NextWriteId();
            s->writeQueue.Push(data, length, context, id);
            return id;
        }
        s->writePending = true;
    }
    s->writeContext = context;
    s->writeId = NextWriteId();
    std::memcpy(s->writeBuffer.get(), data, length);
    const int error = s->handle->Write(s->writeBuffer.get(), length, s->writeOverlapped);
    if (error != 0) {
        EndWrites(*s);
        TraceFailure("WriteSync: WriteFile", static_cast<std::uint32_t>(error));
        throw XUSBException(RESULT_BULK_WRITE_FAILED, static_cast<std::uint32_t>(error));
    }
    return s->writeId;
}

void CUSBMan::StartNextWrite(PortSlot& s)
{
    for (;;) {
        QueuedWrite next;
        {
            std::lock_guard lock(s.writeMutex);
            if (s.writeQueue.Empty() || s.closing || !s.opened || !s.HandleValid()) {
                // A slot that closes drops what waits, as it drops the report of the write on the wire.
                s.writeQueue.Clear();
                s.writePending = false;
                s.writeDone.notify_all();
                return;
            }
            next = s.writeQueue.Pop();
        }
        s.writeContext = next.context;
        s.writeId = next.writeId;
        const auto length = static_cast<std::uint32_t>(next.data.size());
        std::memcpy(s.writeBuffer.get(), next.data.data(), length);
        const int error = s.handle->Write(s.writeBuffer.get(), length, s.writeOverlapped);
        {
            std::lock_guard lock(s.writeMutex);
            s.writeQueue.Recycle(std::move(next));
        }
        if (error == 0)
            return;
        // Ends as a write on the wire ends that the device fails (the device has gone, mostly).
        if (s.callback && s.opened && !s.closing)
            s.callback->OnBulkWrite({RESULT_BULK_WRITE_FAILED, static_cast<std::uint32_t>(error)}, 0,
                                    s.writeContext, s.writeId);
    }
}

void CUSBMan::EndWrites(PortSlot& s)
{
    std::lock_guard lock(s.writeMutex);
    s.writeQueue.Clear();
    s.writePending = false;
    s.writeDone.notify_all();
}

std::size_t CUSBMan::QueuedWrites(std::uint8_t slot) const
{
    PortSlot* s = SlotAt(slot);
    if (!s)
        return 0;
    std::lock_guard lock(s->writeMutex);
    return s->writeQueue.Size();
}

std::uint32_t CUSBMan::WriteSync(std::uint8_t slot, const std::uint8_t* data, std::uint32_t length)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->HandleValid())
        throw XUSBException(RESULT_BULK_WRITE_FAILED, EBADF);
    if (length > kSlotBufferSize)
        throw XUSBException(RESULT_BULK_WRITE_FAILED, EMSGSIZE);
    if (!WaitForWriteIdle(*s, kWriteSyncBusyLimit)) {
        TraceFailure("WriteAsync: WriteFile already pending", EBUSY);
        throw XUSBException(RESULT_BULK_WRITE_FAILED, EBUSY);
    }
    // The record and the write buffer stay ours until the completion thread has seen the transfer end,
    // also when we stop waiting for it: nothing reuses them before.
    s->writePending = true;
    s->writeContext = nullptr;
    std::memcpy(s->writeBuffer.get(), data, length);
    const int error = s->handle->Write(s->writeBuffer.get(), length, s->writeOverlapped);
    if (error != 0) {
        EndWrites(*s);
        throw XUSBException(RESULT_BULK_WRITE_FAILED, static_cast<std::uint32_t>(error));
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(m_writeSyncTimeoutMs)) {
            TraceFailure("WriteSync: WriteFile Timeout", ETIMEDOUT);
            throw XUSBException(RESULT_BULK_WRITE_FAILED, ETIMEDOUT);
        }
        std::size_t bytes = 0;
        int e = 0;
        if (s->writeOverlapped.GetResult(bytes, e, false))
            return static_cast<std::uint32_t>(bytes);
        if (e != EINPROGRESS) {
            TraceFailure("WriteSync: GetOverlappedResult", static_cast<std::uint32_t>(e));
            throw XUSBException(RESULT_BULK_WRITE_FAILED, static_cast<std::uint32_t>(e));
        }
        SleepMs(10);
    }
}

void CUSBMan::ClosePort(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->opened || !s->HandleValid())
        return;
    {
        std::lock_guard lock(s->reportMutex);
        s->closing = true;
    }
    if (s->readPending || s->writePending)
        UnblockPendingIo(slot);
    const UsbResult withdrawn = s->eventNotify ? UnregisterEvent(slot) : UsbResult{RESULT_SUCCESS, 0};
    {
        // Closing waits for the device's outstanding transfers; their completions are dropped.
        std::lock_guard lock(s->reportMutex);
        s->handle.reset();
    }
    s->opened = false;
    s->opening = false;
    s->readPending = false;
    EndWrites(*s);
    s->suspended = false;
    vlog::Info("USB slot {}: closed", slot);
    if (withdrawn.code != RESULT_SUCCESS) {
        ResetSlot(*s);
        throw XUSBException(withdrawn);
    }
}

void CUSBMan::UnblockPendingIo(std::uint8_t slot)
{
    PortSlot& s = *SlotAt(slot);
    if (s.writePending) {
        // The slot's own write, whatever thread started it (the completion thread starts queued ones). A
        // device that can only cancel everything takes the read with it: then wait for both to have ended
        // before looking at the read.
        const bool alone = s.handle->Cancel(s.writeOverlapped);
        for (int i = 0; i < kWakeUpPolls && (s.writePending || (!alone && s.readPending)); ++i)
            std::this_thread::sleep_for(kWakeUpPoll);
    }
    if (!s.readPending)
        return;
    // The read ends when the instrument answers: send it a question.
    try {
        const auto frame = WakeUpFrame();
        vlog::Debug("USB slot {}: wakes its outstanding read with the wake-up frame ({} bytes)", slot,
                    frame.size());
        if (WriteSync(slot, frame.data(), static_cast<std::uint32_t>(frame.size())) == frame.size())
            for (int i = 0; i < kWakeUpPolls && s.readPending; ++i)
                std::this_thread::sleep_for(kWakeUpPoll);
    } catch (const XUSBException&) {
        // Closing goes on without the wake-up.
    }
}

void CUSBMan::ResetSlot(PortSlot& s)
{
    {
        std::lock_guard lock(s.reportMutex);
        s.handle.reset();
        Retire(s.readOverlapped);
        Retire(s.writeOverlapped);
    }
    s.path.clear();
    s.opened = false;
    s.opening = false;
    s.readPending = false;
    EndWrites(s);
    s.closing = false;
    s.suspended = false;
    s.writeContext = nullptr;
    s.writeId = -1;
    s.description.reset();
}

bool CUSBMan::IsOpen(std::uint8_t slot) const
{
    const PortSlot* s = SlotAt(slot);
    return s && s->opened && s->HandleValid();
}

CDeviceDescription* CUSBMan::GetDescription(std::uint8_t slot) const
{
    const PortSlot* s = SlotAt(slot);
    return s ? s->description.get() : nullptr;
}

UsbResult CUSBMan::RegisterEvent(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->HandleValid())
        return {RESULT_REGISTER_EVENT_FAILED, EBADF};
    const int error = RegisterEventHandle(*s->handle, m_slotEvents[slot]->Handle());
    if (error != 0) {
        TraceFailure("  RegisterEvent::DeviceIoControl", static_cast<std::uint32_t>(error));
        return {RESULT_REGISTER_EVENT_FAILED, static_cast<std::uint32_t>(error)};
    }
    return {RESULT_SUCCESS, 0};
}

UsbResult CUSBMan::UnregisterEvent(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s || !s->HandleValid())
        return {RESULT_SUCCESS, 0};
    const int error = UnregisterEventHandle(*s->handle, m_slotEvents[slot]->Handle());
    if (error != 0) {
        TraceFailure("UnregisterEvent::DeviceIoControl", static_cast<std::uint32_t>(error));
        return {RESULT_UNREGISTER_EVENT_FAILED, static_cast<std::uint32_t>(error)};
    }
    return {RESULT_SUCCESS, 0};
}

}  // namespace Ondel::USB
