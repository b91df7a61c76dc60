#include "sim/Instrument.h"

#include "protocol/Crc16.h"
#include "sim/Firmware.h"
#include "sim/InstrumentPort.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace sim {

namespace {

constexpr std::size_t kMaxQueuedInterrupts = 32;
// Replies the tool has not collected. A tool waits for each reply before its next request; a client that
// sends without reading loses the replies beyond these.
constexpr std::size_t kMaxUncollectedReplies = 64;

// Counts a request, stopping at the largest count rather than wrapping.
int CountOne(int& count)
{
    if (count < std::numeric_limits<int>::max())
        ++count;
    return count;
}
constexpr std::uint8_t kUnknownProtocolId = 15;

// Frame words are big-endian: the bytes 00 00 01 02 give 258. The caller makes sure that four
// bytes are there.
std::uint32_t Get32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Recomputes the CRC over all but the last two bytes and stores it there, high byte first. The
// frame must hold at least two bytes, or the size would wrap.
void PutCrc(std::vector<std::uint8_t>& frame)
{
    const std::uint16_t crc = Crc16(frame.data(), static_cast<std::uint32_t>(frame.size() - 2), 0xFFFF);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc);
}

// Low byte first, as USB control data goes, unlike the big-endian frames: 0x1234 in two bytes
// gives 34 12. More than four bytes would shift by the full width of the value.
std::vector<std::uint8_t> Little(std::uint32_t value, std::size_t bytes)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// The last two decimal digits are the minor part and keep their leading zero: 205 becomes v2.05.
std::string VersionText(std::uint16_t version, std::uint16_t build)
{
    return "v" + std::to_string(version / 100) + "." + (version % 100 < 10 ? "0" : "") +
           std::to_string(version % 100) + " build " + std::to_string(build);
}

}  // namespace

CInstrument::CInstrument(InstrumentConfig config, IScheduler& scheduler)
    : m_config(std::move(config)),
      m_scheduler(scheduler),
      m_osVersion(m_config.osVersion),
      m_osBuild(m_config.osBuild),
      m_flash(m_config.flash),
      m_port(std::make_unique<CInstrumentPort>(*this, static_cast<std::int32_t>(m_config.maxFrameSize))),
      m_random(m_config.seed)
{
}

Duration CInstrument::RebootTime()
{
    if (m_config.rebootDelayMax <= m_config.rebootDelay)
        return m_config.rebootDelay;
    std::uniform_int_distribution<Duration::rep> draw(m_config.rebootDelay.count(),
                                                      m_config.rebootDelayMax.count());
    const Duration time{draw(m_random)};
    Log("reboot: off the bus for " + std::to_string(time.count() / 1000) + " ms");
    return time;
}

CInstrument::~CInstrument()
{
    // Waiting tasks capture this, so none may be left in the scheduler. The listener is not told,
    // since LeaveBus is not used here.
    CancelAll();
    if (m_returnTask)
        m_scheduler.Cancel(*m_returnTask);
    m_firmware.reset();
}

void CInstrument::Log(const std::string& line) const
{
    if (m_log)
        m_log(line);
}

IScheduler::TaskId CInstrument::Schedule(Duration delay, std::function<void()> task)
{
    // The id is known only once After has returned, so the task reads it through a shared cell.
    // The scheduler must therefore not run the task inside After.
    auto id = std::make_shared<IScheduler::TaskId>(0);
    *id = m_scheduler.After(delay, [this, id, task = std::move(task)] {
        // The id goes first, so a task that calls LeaveBus does not cancel itself through
        // CancelAll.
        m_tasks.erase(*id);
        task();
    });
    m_tasks.insert(*id);
    return *id;
}

void CInstrument::CancelAll()
{
    // m_returnTask is not in this set, which lets a planned return outlive LeaveBus.
    for (const auto id : m_tasks)
        m_scheduler.Cancel(id);
    m_tasks.clear();
}

// --- The bus
// -------------------------------------------------------------------------------------------------

