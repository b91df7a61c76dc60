#pragma once
// Serves the stand-in driver's requests with the instruments of the process's USB driver. One thread takes
// the requests in turn (IOCTL_STANDIN_NEXT): an open opens the unit's instrument, a close closes it, a
// control request is answered at once, a read or a write is started on the device file and answered by a
// second thread when it ends (through the completion port the files are associated with), a cancellation
// cancels the open's reads and writes.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/CompletionPort.h"
#include "platform/IoRecord.h"
#include "tests/windows/standin/StandInProtocol.h"
#include "tests/windows/standin/bridge/DriverChannel.h"
#include "tests/windows/standin/bridge/OpenInstrument.h"
#include "tests/windows/standin/bridge/UnitTable.h"

namespace standin {

class CRequestServer
{
public:
    CRequestServer(CDriverChannel& channel, CUnitTable& units) : m_channel(channel), m_units(units) {}
    ~CRequestServer() { Join(); }
    CRequestServer(const CRequestServer&) = delete;
    CRequestServer& operator=(const CRequestServer&) = delete;

    // Serves until `stop` is signalled; signals it itself when the channel fails.
    void Start(HANDLE stop);
    // Waits for the end, closes every open instrument and ends the completion thread.
    void Join();

private:
    // A read or a write on its way: the buffer and the record stay until its completion was answered.
    struct Transfer
    {
        std::uint32_t id = 0;
        std::uint32_t unit = 0;
        std::uint32_t open = 0;
        bool read = false;
        std::vector<std::uint8_t> buffer;
        platform::CIoRecord record;
    };

    void Serve(HANDLE stop);
    void Handle(const STANDIN_REQUEST& request, const std::uint8_t* input);
    void Open(const STANDIN_REQUEST& request);
    void Close(const STANDIN_REQUEST& request);
    void StartTransfer(const STANDIN_REQUEST& request, const std::uint8_t* input);
    void Control(const STANDIN_REQUEST& request, const std::uint8_t* input);
    void Cancel(const STANDIN_REQUEST& request);
    void Answer(const STANDIN_REQUEST& request, int error);
    void AnswerStatus(std::uint32_t id, std::uint32_t status);
    // The open of a request, or null after answering the request as its open's refusal (or as invalid).
    COpenInstrument* Find(const STANDIN_REQUEST& request);
    void CompleteTransfers();

    CDriverChannel& m_channel;
    CUnitTable& m_units;
    platform::CCompletionPort m_port;
    std::map<std::uint32_t, std::unique_ptr<COpenInstrument>> m_opens;  // by open; the request thread's
    // Opens the bridge refused, with the status of the refusal: the driver may have relayed requests on
    // them before it learnt of it (a program under Wine gets its handle before its open is answered), and
    // those end as the open did. The most recent ones are kept.
    std::map<std::uint32_t, std::uint32_t> m_refused;
    std::mutex m_transfersMutex;
    std::map<platform::CIoRecord*, std::unique_ptr<Transfer>> m_transfers;
    std::thread m_server;
    std::thread m_completer;
};

}  // namespace standin
