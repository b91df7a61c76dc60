#include "sim/UsbIpServer.h"

#include "sim/Instrument.h"
#include "sim/PrintableText.h"
#include "sim/TimeSplit.h"
#include "sim/UsbIpServerWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace sim {

namespace {

// A client that sends faster than it reads: above this much unsent output the server stops reading from it
// until it has taken its replies (a request is answered by at most a few hundred bytes, so the output stays
// close to this). Far above it, something is wrong and the connection goes.
constexpr std::size_t kOutputPauseLimit = 1u << 20;
constexpr std::size_t kMaxPendingOutput = 64u << 20;
// IN transfers a connection may leave waiting per endpoint; a tool keeps a few.
constexpr std::size_t kMaxWaitingIn = 1024;
// A connection that has not imported a device may stay this long: a device list or a refused import is one
// request and one answer, and a connection that says nothing must not hold one of the few places.
constexpr auto kDefaultRequestDeadline = std::chrono::seconds(10);
constexpr std::uint32_t kBusNumber = 1;

// An IN transfer the client has submitted and that has not been answered yet. The packet count is
// kept only to be echoed in the completion.
struct Waiting
{
    std::uint32_t seqnum = 0;
    std::uint32_t length = 0;
    std::uint32_t numberOfPackets = 0;
};

}  // namespace

struct Exported;

// One client with its buffers. The list holds connections by unique_ptr, so an Exported's importer
// pointer stays valid when the list grows; it must be cleared before the connection is freed.
struct Connection
{
    int fd = -1;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
    Exported* device = nullptr;  // the imported device while the import lasts
    // Stays true when the device goes away and `device` is null again, so the request deadline no
    // longer applies to such a connection.
    bool imported = false;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    // Bytes of `out` before this position have been sent. The buffer is cleared only when all of
    // it is out: with 1000 bytes queued and 400 sent, 600 are pending.
    std::size_t outPos = 0;
    // The last answer is queued: further input is dropped, and Flush marks the connection dead
    // once the output is empty.
    bool closeAfterFlush = false;
    // To be closed and freed by the sweep in Run; nothing more is parsed or sent.
    bool dead = false;
    bool readingPaused = false;  // the client has not taken its replies
    std::deque<Waiting> bulkIn;
    std::deque<Waiting> interruptIn;
    std::deque<std::uint32_t> unanswered;  // control requests a hung instrument left alone (a few kept)
};

struct Exported
{
    std::unique_ptr<CInstrument> instrument;
    std::string busId;
    std::uint32_t devnum = 0;
    Connection* importer = nullptr;
    // Until when the device stays busy after its last import ended (the fault busyAfterRelease).
    Duration busyUntil{0};
    // Draws for the refused-import fault, and how many imports in a row it has refused.
    std::mt19937 random;
    int refusedInRow = 0;

    // Bus number in the upper 16 bits, device number in the lower: bus 1, device 2 gives
    // 0x00010002. Submit rejects a URB that carries another value.
    std::uint32_t DevId() const { return (kBusNumber << 16) | devnum; }
};

struct CUsbIpServer::Impl : IScheduler, IInstrumentListener
{
    explicit Impl(std::uint16_t port) : requestedPort(port), epoch(std::chrono::steady_clock::now()) {}
    ~Impl() override;

