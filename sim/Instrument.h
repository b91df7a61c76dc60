#pragma once
// The simulated Velmar Varud: a USB device (descriptors, vendor requests, a bulk pipe pair that carries one
// frame per transfer, an interrupt pipe of 16-byte records) running one of two firmwares.
//
// The model is single-threaded and not locked: its host (the USB/IP server, or CLoopbackLink in tests) calls
// it from one thread at a time, and every delay goes through the IScheduler it was given, whose tasks run on
// that same thread.
#include "sim/Display.h"
#include "sim/Flash.h"
#include "sim/InstrumentConfig.h"
#include "sim/InstrumentDescriptors.h"
#include "sim/MessageKey.h"
#include "sim/Scheduler.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace sim {

class CInstrument;
class CInstrumentPort;
class CFirmware;

enum class Firmware { Os, Update };

// What the host of the instrument hears from it; called on the model's thread.
class IInstrumentListener
{
public:
    virtual ~IInstrumentListener() = default;
    virtual void OnBusChanged(CInstrument& instrument, bool onBus) = 0;
    virtual void OnBulkInReady(CInstrument& instrument) = 0;
    virtual void OnInterruptReady(CInstrument& instrument) = 0;
};

struct ControlResult
{
    bool stall = false;
    std::vector<std::uint8_t> data;  // IN data, at most wLength bytes
};

using InterruptRecordBytes = std::array<std::uint8_t, kInterruptRecordSize>;

class CInstrument
{
public:
    CInstrument(InstrumentConfig config, IScheduler& scheduler);
    ~CInstrument();
    CInstrument(const CInstrument&) = delete;
    CInstrument& operator=(const CInstrument&) = delete;

    void SetListener(IInstrumentListener* listener) { m_listener = listener; }
    // Readable lines about what the instrument receives, shows and does.
    void SetLogSink(std::function<void(const std::string&)> sink) { m_log = std::move(sink); }

    const InstrumentConfig& Config() const { return m_config; }
    void SetFaults(CFaultSet faults) { m_config.faults = std::move(faults); }
    const CFaultSet& Faults() const { return m_config.faults; }

    // --- The bus -------------------------------------------------------------------------------------------
    bool IsOnBus() const { return m_onBus; }
    Firmware Running() const { return m_running; }
    // A cable pulled: the instrument leaves the bus at once and stays off.
    void Unplug();
    // The cable was pulled (fault pull): the transfer under way is never answered, and the instrument comes
    // back by itself after the reboot delay. Cleared when it is on the bus again.
    bool WasPulled() const { return m_pulled; }
    // A cable plugged in: the instrument boots its OS when flash holds a sound one, else its update firmware.
    void Plug();
    // Times the instrument came onto the bus (1 after the first); USB hosts number the device anew each time.
    std::uint32_t Arrivals() const { return m_arrivals; }
    // Another program holds the device (fault held-open): hosts refuse to hand it out.
    // Another program holds the device (for good, or for a while after it came onto the bus).
    bool IsHeldOpen() const;
    bool IsHung() const { return m_config.faults.Has(FaultKind::Hung); }
    bool HangsOn(int vendorRequest) const { return m_config.faults.HangsOn(vendorRequest); }

    // --- A replay (sim/Replay.h) in place of the firmware
    // --------------------------------------------------- Every frame the tool sends goes to the sink instead
    // of the firmware, which answers nothing.
    void SetFrameSink(std::function<void(std::span<const std::uint8_t>)> sink)
    {
        m_frameSink = std::move(sink);
    }
    // Leaves the bus at once and stays off.
    void Depart();
    // Comes onto the bus running the firmware with that version and build; nothing when on the bus.
    void ArriveAs(Firmware firmware, std::uint16_t version, std::uint16_t build);

    // --- USB device side -----------------------------------------------------------------------------------
    UsbSpeed Speed() const { return m_config.timing.speed; }
    // A control transfer on endpoint 0; `out` is the data stage of an OUT request.
    ControlResult Control(const SetupPacket& setup, std::span<const std::uint8_t> out = {});
    // One bulk OUT transfer: one frame from the tool.
    void BulkOut(std::span<const std::uint8_t> block);
    // The next frame for the tool, if one is ready.
    std::optional<std::vector<std::uint8_t>> TakeBulkIn();
    bool HasBulkIn() const { return !m_bulkIn.empty(); }
    // Replies waiting for the tool to collect them (at most a few dozen are kept).
    std::size_t UncollectedReplies() const { return m_bulkIn.size(); }
    std::size_t PeekBulkInSize() const { return m_bulkIn.empty() ? 0 : m_bulkIn.front().size(); }
    std::optional<InterruptRecordBytes> TakeInterrupt();
    bool HasInterrupt() const { return !m_interrupts.empty(); }