void CInstrument::Plug()
{
    if (m_onBus)
        return;
    // A return still waiting would boot the instrument a second time.
    if (m_returnTask) {
        m_scheduler.Cancel(*m_returnTask);
        m_returnTask.reset();
    }
    // The configured start in the update firmware counts for the first arrival only; later the
    // state of the OS decides.
    if (m_arrivals == 0 && m_config.startInUpdateFirmware)
        Boot(Firmware::Update);
    else
        Boot(m_osValid ? Firmware::Os : Firmware::Update);
}

void CInstrument::Unplug()
{
    // Without this, a return planned by a pulled cable or a reboot would bring the instrument back
    // by itself.
    if (m_returnTask) {
        m_scheduler.Cancel(*m_returnTask);
        m_returnTask.reset();
    }
    if (m_onBus)
        Log("unplugged");
    LeaveBus();
}

void CInstrument::Boot(Firmware firmware)
{
    m_pulled = false;
    m_running = firmware;
    const bool speaksUI = m_config.uiEnabled && !m_config.faults.Has(FaultKind::NoUi);
    m_firmware = std::make_unique<CFirmware>(*m_port, *this, firmware == Firmware::Update, speaksUI);
    m_onBus = true;
    ++m_arrivals;
    m_arrivedAt = m_scheduler.Now();
    m_configuration = 0;
    m_display.Reset();
    m_busyUntil = m_scheduler.Now();
    Log(std::string("on the bus running ") + (firmware == Firmware::Os ? "the OS " : "the update firmware ") +
        VersionText(RunningVersion(), RunningBuild()));
    ScheduleInterrupt();
    if (m_listener)
        m_listener->OnBusChanged(*this, true);
}

void CInstrument::LeaveBus()
{
    // A second call does nothing, so the listener hears of each departure once.
    if (!m_onBus)
        return;
    m_onBus = false;
    // This also drops replies still on their way, the next interrupt record and a reboot that has
    // not yet left the bus.
    CancelAll();
    m_bulkIn.clear();
    m_interrupts.clear();
    // The firmware is destroyed here, so a request handler must not get here directly; Reboot goes
    // through a task for that.
    m_firmware.reset();
    Log("off the bus");
    if (m_listener)
        m_listener->OnBusChanged(*this, false);
}

bool CInstrument::PullsCable(MessageKey key, int count)
{
    if (!m_config.faults.Hits(FaultKind::PullCable, key, count))
        return false;
    Log("fault: the cable is pulled with the transfer unanswered");
    m_pulled = true;
    LeaveBus();
    m_returnTask = m_scheduler.After(RebootTime(), [this] {
        m_returnTask.reset();
        Plug();
    });
    return true;
}

void CInstrument::Bounce()
{
    const Firmware running = m_running;
    LeaveBus();
    m_returnTask = m_scheduler.After(m_config.rebootDelay, [this, running] {
        m_returnTask.reset();
        Boot(running);
    });
}

void CInstrument::ReturnFromReboot(Firmware target)
{
    Boot(target);
    if (const Fault* bounce = m_config.faults.Find(FaultKind::BounceAfter))
        Schedule(std::chrono::milliseconds(bounce->milliseconds), [this] {
            Log("fault: drops off the bus once more after coming back");
            Bounce();
        });
}

void CInstrument::Reboot(Firmware target)
{
    ++m_reboots;
    const Duration leaveIn = std::max(m_requestArrival, m_busyUntil) - m_scheduler.Now();
    Schedule(leaveIn, [this, target] {
        LeaveBus();
        const Duration delay = RebootTime() + m_config.timing.rebootExtra;
        m_returnTask = m_scheduler.After(delay, [this, target] {
            m_returnTask.reset();
            ReturnFromReboot(target);
        });
    });
}

void CInstrument::Depart()
{
    if (m_returnTask) {
        m_scheduler.Cancel(*m_returnTask);
        m_returnTask.reset();
    }
    if (m_onBus)
        LeaveBus();
}

void CInstrument::ArriveAs(Firmware firmware, std::uint16_t version, std::uint16_t build)
{
    if (m_onBus)
        return;
    if (firmware == Firmware::Os)
        InstallOs(version, build);
    else {
        m_config.updateVersion = version;
        m_config.updateBuild = build;
    }
    Boot(firmware);
}