    // IScheduler: called with the lock held.
    Duration Now() const override
    {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch);
    }
    // Keys are due time, then id, so tasks due at the same microsecond run in the order they were
    // handed in. A negative delay counts as zero.
    TaskId After(Duration delay, Task task) override
    {
        const TaskId id = nextTask++;
        timers.emplace(std::make_pair(Now() + std::max(delay, Duration{0}), id), std::move(task));
        return id;
    }
    // The map is ordered by due time, so an id has to be searched for. A task that is already
    // running has left the map, and cancelling it does nothing.
    void Cancel(TaskId id) override
    {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->first.second == id) {
                timers.erase(it);
                return;
            }
    }

    // IInstrumentListener: called with the lock held.
    void OnBusChanged(CInstrument& instrument, bool onBus) override;
    void OnBulkInReady(CInstrument& instrument) override;
    void OnInterruptReady(CInstrument& instrument) override;

    void Run();
    void Wake() const;
    // Called with the lock held, so a sink must not call the server's locking methods: the mutex
    // is not recursive.
    void Log(const std::string& line) const
    {
        if (logSink)
            logSink(line);
    }
    Exported* Find(const CInstrument& instrument);
    // Null for a negative index or one past the last device.
    Exported* At(int index)
    {
        return index >= 0 && static_cast<std::size_t>(index) < devices.size() ? devices[index].get()
                                                                              : nullptr;
    }

    void RunDueTimers();
    timespec PollTimeout() const;
    void Accept();
    void Read(Connection& c);
    void Parse(Connection& c);
    bool ParseOp(Connection& c, std::size_t& pos);
    bool ParseUrb(Connection& c, std::size_t& pos);
    void SendDeviceList(Connection& c);
    void Import(Connection& c, const std::string& busId);
    void Submit(Connection& c, const usbip::UrbHeader& h, const std::uint8_t* data);
    void Control(Connection& c, Exported& d, const usbip::UrbHeader& h, const std::uint8_t* data);
    void Unlink(Connection& c, const usbip::UrbHeader& h);
    void Complete(Connection& c);
    void EndImport(Connection& c);
    // The import of `c` ends: its device is free again (or, with the fault, busy a while longer).
    void Release(Connection& c);
    // Whether the fault of refused imports turns this import down.
    bool RefusesAtRandom(Exported& d);
    void Flush(Connection& c);
    bool MayRead(const Connection& c) const { return c.out.size() - c.outPos <= outputPauseLimit; }
    void EndOverdueConnections();
    bool Wait(Connection& c, std::deque<Waiting>& queue, const usbip::UrbHeader& h);
    void Kill(Connection& c, const char* why);
    void PutDeviceRecord(std::vector<std::uint8_t>& out, const Exported& d) const;
    static void Queue(Connection& c, const std::vector<std::uint8_t>& bytes)
    {
        c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    }
    static void RetSubmit(Connection& c, const usbip::UrbHeader& h, std::int32_t status,
                          std::uint32_t actual = 0, const std::uint8_t* data = nullptr, std::size_t size = 0)
    {
        Queue(c, usbip::RetSubmit(h.seqnum, status, actual, h.numberOfPackets, data, size));
    }

    // The server thread holds this for a whole turn except during ppoll, so a public method may
    // wait until the turn's work is done.
    mutable std::mutex mutex;
    std::uint16_t requestedPort;
    std::uint16_t boundPort = 0;
    std::string error;
    int listenFd = -1;
    int wakeFd = -1;
    bool running = false;
    bool stopping = false;
    std::thread thread;
    std::chrono::steady_clock::time_point epoch;
    std::size_t accepted = 0;
    std::size_t outputPauseLimit = kOutputPauseLimit;
    std::chrono::steady_clock::duration requestDeadline = kDefaultRequestDeadline;
    // Device numbers as a host controller gives them: a new one each time a device comes onto the bus, so a
    // client sees an instrument that rebooted as a new device even when it missed the moment it was gone.
    std::uint32_t nextDevnum = 2;  // 1 is the root hub
    std::function<void(const std::string&)> logSink;
    CTimeSplit split;  // the server thread's own

    TaskId nextTask = 1;
    std::map<std::pair<Duration, TaskId>, Task> timers;
    // Declared after the timers: instruments cancel their tasks when they are destroyed.
    std::vector<std::unique_ptr<Exported>> devices;
    std::vector<std::unique_ptr<Connection>> connections;
};

// When the server's destructor gets here, Stop has already closed the sockets and set both
// descriptors to -1, which leaves the devices to clear.
CUsbIpServer::Impl::~Impl()
{
    for (auto& c : connections)
        if (c->fd >= 0)
            ::close(c->fd);
    connections.clear();
    devices.clear();
    if (listenFd >= 0)
        ::close(listenFd);
    if (wakeFd >= 0)
        ::close(wakeFd);
}

