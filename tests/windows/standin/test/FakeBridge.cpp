#include "FakeBridge.h"

#include <chrono>
#include <cstring>

namespace {
// A guard against a driver that never delivers, not a time the tests wait for.
constexpr auto kExpectLimit = std::chrono::seconds(10);

// Joins header and payload into the single input buffer that a control request takes. Empty data
// skips the second copy, as its pointer may be null.
std::vector<uint8_t> Message(const void* header, size_t headerSize, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> message(headerSize + data.size());
    std::memcpy(message.data(), header, headerSize);
    if (!data.empty())
        std::memcpy(message.data() + headerSize, data.data(), data.size());
    return message;
}
}  // namespace

FakeBridge::~FakeBridge()
{
    Stop();
}

bool FakeBridge::Start()
{
    m_device = CreateFileA(STANDIN_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (m_device == INVALID_HANDLE_VALUE)
        return false;
    m_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void FakeBridge::Stop()
{
    if (m_thread.joinable()) {
        SetEvent(m_stop);
        m_thread.join();
    }
    if (m_device != INVALID_HANDLE_VALUE)
        CloseHandle(m_device);
    m_device = INVALID_HANDLE_VALUE;
    if (m_stop)
        CloseHandle(m_stop);
    m_stop = nullptr;
}

DWORD FakeBridge::Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                          DWORD* returned)
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    DWORD error = 0;
    if (!DeviceIoControl(m_device, code, const_cast<void*>(input), inputLength, output, outputLength, &got,
                         &overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = GetOverlappedResult(m_device, &overlapped, &got, TRUE) ? 0 : GetLastError();
    }
    CloseHandle(overlapped.hEvent);
    if (returned)
        *returned = got;
    return error;
}

DWORD FakeBridge::SetPresent(uint32_t unit, bool present)
{
    // The tool's interface class of the instrument's main interface.
    static const GUID kClass = {0xCB3ED981, 0x6125, 0x4047, {0xBC, 0x2A, 0x29, 0x2E, 0x37, 0x0C, 0xC8, 0x9A}};
    STANDIN_PRESENCE presence{};
    presence.unit = unit;
    presence.present = present ? 1 : 0;
    std::memcpy(presence.interfaceClass, &kClass, sizeof kClass);
    return Control(IOCTL_STANDIN_PRESENCE, &presence, sizeof presence, nullptr, 0, nullptr);
}

DWORD FakeBridge::Interrupt(uint32_t unit, const uint8_t (&record)[16])
{
    STANDIN_INTERRUPT interrupt{};
    interrupt.unit = unit;
    std::memcpy(interrupt.record, record, sizeof record);
    return Control(IOCTL_STANDIN_INTERRUPT, &interrupt, sizeof interrupt, nullptr, 0, nullptr);
}

DWORD FakeBridge::Answer(uint32_t id, uint32_t status, const std::vector<uint8_t>& data, uint32_t length)
{
    STANDIN_REPLY reply{};
    reply.id = id;
    reply.status = status;
    reply.length = length;
    const std::vector<uint8_t> message = Message(&reply, sizeof reply, data);
    return Control(IOCTL_STANDIN_COMPLETE, message.data(), static_cast<DWORD>(message.size()), nullptr, 0,
                   nullptr);
}

std::optional<BridgeRequest> FakeBridge::Expect(uint32_t kind)
{
    std::unique_lock lock(m_mutex);
    std::optional<BridgeRequest> found;
    m_changed.wait_for(lock, kExpectLimit, [&] {
        for (auto it = m_seen.begin(); it != m_seen.end(); ++it)
            if (it->header.kind == kind) {
                found = *it;
                m_seen.erase(it);
                return true;
            }
        return false;
    });
    return found;
}

void FakeBridge::SetOpenStatus(uint32_t status)
{
    std::lock_guard lock(m_mutex);
    m_openStatus = status;
}

void FakeBridge::HoldWrites(int count)
{
    std::lock_guard lock(m_mutex);
    m_heldWrites = count;
}

void FakeBridge::AnswerQuestions(size_t question, std::vector<uint8_t> reply)
{
    std::lock_guard lock(m_mutex);
    m_question = question;
    m_answer = std::move(reply);
}

std::vector<BridgeRequest> FakeBridge::TakeAll()
{
    std::lock_guard lock(m_mutex);
    std::vector<BridgeRequest> all(m_seen.begin(), m_seen.end());
    m_seen.clear();
    return all;
}

void FakeBridge::SetControl(uint32_t code, CannedReply reply)
{
    std::lock_guard lock(m_mutex);
    m_controls[code] = std::move(reply);
}

void FakeBridge::Run()
{
    std::vector<uint8_t> buffer(STANDIN_MAX_MESSAGE);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        ResetEvent(overlapped.hEvent);
        DWORD got = 0;
        BOOL done = DeviceIoControl(m_device, IOCTL_STANDIN_NEXT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, &overlapped);
        if (!done && GetLastError() != ERROR_IO_PENDING)
            break;
        if (!done) {
            HANDLE waits[] = {overlapped.hEvent, m_stop};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(m_device);
                GetOverlappedResult(m_device, &overlapped, &got, TRUE);
                break;
            }
            if (!GetOverlappedResult(m_device, &overlapped, &got, TRUE))
                break;
        }
        if (got < sizeof(STANDIN_REQUEST))
            continue;
        BridgeRequest request;
        std::memcpy(&request.header, buffer.data(), sizeof request.header);
        const size_t dataLength = std::min<size_t>(request.header.inputLength, got - sizeof request.header);
        request.data.assign(buffer.begin() + sizeof request.header,
                            buffer.begin() + static_cast<std::ptrdiff_t>(sizeof request.header + dataLength));
        Serve(request);
    }
    CloseHandle(overlapped.hEvent);
}

void FakeBridge::Serve(const BridgeRequest& request)
{
    std::optional<CannedReply> reply;
    uint32_t length = 0;
    std::optional<uint32_t> answeredRead;
    std::vector<uint8_t> answer;
    {
        std::lock_guard lock(m_mutex);
        switch (request.header.kind) {
        case STANDIN_OPEN: reply = CannedReply{m_openStatus, {}}; break;
        case STANDIN_READ: m_heldRead = request.header.id; break;
        case STANDIN_WRITE:
            if (m_heldWrites > 0) {
                --m_heldWrites;
                break;
            }
            reply = CannedReply{STANDIN_OK, {}};
            length = request.header.inputLength;
            if (m_question != 0 && request.data.size() == m_question && m_heldRead) {
                answeredRead = m_heldRead;
                answer = m_answer;
                m_heldRead.reset();
            }
            break;
        case STANDIN_CONTROL: {
            auto it = m_controls.find(request.header.code);
            reply = it != m_controls.end() ? it->second : CannedReply{STANDIN_UNSUPPORTED, {}};
            length = static_cast<uint32_t>(reply->data.size());
            break;
        }
        default: break;
        }
        m_seen.push_back(request);
    }
    m_changed.notify_all();
    if (reply)
        Answer(request.header.id, reply->status, reply->data, length);
    if (answeredRead)
        Answer(*answeredRead, STANDIN_OK, answer, static_cast<uint32_t>(answer.size()));
}
