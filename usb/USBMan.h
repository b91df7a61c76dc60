#pragma once
// The USB manager: lists the driver's device interfaces, keeps each listed device in a slot, identifies
// new devices, reports arrivals and removals to its owner, and runs the asynchronous I/O of open slots
// with its completion and listener threads and its GUI-thread message sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "usb/DeviceDescription.h"
#include "usb/OpenRetry.h"
#include "usb/PortSlot.h"
#include "usb/USBDeviceDriverList.h"
#include "usb/UsbResult.h"

namespace platform {
class CCompletionPort;
class CDeviceFile;
class CIoRecord;
class CMessageSink;
class CPowerNotifier;
class CThread;
class CWaitEvent;
enum class SinkMessage;
}  // namespace platform

namespace Ondel::USB {

class CDeviceIdentifier;
struct IdentifyJob;
struct IdentifyResult;
struct IdentifyTry;
class CPortOpener;
class IFactoryCallback;
class IStreamCallback;

class CUSBMan : public wxTimer
{
public:
    static constexpr int kScanDelayMs = 250;
    // While device changes keep coming (a rack of instruments rebooting one after another), the scan is put
    // off no further than this after the first of them.
    static constexpr int kScanLatestMs = 500;
    // Devices asked who they are at once.
    static constexpr int kIdentifyingWorkers = 4;
    // Identification: each try is bounded as a whole; a device whose try failed or came back partial is
    // asked again after a pause (doubling from the first, at most the last) while it stays listed, within
    // the window from its first try; a try that missed only requests the tool can do without is repeated
    // at most kPartialTries times before the device is announced with what it said.
    static constexpr int kIdentifyTryBoundMs = 10000;
    static constexpr int kIdentifyWindowMs = 20000;
    static constexpr int kIdentifyFirstPauseMs = 100;
    static constexpr int kIdentifyLongestPauseMs = 1000;
    static constexpr int kPartialTries = 3;
    // Devices opened at once.
    static constexpr int kOpeningWorkers = 4;
    static constexpr std::uint8_t kNoSlot = 255;

    CUSBMan(IFactoryCallback* callback, std::int32_t slotCount);
    ~CUSBMan() override;

    // --- Discovery (GUI thread) --------------------------------------------------------------------------
    // A new device is identified on the identification worker; its arrival (or the report that it cannot
    // be used) follows on the GUI thread once its description is filled. The slot holds the path meanwhile
    // but no description, so no stream takes the device before it is known.
    void StartScanTimer();
    void Notify() override;  // the scan timer expired
    std::vector<DriverListEntry> BuildDeviceList();
    void UpdateDeviceList();
    void RemoveDevices(const std::vector<std::string>& paths);
    void AddDevices(const std::vector<DriverListEntry>& entries);
    // 0 filled, 1 the device is held elsewhere, 2 failed, 3 this user may not open it, 4 the device left a
    // request unanswered (it was given up there; the description holds what it said before).
    // Any thread; the scan runs it on the identification worker.
    // `report`, when given, receives how the try went (which requests failed).
    int QueryDeviceCapabilities(const std::string& path, const std::string& interfaceClass,
                                CDeviceDescription& description, IdentifyTry* report = nullptr);
    std::uint8_t FindSlot(const std::string& path) const;
    // A listed device is still being identified: its arrival (or the report on it) has yet to come.
    bool IsIdentifying() const;
    bool IsSlotUsed(std::uint8_t slot) const;
    void ClearSlot(std::uint8_t slot);
    void SetExcluded(std::uint8_t slot, bool excluded);
    const CUSBDeviceDriverList& KnownList() const { return m_knownList; }
    // The listed devices whose identification ended without an arrival, with why, in slot order.
    struct Unidentified
    {
        std::uint8_t slot;
        std::string path;
        std::string why;  // "held by another program", "does not answer", ...
    };
    std::vector<Unidentified> UnidentifiedDevices() const;

    // --- I/O (GUI thread); failures throw XUSBException ---------------------------------------------------
    // Begins to open the slot's device on an opening worker and returns; the callback's OnOpened follows on
    // the GUI thread. A refusal that may pass is tried again meanwhile (OpenRetry.h). Once opened, the
    // first read is started and the device settles for OpenSettleMs (0: not at all) until EndOpening: the
    // caller waits that long, on a timer, before it uses the device. A slot that is open or being opened
    // already is refused at once (RESULT_ALREADY_OPENED) and stays with its stream.
    void OpenPort(std::uint8_t slot, IStreamCallback* callback);
    // The slot is open or being opened.
    bool IsTaken(std::uint8_t slot) const;
    // Closes the slot, or ends its open under way, when the callback is the one it is opened for; a slot
    // held by another stream is left alone. Takes the callback off the slot.
    void ReleasePort(std::uint8_t slot, IStreamCallback* callback);
    void EndOpening(std::uint8_t slot);
    int OpenSettleMs() const { return m_openSettleMs; }
    void ClosePort(std::uint8_t slot);
    bool ReadAsync(std::uint8_t slot, std::uint8_t* buffer, std::uint32_t size);
    // Returns the write's id at once: the frame goes out now, or after the slot's earlier writes have ended
    // (the completion thread starts each from the end of the one before). Writes of a slot that closes are
    // dropped unreported; when its device goes, each ends with the failure the write on the wire got.
    std::int32_t WriteAsync(std::uint8_t slot, const std::uint8_t* data, std::uint32_t length, void* context);
    std::uint32_t WriteSync(std::uint8_t slot, const std::uint8_t* data, std::uint32_t length);
    bool IsOpen(std::uint8_t slot) const;
    // Writes of the slot waiting behind the one on the wire.
    std::size_t QueuedWrites(std::uint8_t slot) const;
    CDeviceDescription* GetDescription(std::uint8_t slot) const;
    UsbResult RegisterEvent(std::uint8_t slot);
    UsbResult UnregisterEvent(std::uint8_t slot);
    void OnPowerBroadcast(std::uintptr_t type);
    // A stream that goes away takes its callback off its slot, so nothing reports to it later.
    void ForgetCallback(std::uint8_t slot, IStreamCallback* callback);