// Ends a poll in progress, which could otherwise sleep for up to a second past a change made by
// another thread. Before Start and after Stop there is no descriptor and nothing to wake.
void CUsbIpServer::Impl::Wake() const
{
    if (wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
}

Exported* CUsbIpServer::Impl::Find(const CInstrument& instrument)
{
    for (auto& d : devices)
        if (d->instrument.get() == &instrument)
            return d.get();
    return nullptr;
}

void CUsbIpServer::Impl::OnBusChanged(CInstrument& instrument, bool onBus)
{
    Exported* d = Find(instrument);
    if (d == nullptr)
        return;
    if (!onBus)
        d->busyUntil = Duration{0};  // what comes back is a new device, with no import to end
    if (!onBus && d->importer != nullptr)
        EndImport(*d->importer);
    if (onBus) {
        d->devnum = nextDevnum;
        nextDevnum = nextDevnum >= 127 ? 2 : nextDevnum + 1;
    }
}

void CUsbIpServer::Impl::OnBulkInReady(CInstrument& instrument)
{
    Exported* d = Find(instrument);
    if (d != nullptr && d->importer != nullptr)
        Complete(*d->importer);
}

void CUsbIpServer::Impl::OnInterruptReady(CInstrument& instrument)
{
    // Complete serves both queues, so one path does for either kind of data.
    OnBulkInReady(instrument);
}

// The device went away under an import: waiting URBs fail with -ENODEV and the connection ends. A pulled
// cable answers nothing more: the connection ends with them waiting.
void CUsbIpServer::Impl::EndImport(Connection& c)
{
    const bool pulled = c.device != nullptr && c.device->instrument->WasPulled();
    for (const auto* queue : {&c.bulkIn, &c.interruptIn})
        for (const auto& w : *queue)
            if (!pulled)
                Queue(c, usbip::RetSubmit(w.seqnum, -ENODEV, 0, w.numberOfPackets, nullptr, 0));
    c.bulkIn.clear();
    c.interruptIn.clear();
    if (c.device != nullptr && c.device->importer == &c)
        c.device->importer = nullptr;  // the device that comes back is a new one, with no import to end
    c.device = nullptr;
    c.closeAfterFlush = true;
}

void CUsbIpServer::Impl::Release(Connection& c)
{
    Exported* d = c.device;
    if (d == nullptr || d->importer != &c)
        return;
    d->importer = nullptr;
    const Duration busy = d->instrument->Config().busyAfterRelease;
    if (busy > Duration{0}) {
        d->busyUntil = Now() + busy;
        Log("usbip: " + d->busId + " released, busy for " + std::to_string(busy.count() / 1000) + " ms");
    }
}

bool CUsbIpServer::Impl::RefusesAtRandom(Exported& d)
{
    const InstrumentConfig& config = d.instrument->Config();
    if (config.refuseImportPercent <= 0 || d.refusedInRow >= config.refuseImportRun) {
        d.refusedInRow = 0;
        return false;
    }
    std::uniform_int_distribution<int> percent(0, 99);
    if (percent(d.random) >= config.refuseImportPercent) {
        d.refusedInRow = 0;
        return false;
    }
    ++d.refusedInRow;
    return true;
}

// Only marks the connection, so callers up the stack can go on using it; the sweep in Run closes
// the socket. The reason is logged once, however often this is called.
void CUsbIpServer::Impl::Kill(Connection& c, const char* why)
{
    if (!c.dead)
        Log(std::string("usbip: closing a connection: ") + why);
    c.dead = true;
}

void CUsbIpServer::Impl::RunDueTimers()
{
    // The clock is read again for each task, so one that comes due meanwhile still runs in this
    // call.
    while (!timers.empty() && timers.begin()->first.first <= Now()) {
        // The task leaves the map before it runs, so it may add or cancel timers, itself included,
        // without disturbing this loop.
        auto node = timers.extract(timers.begin());
        node.mapped()();
    }
}

// Until the next timer, to the microsecond (the high-speed profile answers within 125 us), at most 1 s.
timespec CUsbIpServer::Impl::PollTimeout() const
{
    Duration wait{1000000};
    // An overdue timer gives a negative difference, which becomes zero: the poll then returns at
    // once.
    if (!timers.empty())
        wait = std::clamp(timers.begin()->first.first - Now(), Duration{0}, wait);
    // Split into seconds and nanoseconds: 1 s becomes {1, 0} and 125 us becomes {0, 125000}.
    return timespec{static_cast<time_t>(wait.count() / 1000000),
                    static_cast<long>(wait.count() % 1000000) * 1000};
}

void CUsbIpServer::Impl::Run()
{
    // The instrument's replies are due at the times its timing profile gives; without this the kernel may
    // wake the poll below up to 50 us late on every one of them.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::unique_lock lock(mutex);
    std::vector<pollfd> fds;
    split.Restart();
    while (!stopping) {
        split.Turn();
        RunDueTimers();
        EndOverdueConnections();
        split.Mark(CTimeSplit::Timers);
        for (auto& c : connections) {
            Flush(*c);
        }
        std::erase_if(connections, [this](const std::unique_ptr<Connection>& c) {
            if (!c->dead)
                return false;
            Release(*c);
            ::close(c->fd);
            return true;
        });

        fds.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (auto& c : connections) {
            short events = c->closeAfterFlush || !MayRead(*c) ? 0 : POLLIN;
            if (c->outPos < c->out.size())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        const timespec timeout = PollTimeout();
        const std::size_t polled = connections.size();
        split.Mark(CTimeSplit::Sending);
        lock.unlock();
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        lock.lock();
        split.Mark(CTimeSplit::Waiting);
        if (stopping)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(wakeFd, &count, sizeof count);
        }
        // Connections accepted below are not in fds; only the first `polled` ones are looked at.
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections[i];
            const short revents = fds[i + 2].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Read(c);
        }
        if (fds[1].revents & POLLIN)
            Accept();
        split.Mark(CTimeSplit::Requests);
    }
    Log("usbip: time of the server thread: " + split.Describe());
}