void CInstrument::InvalidateOs()
{
    // Called for every erase and data block, but only the first after a valid OS changes and logs
    // something.
    if (!m_osValid)
        return;
    m_osValid = false;
    Log("the OS in flash is no longer intact");
}

void CInstrument::InstallOs(std::uint16_t version, std::uint16_t build)
{
    m_osValid = true;
    m_osVersion = version;
    m_osBuild = build;
    Log("new OS accepted: " + VersionText(version, build));
}

std::uint16_t CInstrument::RunningVersion() const
{
    return m_running == Firmware::Os ? m_osVersion : m_config.updateVersion;
}

std::uint16_t CInstrument::RunningBuild() const
{
    return m_running == Firmware::Os ? m_osBuild : m_config.updateBuild;
}

int CInstrument::Received(MessageKey key) const
{
    // Looked up with find, so asking about a request never received adds no entry.
    const auto it = m_received.find(key);
    return it == m_received.end() ? 0 : it->second;
}

// --- Bulk pipes
// ----------------------------------------------------------------------------------------------

std::optional<MessageKey> CInstrument::PeekKey(std::span<const std::uint8_t> block)
{
    // 18 bytes are the four header words and the CRC. The first word must equal the whole
    // transfer's size, CRC included: a 20-byte frame says 20, and its CRC covers the first 18
    // bytes.
    if (block.size() < 18 || Get32(block.data()) != block.size())
        return std::nullopt;
    const std::uint16_t crc =
        static_cast<std::uint16_t>((block[block.size() - 2] << 8) | block[block.size() - 1]);
    if (Crc16(block.data(), static_cast<std::uint32_t>(block.size() - 2), 0xFFFF) != crc)
        return std::nullopt;
    // The key is made of the words at offsets 4 and 12.
    return MessageKey{static_cast<int>(Get32(block.data() + 4)), static_cast<int>(Get32(block.data() + 12))};
}

void CInstrument::BulkOut(std::span<const std::uint8_t> block)
{
    if (!m_onBus)
        return;
    m_requestArrival = m_scheduler.Now() + m_config.timing.Transfer(block.size());
    m_work = Duration{0};
    if (m_frameSink) {
        m_frameSink(block);
        return;
    }
    const auto key = PeekKey(block);
    if (!key) {
        Log("received a damaged frame of " + std::to_string(block.size()) + " bytes; dropped");
        return;
    }
    m_current = *key;
    m_currentCount = CountOne(m_received[*key]);
    Log("received " + MessageName(*key));
    if (PullsCable(*key, m_currentCount))
        return;
    if (m_config.faults.Hits(FaultKind::Bounce, *key, m_currentCount)) {
        Log("fault: drops off the bus unanswered and comes back");
        Schedule(Duration{0}, [this] { Bounce(); });
        return;
    }
    if (m_config.faults.Hits(FaultKind::LeaveBus, *key, m_currentCount)) {
        Log("fault: drops off the bus");
        Schedule(Duration{0}, [this] { LeaveBus(); });
        return;
    }
    if (m_config.faults.Hits(FaultKind::Silent, *key, m_currentCount)) {
        Log("fault: stays silent");
        return;
    }
    m_port->Receive(block);
}

void CInstrument::ApplyReplyFaults(std::vector<std::uint8_t>& frame) const
{
    const CFaultSet& faults = m_config.faults;
    // Below this size the writes at offset 4 and at the CRC could miss the frame.
    if (frame.size() < 18)
        return;
    // This fault comes first because it computes a fresh CRC, which would undo the damage done by
    // the CRC fault further down.
    if (faults.Hits(FaultKind::UnknownProtocol, m_current, m_currentCount)) {
        Put32(frame.data() + 4, kUnknownProtocolId);
        PutCrc(frame);
        Log("fault: reply carries protocol " + std::to_string(kUnknownProtocolId));
    }
    if (faults.Hits(FaultKind::CorruptLength, m_current, m_currentCount)) {
        Put32(frame.data(), static_cast<std::uint32_t>(frame.size() + 1));
        Log("fault: reply with a wrong length field");
    }
    if (faults.Hits(FaultKind::CorruptCrc, m_current, m_currentCount)) {
        // Flipping all bits always changes the byte: 0x3A becomes 0xC5.
        frame.back() ^= 0xFF;
        Log("fault: reply with a wrong CRC");
    }
}

