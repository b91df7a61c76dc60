#pragma once
// Exports simulated instruments as USB devices over USB/IP (protocol 0x0111), on 127.0.0.1 only.
//
//   sim::CUsbIpServer server(0);                 // 0: pick a free port
//   int index = server.AddInstrument({});        // bus id "1-1", then "1-2", ...
//   server.Start();                              // serves on a thread of its own
//   ... connect to 127.0.0.1:server.Port() ...
//   server.Unplug(index); server.Plug(index);    // leave the bus and come back
//   server.Stop();                               // also done by the destructor
//
// Behaviour that clients can rely on:
// - OP_REQ_DEVLIST lists the instruments that are on the bus (also imported or held ones); the server then
//   closes the connection.
// - OP_REQ_IMPORT answers status 0 and the device record, then carries URBs for that device on the same
//   connection. Status 1: no such bus id, or the instrument is off the bus. Busy, because another
//   connection has imported it, another program holds it (fault held-open) or it was released only just
//   (busyAfterRelease): status 2, or 1 where refusedStatus says so, as older servers answer. With
//   refuseImportPercent, imports are also refused at random, status 1 or 2. After an error the server
//   closes.
// - URBs: control on endpoint 0 (setup packet in the header), bulk IN 1, bulk OUT 2, interrupt IN 3. A bulk
//   IN URB completes with exactly one frame, an interrupt IN URB with one 16-byte record; they wait until
//   one is there. A frame longer than the URB's buffer completes it with -EOVERFLOW and no data and stays
//   for the next URB. Unknown endpoints, a wrong direction and stalled control requests give -EPIPE; a
//   wrong devid gives -ENODEV. UNLINK of a waiting URB answers -ECONNRESET (no RET_SUBMIT follows), of
//   anything else 0.
// - When the instrument leaves the bus, waiting URBs complete with -ENODEV and the import connection is
//   closed; it is listed again when it comes back.
// - Malformed input (wrong version, unknown codes or commands, truncated packets, OUT data above 1 MiB)
//   closes that connection; the server goes on serving the others. Connections are served concurrently.
// - Limits, so that no client can tie the server up: at most kMaxConnections connections (an import for each
//   of kMaxInstruments instruments and a few more for device lists); one that has not imported a
//   device is closed 10 s after it was accepted; a client that does not take its replies is not read from
//   until it has (about 1 MiB of replies waiting); more than 1,024 IN transfers waiting on one endpoint
//   close the connection. Texts from clients reach the log with unprintable bytes escaped.
//
// Thread safety: every public operation may be called from any thread while the server runs. The model
// runs under the server's lock on its thread; WithInstrument runs the callback under that lock.
#include "sim/Fault.h"
#include "sim/Identity.h"
#include "sim/InstrumentConfig.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class CInstrument;

class CUsbIpServer
{
public:
    // Instruments one server exports at most, and the connections it keeps at once.
    static constexpr int kMaxInstruments = 64;
    static constexpr std::size_t kMaxConnections = kMaxInstruments + 32;

    explicit CUsbIpServer(std::uint16_t port = kDefaultUsbIpPort);
    ~CUsbIpServer();
    CUsbIpServer(const CUsbIpServer&) = delete;
    CUsbIpServer& operator=(const CUsbIpServer&) = delete;

    // Adds an instrument, on the bus at once; returns its index (bus id "1-<index + 1>").
    int AddInstrument(const InstrumentConfig& config);
    std::size_t InstrumentCount() const;
    std::string BusId(int index) const;

    // Binds 127.0.0.1 and starts the server thread; false when binding fails (Error() says why).
    bool Start();
    // Closes every connection and joins the thread. Idempotent.
    void Stop();
    bool IsRunning() const;
    // The bound port (the chosen one when 0 was asked); 0 before Start.
    std::uint16_t Port() const;
    std::string Error() const;

    // The instrument leaves the bus / comes back.
    void Unplug(int index);
    void Plug(int index);
    void SetFaults(int index, const CFaultSet& faults);
    // Runs fn on the instrument under the server's lock (records, state, anything the model offers).
    void WithInstrument(int index, const std::function<void(CInstrument&)>& fn);

    // Readable lines from the instruments and the server; called under the lock, on the calling thread.
    void SetLogSink(std::function<void(const std::string&)> sink);
    // How long a connection that has not imported a device may stay (10 s by default).
    void SetRequestDeadline(std::chrono::milliseconds deadline);
    // Unsent replies above which a connection is no longer read from (1 MiB by default; smaller in tests).
    void SetOutputPauseLimit(std::size_t bytes);
    // Connections accepted so far.
    std::size_t ConnectionsAccepted() const;

    // Reads `bytes` as the whole input of one connection that has no socket, as the server thread would,
    // lets the instruments give what is due at once, and returns what the server answered on it. The
    // conversation ends with the input: an import it made is released. For checking the request reader on
    // crafted input; the server need not be started.
    std::vector<std::uint8_t> Converse(const std::uint8_t* bytes, std::size_t size);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