// Runs once per turn, and a poll lasts at most 1 s, so with the default of 10 s a silent
// connection goes after roughly 10 to 11 s.
void CUsbIpServer::Impl::EndOverdueConnections()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : connections)
        if (!c->imported && now - c->opened > requestDeadline)
            Kill(*c, "no request answered within the deadline");
}

void CUsbIpServer::Impl::Accept()
{
    // Takes everything in the backlog; the listener does not block, so accept4 fails once it is
    // empty.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // A surplus client is accepted and closed at once. Left in the backlog, it would keep the
        // listener readable and the poll returning. It does not count as accepted.
        if (connections.size() >= kMaxConnections) {
            ::close(fd);
            Log("usbip: too many connections, one refused");
            continue;
        }
        // Every reply is one small write: send it at once instead of waiting for the client's next segment.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        connections.push_back(std::move(c));
        ++accepted;
    }
}

void CUsbIpServer::Impl::Read(Connection& c)
{
    std::uint8_t chunk[65536];
    // Drains the socket in chunks and parses after each one, so `in` does not collect more than a
    // chunk beyond an unfinished message.
    for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            if (c.closeAfterFlush)
                continue;  // the conversation is over; input is dropped
            c.in.insert(c.in.end(), chunk, chunk + n);
            Parse(c);
            if (c.dead)
                return;
            // Leaving the loop keeps the rest in the kernel's buffer, where TCP flow control holds
            // the client back. Flush lifts the pause.
            if (!MayRead(c)) {
                if (!c.readingPaused)
                    Log("usbip: a client does not take its replies; reading from it waits");
                c.readingPaused = true;
                return;
            }
            continue;
        }
        if (n == 0) {
            c.dead = true;  // the client closed; nothing to say about it
            return;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN only means that the socket is empty for now; other errors end the connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            c.dead = true;
        return;
    }
}

// Handles as many complete messages as the buffer holds. The parsers move `pos` over what they
// consumed, and an unfinished message stays in `in` until more bytes arrive.
void CUsbIpServer::Impl::Parse(Connection& c)
{
    std::size_t pos = 0;
    while (!c.dead && !c.closeAfterFlush) {
        // Decided anew for each message, because an import switches the format in mid-buffer: URBs
        // sent right behind the import request are handled in the same call.
        const bool more = c.imported ? ParseUrb(c, pos) : ParseOp(c, pos);
        if (!more)
            break;
    }
    // Erasing once at the end keeps the data pointers handed to Submit valid and moves the
    // remaining bytes only once.
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(std::min(pos, c.in.size())));
}

// Returns true only after a successful import, when URBs may follow. False means that the request
// is incomplete, with `pos` unmoved, or that the conversation is over.
bool CUsbIpServer::Impl::ParseOp(Connection& c, std::size_t& pos)
{
    const std::size_t have = c.in.size() - pos;
    if (have < usbip::kOpHeaderSize)
        return false;
    const std::uint8_t* p = c.in.data() + pos;
    const std::uint16_t version = usbip::Get16(p);
    const std::uint16_t code = usbip::Get16(p + 2);
    if (version != usbip::kVersion) {
        Kill(c, "unknown protocol version");
        return false;
    }
    if (code == usbip::kReqDevList) {
        pos += usbip::kOpHeaderSize;
        SendDeviceList(c);
        return false;
    }
    if (code == usbip::kReqImport) {
        if (have < usbip::kOpHeaderSize + usbip::kBusIdSize)
            return false;
        const char* id = reinterpret_cast<const char*>(p + usbip::kOpHeaderSize);
        // An id that fills the whole field has no terminator, so the length is bounded by the
        // field.
        const std::string busId(id, strnlen(id, usbip::kBusIdSize));
        pos += usbip::kOpHeaderSize + usbip::kBusIdSize;
        Import(c, busId);
        return c.imported;
    }
    Kill(c, "unknown operation");
    return false;
}