    // --- What the firmware reports -------------------------------------------------------------------------
    std::uint16_t ImageKind() const { return m_running == Firmware::Os ? kImageKindOs : kImageKindUpdate; }
    std::uint16_t RunningVersion() const;
    std::uint16_t RunningBuild() const;
    bool OsValid() const { return m_osValid; }
    std::uint16_t OsVersion() const { return m_osVersion; }
    std::uint16_t OsBuild() const { return m_osBuild; }

    // --- Records for tests ---------------------------------------------------------------------------------
    const CDisplay& Display() const { return m_display; }
    CDisplay& Display() { return m_display; }
    const CFlash& Flash() const { return m_flash; }
    CFlash& Flash() { return m_flash; }
    // Requests of that kind received so far (also those that were not answered).
    int Received(MessageKey key) const;
    int RebootCount() const { return m_reboots; }

    // --- Used by the firmware ------------------------------------------------------------------------------
    IScheduler& Scheduler() { return m_scheduler; }
    void Log(const std::string& line) const;
    // Queues a reply frame: after the work added for the current request (flash time) and the link time it
    // goes to the bulk IN pipe, with the faults that apply to the request it answers.
    void Reply(std::vector<std::uint8_t> frame);
    void AddWork(Duration work) { m_work += work; }
    // The fault "refuse" applies to the request being handled.
    bool Refusing() const { return m_config.faults.Hits(FaultKind::Refuse, m_current, m_currentCount); }
    // Leaves the bus and comes back after the reboot delay in the firmware asked for.
    void Reboot(Firmware target);
    // The OS in flash was erased or rewritten; a sound transfer makes it valid with its header's version.
    void InvalidateOs();
    void InstallOs(std::uint16_t version, std::uint16_t build);
    // The firmware's current request, for the faults.
    MessageKey CurrentRequest() const { return m_current; }
    int CurrentOccurrence() const { return m_currentCount; }

private:
    void Boot(Firmware firmware);
    std::function<void(std::span<const std::uint8_t>)> m_frameSink;
    void LeaveBus();
    // Checks the pull fault for the count-th occurrence of key; pulls the cable when it applies.
    bool PullsCable(MessageKey key, int count);
    // Drops off the bus and comes back after the reboot delay in the firmware it runs.
    void Bounce();
    // Comes back from a reboot into `target`; with the fault bounce-after, leaves once more a moment later.
    void ReturnFromReboot(Firmware target);
    void ScheduleInterrupt();
    void PushInterrupt();
    std::optional<std::vector<std::uint8_t>> VendorIn(const SetupPacket& setup) const;
    std::optional<std::vector<std::uint8_t>> StandardIn(const SetupPacket& setup) const;
    bool StandardOut(const SetupPacket& setup);
    void ApplyReplyFaults(std::vector<std::uint8_t>& frame) const;
    IScheduler::TaskId Schedule(Duration delay, std::function<void()> task);
    void CancelAll();
    // How long this reboot keeps the instrument off the bus.
    Duration RebootTime();
    static std::optional<MessageKey> PeekKey(std::span<const std::uint8_t> block);

    InstrumentConfig m_config;
    IScheduler& m_scheduler;
    IInstrumentListener* m_listener = nullptr;
    std::function<void(const std::string&)> m_log;

    bool m_onBus = false;
    bool m_pulled = false;
    Firmware m_running = Firmware::Os;
    std::uint32_t m_arrivals = 0;
    Duration m_arrivedAt{};
    std::map<int, int> m_stringRequests;  // per string index, the requests for it
    int m_reboots = 0;
    std::uint8_t m_configuration = 0;

    bool m_osValid = true;
    std::uint16_t m_osVersion;
    std::uint16_t m_osBuild;

    CFlash m_flash;
    CDisplay m_display;
    std::unique_ptr<CInstrumentPort> m_port;
    std::mt19937 m_random;
    std::unique_ptr<CFirmware> m_firmware;

    std::deque<std::vector<std::uint8_t>> m_bulkIn;
    std::deque<InterruptRecordBytes> m_interrupts;
    std::uint32_t m_interruptSequence = 0;

    std::map<MessageKey, int> m_received;
    MessageKey m_current{};
    int m_currentCount = 0;
    Duration m_work{0};
    Duration m_requestArrival{0};

    // Replies leave one after another: a reply is never earlier than the one before it.
    Duration m_busyUntil{0};
    std::set<IScheduler::TaskId> m_tasks;
    std::optional<IScheduler::TaskId> m_returnTask;
};

}  // namespace sim
