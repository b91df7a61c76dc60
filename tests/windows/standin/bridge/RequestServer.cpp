#include "tests/windows/standin/bridge/RequestServer.h"

#include <cerrno>
#include <cstring>

#include "platform/DeviceRegistry.h"
#include "platform/SystemError.h"
#include "tests/windows/standin/bridge/BridgeLog.h"
#include "tests/windows/standin/bridge/StandInStatus.h"

namespace standin {

namespace {

const char* KindName(std::uint32_t kind)
{
    switch (kind) {
    case STANDIN_OPEN: return "open";
    case STANDIN_CLOSE: return "close";
    case STANDIN_READ: return "read";
    case STANDIN_WRITE: return "write";
    case STANDIN_CONTROL: return "control";
    case STANDIN_CANCEL: return "cancel";
    default: return "unknown";
    }
}

constexpr std::size_t kRefusalsKept = 256;

// A close and a cancel get no answer, so the refusal paths ask here before sending a status.
bool IsAnswered(std::uint32_t kind)
{
    return kind != STANDIN_CLOSE && kind != STANDIN_CANCEL;
}

std::string ErrorText(int error)
{
    return platform::SystemErrorText(static_cast<unsigned>(error));
}

}  // namespace

void CRequestServer::Start(HANDLE stop)
{
    m_completer = std::thread([this] { CompleteTransfers(); });
    m_server = std::thread([this, stop] {
        Serve(stop);
        SetEvent(stop);  // a failed channel ends the bridge
    });
}

void CRequestServer::Join()
{
    if (m_server.joinable())
        m_server.join();
    for (auto& [open, instrument] : m_opens)
        Say("unit {}: open {} closed as the bridge stops", instrument->Unit(), open);
    m_opens.clear();
    m_port.Stop();
    if (m_completer.joinable())
        m_completer.join();
}

void CRequestServer::Serve(HANDLE stop)
{
    std::vector<std::uint8_t> message;
    for (;;) {
        switch (m_channel.Next(stop, message)) {
        case CDriverChannel::NextResult::Stopped: return;
        case CDriverChannel::NextResult::Failed: return;
        case CDriverChannel::NextResult::Request: break;
        }
        // The driver's header is checked like any other input: a short one cannot even be answered.
        STANDIN_REQUEST request{};
        if (message.size() < sizeof request) {
            Say("a request of {} bytes, shorter than its header: dropped", message.size());
            continue;
        }
        std::memcpy(&request, message.data(), sizeof request);
        if (request.id == 0) {
            Say("a {} request without an id: dropped", KindName(request.kind));
            continue;
        }
        if (request.inputLength != message.size() - sizeof request || request.unit >= m_units.Units()) {
            Say("request {} ({}): {} input bytes said, {} received, unit {} of {}: refused", request.id,
                KindName(request.kind), request.inputLength, message.size() - sizeof request, request.unit,
                m_units.Units());
            if (IsAnswered(request.kind))
                AnswerStatus(request.id, STANDIN_INVALID);
            continue;
        }
        Handle(request, message.data() + sizeof request);
    }
}

void CRequestServer::Handle(const STANDIN_REQUEST& request, const std::uint8_t* input)
{
    switch (request.kind) {
    case STANDIN_OPEN: Open(request); return;
    case STANDIN_CLOSE: Close(request); return;
    case STANDIN_READ:
    case STANDIN_WRITE: StartTransfer(request, input); return;
    case STANDIN_CONTROL: Control(request, input); return;
    case STANDIN_CANCEL: Cancel(request); return;
    default:
        Say("request {}: kind {} unknown", request.id, request.kind);
        AnswerStatus(request.id, STANDIN_UNSUPPORTED);
    }
}

COpenInstrument* CRequestServer::Find(const STANDIN_REQUEST& request)
{
    if (const auto it = m_opens.find(request.open); it != m_opens.end()) {
        if (it->second->Unit() == request.unit)
            return it->second.get();
        Say("unit {}: {} request {} on open {}, which is unit {}'s", request.unit, KindName(request.kind),
            request.id, request.open, it->second->Unit());
        if (IsAnswered(request.kind))
            AnswerStatus(request.id, STANDIN_INVALID);
        return nullptr;
    }
    const auto refusal = m_refused.find(request.open);
    if (refusal == m_refused.end())
        Say("unit {}: {} request {} on open {}, which is not open", request.unit, KindName(request.kind),
            request.id, request.open);
    else
        Detail("unit {}: {} request {} on the refused open {}", request.unit, KindName(request.kind),
               request.id, request.open);
    if (IsAnswered(request.kind))
        AnswerStatus(request.id,
                     refusal == m_refused.end() ? std::uint32_t{STANDIN_INVALID} : refusal->second);
    return nullptr;
}

void CRequestServer::AnswerStatus(std::uint32_t id, std::uint32_t status)
{
    m_channel.Complete(id, status, 0, nullptr, 0);
}

void CRequestServer::Answer(const STANDIN_REQUEST& request, int error)
{
    if (error != 0)
        Say("unit {} open {}: {} request {}: {}", request.unit, request.open, KindName(request.kind),
            request.id, ErrorText(error));
    AnswerStatus(request.id, StatusOf(error));
}

void CRequestServer::Open(const STANDIN_REQUEST& request)
{
    const std::string path = m_units.PathOf(request.unit);
    if (m_opens.count(request.open) != 0) {
        Say("unit {}: open {} is open already", request.unit, request.open);
        AnswerStatus(request.id, STANDIN_INVALID);
        return;
    }
    std::unique_ptr<platform::CDeviceFile> file;
    int error = path.empty() ? ENODEV : platform::CDeviceRegistry::Instance().Open(path, file);
    if (error == 0 && (error = file->Associate(m_port, request.open)) != 0)
        file.reset();
    std::unique_ptr<COpenInstrument> instrument;
    if (error == 0) {
        instrument = std::make_unique<COpenInstrument>(request.unit, std::move(file), m_channel);
        error = instrument->StartForwarding();
    }
    if (error == 0)
        Say("unit {}: open {} of {}: opened", request.unit, request.open, path);
    else
        Say("unit {}: open {} of {}: refused as {}: {}", request.unit, request.open,
            path.empty() ? "no instrument" : path, StatusName(StatusOf(error)), ErrorText(error));
    if (error == 0) {
        m_opens[request.open] = std::move(instrument);
    } else {
        m_refused[request.open] = StatusOf(error);
        if (m_refused.size() > kRefusalsKept)
            m_refused.erase(m_refused.begin());
    }
    AnswerStatus(request.id, StatusOf(error));
}

void CRequestServer::Close(const STANDIN_REQUEST& request)
{
    const auto it = m_opens.find(request.open);
    if (it == m_opens.end()) {
        if (m_refused.erase(request.open) == 0)
            Say("unit {}: close of open {}, which is not open", request.unit, request.open);
        return;
    }
    const COpenInstrument& instrument = *it->second;
    Say("unit {}: open {} closed after {} reads, {} writes, {} control requests, {} interrupt records",
        instrument.Unit(), request.open, instrument.reads, instrument.writes, instrument.controls,
        instrument.Forwarded());
    m_opens.erase(it);  // waits for the file's operations; their completions are answered meanwhile
}

void CRequestServer::StartTransfer(const STANDIN_REQUEST& request, const std::uint8_t* input)
{
    COpenInstrument* instrument = Find(request);
    if (!instrument)
        return;
    const bool read = request.kind == STANDIN_READ;
    const std::size_t size = read ? request.length : request.inputLength;
    if (size == 0 || size > STANDIN_MAX_DATA) {
        Say("unit {} open {}: {} request {} of {} bytes refused", request.unit, request.open,
            KindName(request.kind), request.id, size);
        AnswerStatus(request.id, STANDIN_INVALID);
        return;
    }
    ++(read ? instrument->reads : instrument->writes);
    auto transfer = std::make_unique<Transfer>();
    transfer->id = request.id;
    transfer->unit = request.unit;
    transfer->open = request.open;
    transfer->read = read;
    transfer->buffer.assign(size, 0);
    if (!read)
        std::memcpy(transfer->buffer.data(), input, size);
    Transfer& started = *transfer;
    {
        // Listed before it starts: its completion may come at once.
        std::lock_guard lock(m_transfersMutex);
        m_transfers[&started.record] = std::move(transfer);
    }
    Detail("unit {} open {}: {} request {}, {} bytes", request.unit, request.open, KindName(request.kind),
           request.id, size);
    const int error = read ? instrument->File().Read(started.buffer.data(), size, started.record)
                           : instrument->File().Write(started.buffer.data(), size, started.record);
    if (error == 0)
        return;
    {
        std::lock_guard lock(m_transfersMutex);
        m_transfers.erase(&started.record);
    }
    Answer(request, error);
}

void CRequestServer::CompleteTransfers()
{
    platform::Completion completion;
    while (m_port.Wait(completion)) {
        std::unique_ptr<Transfer> transfer;
        {
            std::lock_guard lock(m_transfersMutex);
            const auto it = m_transfers.find(completion.record);
            if (it == m_transfers.end())
                continue;
            transfer = std::move(it->second);
            m_transfers.erase(it);
        }
        std::size_t bytes = 0;
        int error = 0;
        transfer->record.GetResult(bytes, error, false);
        bytes = std::min(bytes, transfer->buffer.size());
        const char* kind = transfer->read ? "read" : "write";
        if (error != 0 && error != ECANCELED)
            Say("unit {} open {}: {} request {}: {}", transfer->unit, transfer->open, kind, transfer->id,
                ErrorText(error));
        else
            Detail("unit {} open {}: {} request {} ended: {} bytes, {}", transfer->unit, transfer->open, kind,
                   transfer->id, bytes, error == 0 ? "ok" : ErrorText(error));
        const auto length = static_cast<std::uint32_t>(bytes);
        m_channel.Complete(transfer->id, StatusOf(error), length, transfer->buffer.data(),
                           transfer->read ? bytes : 0);
    }
}

void CRequestServer::Control(const STANDIN_REQUEST& request, const std::uint8_t* input)
{
    COpenInstrument* instrument = Find(request);
    if (!instrument)
        return;
    if (request.length > STANDIN_MAX_DATA) {
        Say("unit {} open {}: control request {} refused: an output of {} bytes", request.unit, request.open,
            request.id, request.length);
        AnswerStatus(request.id, STANDIN_INVALID);
        return;
    }
    ++instrument->controls;
    std::vector<std::uint8_t> output(request.length);
    std::size_t returned = 0;
    const int error =
        instrument->File().Control(request.code, request.inputLength ? input : nullptr, request.inputLength,
                                   request.length ? output.data() : nullptr, output.size(), returned);
    returned = std::min(returned, output.size());
    Detail("unit {} open {}: control request {} ({:#010x}): {} bytes, {}", request.unit, request.open,
           request.id, request.code, returned, error == 0 ? "ok" : ErrorText(error));
    if (error != 0) {
        Answer(request, error);
        return;
    }
    m_channel.Complete(request.id, STANDIN_OK, static_cast<std::uint32_t>(returned), output.data(), returned);
}

void CRequestServer::Cancel(const STANDIN_REQUEST& request)
{
    bool outstanding = false;
    {
        std::lock_guard lock(m_transfersMutex);
        for (const auto& [record, transfer] : m_transfers)
            outstanding = outstanding || (transfer->open == request.open && transfer->id == request.code);
    }
    const auto it = m_opens.find(request.open);
    COpenInstrument* instrument =
        it == m_opens.end() || it->second->Unit() != request.unit ? nullptr : it->second.get();
    Say("unit {} open {}: cancel of request {}{}", request.unit, request.open, request.code,
        outstanding && instrument ? "" : ", which has ended");
    if (outstanding && instrument)
        instrument->File().CancelIo();
}

}  // namespace standin