// Returns false without moving `pos` when the URB is incomplete or the connection was killed.
// Input has no framing to recover by, so a malformed header ends the connection.
bool CUsbIpServer::Impl::ParseUrb(Connection& c, std::size_t& pos)
{
    const std::size_t have = c.in.size() - pos;
    if (have < usbip::kUrbHeaderSize)
        return false;
    const auto h = usbip::UrbHeader::Parse(c.in.data() + pos);
    if (h.command == usbip::kCmdUnlink) {
        pos += usbip::kUrbHeaderSize;
        Unlink(c, h);
        return true;
    }
    if (h.command != usbip::kCmdSubmit) {
        Kill(c, "unknown command");
        return false;
    }
    if (h.direction > usbip::kDirIn) {
        Kill(c, "bad direction");
        return false;
    }
    // Only an OUT transfer brings data along. For IN the length is the room the client offers, and
    // no bytes follow the header.
    const std::uint32_t dataLength = h.direction == usbip::kDirOut ? h.length : 0;
    // Checked before waiting for the data, so an oversized length is not buffered first.
    if (dataLength > usbip::kMaxOutLength) {
        Kill(c, "OUT transfer too large");
        return false;
    }
    if (have < usbip::kUrbHeaderSize + dataLength)
        return false;
    pos += usbip::kUrbHeaderSize + dataLength;
    // `pos` is already past the data, which therefore starts dataLength bytes before it.
    Submit(c, h, c.in.data() + pos - dataLength);
    return true;
}

// The same record serves the device list and the import reply. Field order and widths are fixed by
// the protocol, so nothing here can be reordered.
void CUsbIpServer::Impl::PutDeviceRecord(std::vector<std::uint8_t>& out, const Exported& d) const
{
    usbip::PutText(out, "/sys/devices/platform/velmar-sim/usb1/" + d.busId, 256);
    usbip::PutText(out, d.busId, usbip::kBusIdSize);
    usbip::Put32(out, kBusNumber);
    usbip::Put32(out, d.devnum);
    usbip::Put32(out, static_cast<std::uint32_t>(d.instrument->Speed()));
    usbip::Put16(out, kVendorId);
    usbip::Put16(out, kProductId);
    usbip::Put16(out, kBcdDevice);
    out.insert(out.end(),
               {0, 0, 0, 1, 1, 1});  // class, subclass, protocol, configuration value, #configs, #ifs
}

void CUsbIpServer::Impl::SendDeviceList(Connection& c)
{
    std::vector<std::uint8_t> out;
    usbip::PutOpHeader(out, usbip::kRepDevList, usbip::kStatusOk);
    // The count goes ahead of the records, hence two passes. Both run under one lock and apply the
    // same test, so the number matches what follows.
    std::uint32_t count = 0;
    for (const auto& d : devices)
        if (d->instrument->IsOnBus())
            ++count;
    usbip::Put32(out, count);
    for (const auto& d : devices) {
        if (!d->instrument->IsOnBus())
            continue;
        PutDeviceRecord(out, *d);
        out.insert(out.end(), {0xFF, 0, 0, 0});  // the one vendor-specific interface
    }
    Queue(c, out);
    // A list is a whole conversation: the client opens a new connection to import.
    c.closeAfterFlush = true;
    Log("usbip: device list sent (" + std::to_string(count) + " devices)");
}

void CUsbIpServer::Impl::Import(Connection& c, const std::string& busId)
{
    Exported* found = nullptr;
    for (auto& d : devices)
        if (d->busId == busId)
            found = d.get();
    std::vector<std::uint8_t> out;
    if (found == nullptr || !found->instrument->IsOnBus()) {
        usbip::PutOpHeader(out, usbip::kRepImport, usbip::kStatusNotAvailable);
        Log("usbip: import of " + PrintableText(busId) + " refused: not available");
    } else if (found->importer != nullptr || found->instrument->IsHeldOpen() || found->busyUntil > Now()) {
        usbip::PutOpHeader(out, usbip::kRepImport, found->instrument->Config().refusedStatus);
        Log("usbip: import of " + PrintableText(busId) + " refused: busy (status " +
            std::to_string(found->instrument->Config().refusedStatus) + ")");
    } else if (RefusesAtRandom(*found)) {
        // A loaded server or a device not ready yet: either status a server may give.
        const std::uint32_t status = std::uniform_int_distribution<int>(0, 1)(found->random) == 0
                                         ? usbip::kStatusNotAvailable
                                         : usbip::kStatusBusy;
        usbip::PutOpHeader(out, usbip::kRepImport, status);
        Log("usbip: import of " + busId + " refused at random (status " + std::to_string(status) + ")");
    } else {
        usbip::PutOpHeader(out, usbip::kRepImport, usbip::kStatusOk);
        PutDeviceRecord(out, *found);
        found->importer = &c;
        c.device = found;
        c.imported = true;
        Log("usbip: " + busId + " imported");
    }
    Queue(c, out);
    if (!c.imported)
        c.closeAfterFlush = true;
}