void CInstrument::Reply(std::vector<std::uint8_t> frame)
{
    if (!m_onBus)
        return;
    ApplyReplyFaults(frame);
    // A reply starts when both the request has arrived and the previous reply has left. With
    // arrival 10, busy until 14, work 5 and transfer 2, it is ready at 21.
    const Duration start = std::max(m_requestArrival, m_busyUntil);
    const Duration ready = start + m_work + m_config.timing.Transfer(frame.size());
    // Flash time is charged once, so a second reply to the same request does not pay for it again.
    m_work = Duration{0};
    m_busyUntil = ready;
    Schedule(ready - m_scheduler.Now(), [this, frame = std::move(frame)]() mutable {
        // When the queue is full the new reply is lost and the older ones stay.
        if (m_bulkIn.size() >= kMaxUncollectedReplies) {
            Log("a reply dropped: " + std::to_string(m_bulkIn.size()) + " replies not collected");
            return;
        }
        m_bulkIn.push_back(std::move(frame));
        if (m_listener)
            m_listener->OnBulkInReady(*this);
    });
}

std::optional<std::vector<std::uint8_t>> CInstrument::TakeBulkIn()
{
    if (m_bulkIn.empty())
        return std::nullopt;
    auto frame = std::move(m_bulkIn.front());
    m_bulkIn.pop_front();
    return frame;
}

// --- Interrupt pipe
// ------------------------------------------------------------------------------------------

void CInstrument::ScheduleInterrupt()
{
    // An interval of zero or less turns the interrupt records off.
    if (m_config.interruptInterval.count() <= 0)
        return;
    // Each run plans the next one. The waiting one is in m_tasks, so LeaveBus cancels it.
    Schedule(m_config.interruptInterval, [this] {
        PushInterrupt();
        ScheduleInterrupt();
    });
}

// A status record: 'V', type 1, image kind, flags (bit 0: the display is held by the tool), a sequence
// number and the time on the bus in milliseconds, big-endian, then four zero bytes.
void CInstrument::PushInterrupt()
{
    InterruptRecordBytes record{};
    record[0] = 'V';
    record[1] = 1;
    record[2] = static_cast<std::uint8_t>(ImageKind());
    record[3] = m_display.IsHeld() ? 1 : 0;
    // Counts on across reboots, starting with 1, so a gap in the numbers shows the reader that
    // records were dropped.
    Put32(record.data() + 4, ++m_interruptSequence);
    Put32(record.data() + 8, static_cast<std::uint32_t>(m_scheduler.Now().count() / 1000));
    // Here the oldest record gives way: after 33 records without a read, the queue holds numbers 2
    // to 33.
    if (m_interrupts.size() >= kMaxQueuedInterrupts)
        m_interrupts.pop_front();
    m_interrupts.push_back(record);
    if (m_listener)
        m_listener->OnInterruptReady(*this);
}

std::optional<InterruptRecordBytes> CInstrument::TakeInterrupt()
{
    if (m_interrupts.empty())
        return std::nullopt;
    const auto record = m_interrupts.front();
    m_interrupts.pop_front();
    return record;
}

// --- Endpoint 0
// ----------------------------------------------------------------------------------------------

bool CInstrument::IsHeldOpen() const
{
    const int held = m_config.faults.HeldForMs();
    return held < 0 || (held > 0 && m_scheduler.Now() - m_arrivedAt < std::chrono::milliseconds(held));
}

