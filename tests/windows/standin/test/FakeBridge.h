// The bridge side of the stand-in driver's tests: holds the driver's control device, takes the programs'
// requests on a thread of its own and answers them from a fake instrument in memory.
//   - opens are answered with `openStatus`;
//   - writes are answered in full and their bytes kept (the next ones held when the test asks);
//   - device requests are answered from `controls` (code -> status and data), others as unsupported;
//   - reads are held until the test answers them (Answer);
//   - closes and cancels only get recorded.
// Every request taken is recorded; Expect takes the first recorded one of a kind, waiting a bounded time.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "StandInProtocol.h"

struct BridgeRequest
{
    STANDIN_REQUEST header{};
    std::vector<uint8_t> data;
};

struct CannedReply
{
    uint32_t status = STANDIN_OK;
    std::vector<uint8_t> data;
};

class FakeBridge
{
public:
    FakeBridge() = default;
    ~FakeBridge();
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    // Opens the control device and starts taking requests; false if the device does not open.
    bool Start();
    // Stops taking requests and closes the control device (every instrument then counts as gone).
    void Stop();

    // IOCTL_STANDIN_PRESENCE, IOCTL_STANDIN_INTERRUPT, IOCTL_STANDIN_COMPLETE: the driver's answer
    // (a Win32 error code, 0 on success).
    DWORD SetPresent(uint32_t unit, bool present);
    DWORD Interrupt(uint32_t unit, const uint8_t (&record)[16]);
    DWORD Answer(uint32_t id, uint32_t status, const std::vector<uint8_t>& data, uint32_t length);

    // The first recorded request of that kind (taken off the record), waiting up to 10 s for it.
    std::optional<BridgeRequest> Expect(uint32_t kind);

    void SetOpenStatus(uint32_t status);
    void SetControl(uint32_t code, CannedReply reply);
    // The next `count` writes are held until the test answers them, as an instrument that does not take
    // its bulk data yet.
    void HoldWrites(int count);
    // A write of `question`'s length answers the read held last with `reply`, as the instrument answers
    // a question.
    void AnswerQuestions(size_t question, std::vector<uint8_t> reply);
    // Every request recorded so far, in the order taken (taken off the record).
    std::vector<BridgeRequest> TakeAll();

private:
    void Run();
    void Serve(const BridgeRequest& request);
    DWORD Control(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength,
                  DWORD* returned);

    HANDLE m_device = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<BridgeRequest> m_seen;
    uint32_t m_openStatus = STANDIN_OK;
    std::map<uint32_t, CannedReply> m_controls;
    int m_heldWrites = 0;
    size_t m_question = 0;
    std::vector<uint8_t> m_answer;
    std::optional<uint32_t> m_heldRead;
};