void CUsbIpServer::Impl::Submit(Connection& c, const usbip::UrbHeader& h, const std::uint8_t* data)
{
    Exported* d = c.device;
    if (d == nullptr)
        return;
    // A URB that names another device, or an earlier device number, fails alone; the connection
    // stays.
    if (h.devid != d->DevId())
        return RetSubmit(c, h, -ENODEV);
    // Zero and 0xFFFFFFFF both stand for a transfer that is not isochronous; isochronous ones are
    // rejected.
    if (h.numberOfPackets != 0 && h.numberOfPackets != 0xFFFFFFFF)
        return RetSubmit(c, h, -EINVAL);
    CInstrument& instrument = *d->instrument;
    switch (h.ep) {
    case 0: return Control(c, *d, h, data);
    case kEndpointBulkIn & 0x0F:
        if (h.direction != usbip::kDirIn)
            return RetSubmit(c, h, -EPIPE);
        // Tried at once because the instrument may already hold a frame, for which no further
        // ready call need come.
        return Wait(c, c.bulkIn, h) ? Complete(c) : void();
    case kEndpointBulkOut & 0x0F:
        if (h.direction != usbip::kDirOut)
            return RetSubmit(c, h, -EPIPE);
        instrument.BulkOut({data, h.length});
        // If the cable is pulled during the transfer, it stays unanswered, like the waiting ones
        // in EndImport. Otherwise it is reported as taken in full.
        if (!instrument.WasPulled())
            RetSubmit(c, h, 0, h.length);
        return;
    case kEndpointInterruptIn & 0x0F:
        if (h.direction != usbip::kDirIn)
            return RetSubmit(c, h, -EPIPE);
        return Wait(c, c.interruptIn, h) ? Complete(c) : void();
    default: return RetSubmit(c, h, -EPIPE);
    }
}

// Queues an IN transfer until the instrument has something for it; a connection that leaves too many
// waiting is not a tool talking to an instrument and goes.
bool CUsbIpServer::Impl::Wait(Connection& c, std::deque<Waiting>& queue, const usbip::UrbHeader& h)
{
    if (queue.size() >= kMaxWaitingIn) {
        Kill(c, "too many IN transfers waiting");
        return false;
    }
    queue.push_back({h.seqnum, h.length, h.numberOfPackets});
    return true;
}

void CUsbIpServer::Impl::Control(Connection& c, Exported& d, const usbip::UrbHeader& h,
                                 const std::uint8_t* data)
{
    const SetupPacket setup = SetupPacket::FromBytes(h.setup);
    const bool in = h.direction == usbip::kDirIn;
    if (setup.IsIn() != in)
        return RetSubmit(c, h, -EPIPE);
    if ((setup.requestType & 0x60) == 0x40 && d.instrument->HangsOn(setup.request)) {
        if (c.unanswered.size() == 16)
            c.unanswered.pop_front();
        c.unanswered.push_back(h.seqnum);
        return;
    }
    if (in) {
        const ControlResult result = d.instrument->Control(setup);
        if (d.instrument->WasPulled())
            return;
        if (result.stall)
            return RetSubmit(c, h, -EPIPE);
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(result.data.size(), h.length));
        return RetSubmit(c, h, 0, n, result.data.data(), n);
    }
    const ControlResult result = d.instrument->Control(setup, {data, h.length});
    if (d.instrument->WasPulled())
        return;
    RetSubmit(c, h, result.stall ? -EPIPE : 0, result.stall ? 0 : h.length);
}