ControlResult CInstrument::Control(const SetupPacket& setup, std::span<const std::uint8_t> /*out*/)
{
    ControlResult result;
    if (!m_onBus) {
        result.stall = true;
        return result;
    }
    if (PullsCable(kControlRequests, CountOne(m_received[kControlRequests]))) {
        result.stall = true;
        return result;
    }
    if (!setup.IsIn()) {
        result.stall = !StandardOut(setup);
        return result;
    }
    const bool vendor = (setup.requestType & 0x60) == 0x40;
    if (!vendor && setup.request == 6 && (setup.value >> 8) == 3) {
        const int index = setup.value & 0xFF;
        if (m_config.faults.StallsString(index, ++m_stringRequests[index])) {
            Log("string descriptor " + std::to_string(index) + " stalled");
            result.stall = true;
            return result;
        }
    }
    auto data = vendor ? VendorIn(setup) : StandardIn(setup);
    if (!data) {
        result.stall = true;
        return result;
    }
    if (data->size() > setup.length)
        data->resize(setup.length);
    result.data = std::move(*data);
    return result;
}

std::optional<std::vector<std::uint8_t>> CInstrument::StandardIn(const SetupPacket& setup) const
{
    const std::uint8_t recipient = setup.requestType & 0x1F;
    // Class requests end up here as well and are turned down, which Control reports as a stall.
    if ((setup.requestType & 0x60) != 0)
        return std::nullopt;
    switch (setup.request) {
    case 0:  // GET_STATUS
        return std::vector<std::uint8_t>{0, 0};
    case 6:  // GET_DESCRIPTOR
        if (recipient != 0)
            return std::nullopt;
        // The high byte selects the descriptor type, the low byte the string: 0x0303 asks for
        // string 3, the serial number.
        switch (setup.value >> 8) {
        case 1: return DeviceDescriptor();
        case 2: return ConfigurationDescriptor(Speed());
        case 3: return StringDescriptor(static_cast<std::uint8_t>(setup.value & 0xFF), m_config.serial);
        default: return std::nullopt;
        }
    case 8:  // GET_CONFIGURATION
        return std::vector<std::uint8_t>{m_configuration};
    case 10:  // GET_INTERFACE
        if (recipient != 1 || setup.index != 0)
            return std::nullopt;
        return std::vector<std::uint8_t>{0};
    default: return std::nullopt;
    }
}

bool CInstrument::StandardOut(const SetupPacket& setup)
{
    // Vendor requests with an OUT direction also come here and are stalled.
    if ((setup.requestType & 0x60) != 0)
        return false;
    switch (setup.request) {
    case 1:  // CLEAR_FEATURE
    case 3:  // SET_FEATURE
    case 5:  // SET_ADDRESS
        // Accepted without effect; the model keeps no state for them.
        return true;
    case 9:  // SET_CONFIGURATION
        // There is one configuration, and 0 means not configured, the state Boot sets.
        if (setup.value > 1)
            return false;
        m_configuration = static_cast<std::uint8_t>(setup.value);
        return true;
    case 11:  // SET_INTERFACE
        return setup.index == 0 && setup.value == 0;
    default: return false;
    }
}

std::optional<std::vector<std::uint8_t>> CInstrument::VendorIn(const SetupPacket& setup) const
{
    const std::uint8_t recipient = setup.requestType & 0x1F;
    // Values go out little-endian in the width that Identity.h gives for the request: version 205
    // is sent as CD 00.
    if (recipient == 0) {
        switch (setup.request) {
        case kReqValue0: return Little(1, 2);
        case kReqValue1: return Little(0, 2);
        case kReqImageKind: return Little(ImageKind(), 2);
        case kReqBuildType: return Little(0, 2);
        case kReqVersion: return Little(RunningVersion(), 2);
        case kReqBuild: return Little(RunningBuild(), 2);
        case kReqMaxFrameSize: return Little(m_config.maxFrameSize, 4);
        default: return std::nullopt;
        }
    }
    if (recipient == 1 && setup.index == 0) {
        switch (setup.request) {
        case kReqInterfaceKind: return Little(kInterfaceKindMain, 2);
        case kReqInterfaceText: {
            const std::string text = kInterfaceText;
            // The text goes out without a terminating zero; its length is the length of the
            // transfer.
            return std::vector<std::uint8_t>(text.begin(), text.end());
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace sim