    // --- Worker threads ------------------------------------------------------------------------------------
    void ReadInterrupt(std::uint8_t slot);
    // A completion of the record's `generation`: one of an earlier open of the slot is dropped.
    void OnReadComplete(std::uint8_t slot, std::uint64_t generation);
    void OnWriteComplete(std::uint8_t slot, std::uint64_t generation);
    void DispatchCompletion(std::uintptr_t key, platform::CIoRecord* record, std::uint64_t generation);

    std::int32_t GetSlotCount() const { return m_slotCount; }
    // The one manager of the process, or null.
    static CUSBMan* Get();

    // Seams for tests: the settling after the first read of an open and WriteSync's time-out.
    void SetTimings(int openSettleMs, int writeSyncTimeoutMs);
    // And the identification's: the bound of one try, the window for asking again, the first pause.
    void SetIdentifyTimings(int tryBoundMs, int windowMs, int firstPauseMs);
    // Seam for tests: how long and with which pauses a refused open is tried again.
    void SetOpenRetry(const OpenRetryRule& rule);

private:
    void Init();
    void Teardown();
    void TakeIdentified();
    void TakeOpened();
    // The slots' own devices that the system or a driver said were removed go at once, before the scan.
    void TakeRemovals();
    void FinishOpen(PortSlot& slot, std::uint8_t index, std::unique_ptr<platform::CDeviceFile> file);
    // Ends an open under way of the slot: its result is dropped.
    void CancelOpen(PortSlot& slot);
    bool StillListed(const std::string& path, const std::string& interfaceClass) const;
    void Announce(std::uint8_t slot, int outcome);
    // A try that failed or came back partial: asks the device again when the rules above allow it.
    bool AskAgain(const IdentifyResult& result);
    bool BeginAsking(platform::CDeviceFile* device);
    void EndAsking(platform::CDeviceFile* device);
    void StopIdentification();
    void WindowProcedure(platform::SinkMessage message, std::uintptr_t parameter);
    void RenewRead(std::uint8_t slot);
    void StartPortIo(PortSlot& slot, std::uint8_t index);
    // After the event's registration: the completion port and the first read.
    void StartRegisteredIo(PortSlot& slot, std::uint8_t index);
    void UnblockPendingIo(std::uint8_t slot);
    void ResetSlot(PortSlot& slot);
    // Completion thread, the slot's reportMutex held: starts the slot's next queued write, or marks its
    // writes ended when none is left or the slot is closing.
    void StartNextWrite(PortSlot& slot);
    // Drops the slot's queued writes and marks its writes ended.
    static void EndWrites(PortSlot& slot);
    // Watches the events of slots firstSlot .. firstSlot + slotCount - 1.
    void EventListenerThread(std::uint16_t firstSlot, std::uint16_t slotCount);
    void IOCompletionThread();
    PortSlot* SlotAt(std::uint8_t slot) const;
    void Report(PortSlot& slot, const UsbResult& result);

    IFactoryCallback* m_callback;
    CUSBDeviceDriverList m_knownList;
    std::unique_ptr<platform::CCompletionPort> m_completionPort;
    std::vector<std::unique_ptr<PortSlot>> m_slots;
    std::int32_t m_slotCount;

    std::unique_ptr<platform::CWaitEvent> m_stopEvent;
    std::vector<std::unique_ptr<platform::CWaitEvent>> m_slotEvents;
    std::vector<std::unique_ptr<platform::CThread>> m_listenerThreads;
    std::unique_ptr<platform::CThread> m_completionThread;
    std::unique_ptr<platform::CMessageSink> m_sink;
    std::unique_ptr<platform::CPowerNotifier> m_power;

    // Identification: the worker, and per slot the ticket of the identification it waits for (0: none);
    // GUI thread only.
    std::unique_ptr<CDeviceIdentifier> m_identifier;
    std::vector<std::uint64_t> m_tickets;
    std::uint64_t m_nextTicket = 0;
    // Per slot, why its listed device was not identified (empty: it was, or is still being asked).
    std::vector<std::string> m_unidentified;
    std::atomic<int> m_identifyTryBoundMs{kIdentifyTryBoundMs};
    int m_identifyWindowMs = kIdentifyWindowMs;
    int m_identifyFirstPauseMs = kIdentifyFirstPauseMs;
    // Opening: the workers, and the number of the latest open begun (each slot holds the one it waits for).
    std::unique_ptr<CPortOpener> m_opener;
    std::uint64_t m_nextOpenTicket = 0;
    // The devices being asked, so that the teardown can end their waits at once.
    std::mutex m_askingMutex;
    std::vector<platform::CDeviceFile*> m_asking;  // guarded by m_askingMutex
    bool m_askingStopped = false;                  // guarded by m_askingMutex
    // When the first of the device changes that the running scan timer waits out came (GUI thread).
    std::chrono::steady_clock::time_point m_changesSince{};
    // The device registry's removals taken so far, and its latest one when the running scan began to list.
    std::uint64_t m_removalsSeen = 0;
    std::uint64_t m_listingSince = 0;
    int m_openSettleMs = 50;
    int m_writeSyncTimeoutMs = 5000;
};

}  // namespace Ondel::USB