// Takes back a transfer that has not been answered. If it is found, it is removed and reported
// with -ECONNRESET, and no completion for it follows; status 0 means that nothing was waiting
// under that number.
void CUsbIpServer::Impl::Unlink(Connection& c, const usbip::UrbHeader& h)
{
    // An unlink request carries the target's sequence number where a submit has its flags.
    const std::uint32_t target = h.flags;  // unlink_seqnum
    std::int32_t status = 0;
    for (auto* queue : {&c.bulkIn, &c.interruptIn}) {
        auto it =
            std::find_if(queue->begin(), queue->end(), [&](const Waiting& w) { return w.seqnum == target; });
        if (it != queue->end()) {
            queue->erase(it);
            status = -ECONNRESET;
        }
    }
    const auto left = std::find(c.unanswered.begin(), c.unanswered.end(), target);
    if (left != c.unanswered.end()) {
        c.unanswered.erase(left);
        status = -ECONNRESET;
    }
    Queue(c, usbip::RetUnlink(h.seqnum, status));
}

// Completes waiting IN URBs with what the instrument has: one frame or one record each.
void CUsbIpServer::Impl::Complete(Connection& c)
{
    if (c.device == nullptr)
        return;
    CInstrument& instrument = *c.device->instrument;
    // First waiting, first served; a transfer with no frame stays queued for the next ready call.
    while (!c.bulkIn.empty() && instrument.HasBulkIn()) {
        const Waiting w = c.bulkIn.front();
        c.bulkIn.pop_front();
        // The frame stays with the instrument and is offered to the next transfer: with 512 bytes
        // ready and room for 64 and then 512, the first fails and the second gets the frame.
        if (instrument.PeekBulkInSize() > w.length) {
            Queue(c, usbip::RetSubmit(w.seqnum, -EOVERFLOW, 0, w.numberOfPackets, nullptr, 0));
            continue;
        }
        const auto frame = instrument.TakeBulkIn();
        Queue(c, usbip::RetSubmit(w.seqnum, 0, static_cast<std::uint32_t>(frame->size()), w.numberOfPackets,
                                  frame->data(), frame->size()));
    }
    while (!c.interruptIn.empty() && instrument.HasInterrupt()) {
        const Waiting w = c.interruptIn.front();
        c.interruptIn.pop_front();
        // As with bulk, a transfer that is too small fails and the record is kept for the next
        // one.
        if (w.length < kInterruptRecordSize) {
            Queue(c, usbip::RetSubmit(w.seqnum, -EOVERFLOW, 0, w.numberOfPackets, nullptr, 0));
            continue;
        }
        const auto record = instrument.TakeInterrupt();
        Queue(c, usbip::RetSubmit(w.seqnum, 0, kInterruptRecordSize, w.numberOfPackets, record->data(),
                                  record->size()));
    }
}

// Sends until the output is empty or the kernel's buffer is full; in the second case Run polls for
// POLLOUT and the rest goes out later. Another error, or a send of nothing, marks the connection
// dead.
void CUsbIpServer::Impl::Flush(Connection& c)
{
    while (!c.dead && c.outPos < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        c.dead = true;
    }
    if (c.outPos == c.out.size()) {
        c.out.clear();
        c.outPos = 0;
        // Reached with nothing left to send, also when nothing was queued, as after a pulled
        // cable.
        if (c.closeAfterFlush)
            c.dead = true;
    } else if (c.out.size() - c.outPos > kMaxPendingOutput) {
        Kill(c, "client does not read");
    }
    if (c.readingPaused && MayRead(c))
        c.readingPaused = false;  // the next poll asks for input again
}

// ---------------------------------------------------------------------------------------------------------

CUsbIpServer::CUsbIpServer(std::uint16_t port) : m_impl(std::make_unique<Impl>(port)) {}

// The thread uses Impl, and destroying a joinable std::thread would terminate the program, so it
// has to end first.
CUsbIpServer::~CUsbIpServer()
{
    Stop();
}

int CUsbIpServer::AddInstrument(const InstrumentConfig& config)
{
    std::lock_guard lock(m_impl->mutex);
    auto d = std::make_unique<Exported>();
    const int index = static_cast<int>(m_impl->devices.size());
    d->busId = std::to_string(kBusNumber) + "-" + std::to_string(index + 1);
    d->instrument = std::make_unique<CInstrument>(config, *m_impl);
    // Its own draws: the instrument's reboot times do not shift the refused imports.
    d->random.seed(config.seed ^ 0x5eed1e55u ^ static_cast<std::uint32_t>(index));
    const std::string prefix = d->busId + ": ";
    Impl* impl = m_impl.get();
    d->instrument->SetLogSink([impl, prefix](const std::string& line) { impl->Log(prefix + line); });
    d->instrument->SetListener(m_impl.get());
    CInstrument& instrument = *d->instrument;
    m_impl->devices.push_back(std::move(d));
    instrument.Plug();
    m_impl->Wake();
    return index;
}

std::size_t CUsbIpServer::InstrumentCount() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->devices.size();
}

std::string CUsbIpServer::BusId(int index) const
{
    std::lock_guard lock(m_impl->mutex);
    const Exported* d = m_impl->At(index);
    return d != nullptr ? d->busId : std::string{};
}

// Opens the listener and starts the thread; on a running server it does nothing and succeeds. On
// failure the reason is left for Error and no descriptor stays open.
bool CUsbIpServer::Start()
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->running)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_impl->error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Allows binding the port again while old connections to it are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_impl->requestedPort);
    // Bound to the loopback address, so only programs on this machine can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The text is built before the close, which could change errno.
        m_impl->error = "cannot listen on 127.0.0.1:" + std::to_string(m_impl->requestedPort) + ": " +
                        std::strerror(errno);
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // With a requested port of 0 the kernel picks one, so the real number is read back from the
    // socket.
    m_impl->boundPort = ntohs(address.sin_port);
    m_impl->listenFd = fd;
    m_impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_impl->running = true;
    m_impl->stopping = false;
    // The new thread blocks on the mutex in Run until this method returns, so it finds the state
    // complete.
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->Run(); });
    m_impl->Log("usbip: listening on 127.0.0.1:" + std::to_string(m_impl->boundPort));
    return true;
}

// Ends the thread and closes the sockets. Instruments and pending timers stay, so Start can serve
// them again.
void CUsbIpServer::Stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->running)
            return;
        // Set under the lock, which is then released: the thread needs it to leave its poll, and
        // joining while holding it would deadlock.
        m_impl->stopping = true;
    }
    m_impl->Wake();
    m_impl->thread.join();
    std::lock_guard lock(m_impl->mutex);
    for (auto& c : m_impl->connections) {
        // A device that kept this pointer would count as busy after a restart.
        if (c->device != nullptr && c->device->importer == c.get())
            c->device->importer = nullptr;
        ::close(c->fd);
    }
    m_impl->connections.clear();
    ::close(m_impl->listenFd);
    ::close(m_impl->wakeFd);
    m_impl->listenFd = m_impl->wakeFd = -1;
    m_impl->running = false;
    m_impl->stopping = false;
}

bool CUsbIpServer::IsRunning() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->running;
}

// 0 until the first successful Start; after Stop it still gives the last port.
std::uint16_t CUsbIpServer::Port() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->boundPort;
}

std::string CUsbIpServer::Error() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->error;
}

void CUsbIpServer::Unplug(int index)
{
    WithInstrument(index, [](CInstrument& instrument) { instrument.Unplug(); });
}

void CUsbIpServer::Plug(int index)
{
    WithInstrument(index, [](CInstrument& instrument) { instrument.Plug(); });
}

void CUsbIpServer::SetFaults(int index, const CFaultSet& faults)
{
    WithInstrument(index, [&faults](CInstrument& instrument) { instrument.SetFaults(faults); });
}

// Runs `fn` under the lock, so it must not call the server's locking methods. An unknown index is
// ignored.
void CUsbIpServer::WithInstrument(int index, const std::function<void(CInstrument&)>& fn)
{
    std::lock_guard lock(m_impl->mutex);
    if (Exported* d = m_impl->At(index))
        fn(*d->instrument);
    // `fn` may have queued output or set a nearer timer than the one the thread is sleeping
    // toward.
    m_impl->Wake();
}

std::vector<std::uint8_t> CUsbIpServer::Converse(const std::uint8_t* bytes, std::size_t size)
{
    std::lock_guard lock(m_impl->mutex);
    Connection c;
    c.in.assign(bytes, bytes + size);
    m_impl->Parse(c);
    m_impl->RunDueTimers();  // answers due at once reach the URBs waiting for them
    m_impl->Release(c);
    return std::move(c.out);
}

void CUsbIpServer::SetLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->logSink = std::move(sink);
}

// Applies to connections already open too; the wake makes the thread check them against the new
// limit at once.
void CUsbIpServer::SetRequestDeadline(std::chrono::milliseconds deadline)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->requestDeadline = deadline;
    m_impl->Wake();
}

void CUsbIpServer::SetOutputPauseLimit(std::size_t bytes)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->outputPauseLimit = bytes;
}

// Counts the connections admitted since the server was created, across restarts and including
// closed ones.
std::size_t CUsbIpServer::ConnectionsAccepted() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->accepted;
}

}  // namespace sim
