#pragma once

#include "port/PortUSBBase.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Tavik::Port {

// An in-process port for tests and the simulated instrument: two CPortLoopback objects are joined with
// Connect, and every frame one side sends arrives, whole and unchanged, as one received block at the other
// side's OnReceive, so the protocol objects on both sides talk as over USB.
//
// Delivery is queued, never recursive: a send only copies the frame into the peer's queue, and blocks are
// handed to OnReceive by DeliverOne / DeliverAll, so a long conversation does not grow the stack (a call
// made while a block is being delivered does nothing and returns false / 0).
//
// Without an event loop:
//     CPortLoopback tool, instrument;
//     tool.Connect(instrument);
//     tool.Open(); instrument.Open();     // OnOpen on every registered protocol
//     ... some protocol sends ...
//     tool.DeliverAll();                  // until both sides' queues are empty
//
// On an event loop: SetScheduler(hook) on each side; the hook is called once for every item queued to that
// side (a block or a send completion) and the owner answers each call with one DeliverOne() later, e.g.
//     port.SetScheduler([&] { handler.CallAfter([&] { port.DeliverOne(); }); });
// A posted delivery must not outlive the port (e.g. post to a handler that the port's owner also owns).
//
// Like the USB port:
// - a frame is the stream's bytes 0 to GetPos() / 8; SendAsync returns a write id (1, 2, ...) and, once the
//   item reaches the front of the sender's own queue, calls OnSent(id) on the sending protocol if it is
//   still registered; SendSync sends the same way without OnSent;
// - Register calls the protocol's OnOpen at once when the port is open;
// - a non-zero result of OnReceive becomes PortError {code, 0}: NotifyError on every protocol, and the
//   error with its text (GetErrorText) goes to the error listener and to GetReportedErrors().
// Sends are refused with -1, never truncated, when: this side or the peer is not open, there is no peer, the
// frame is larger than GetMaxFrameSize(), or the stream overflowed its buffer. FailSends makes every send
// fail the way a broken USB write does: the error is reported as above and the send returns -1.
// Close discards the blocks still queued to this side (they were in flight when the device went away).
class CPortLoopback : public CPortUSBBase
{
public:
    static constexpr int32_t kDefaultMaxFrameSize = 49152;

    struct ReportedError
    {
        PortError error;
        std::string text;
    };

    explicit CPortLoopback(int32_t maxFrameSize = kDefaultMaxFrameSize);
    ~CPortLoopback() override;

    // Joins the two sides (undoing any earlier pairing of either); Disconnect undoes it.
    void Connect(CPortLoopback& peer);
    void Disconnect();
    CPortLoopback* GetPeer() const { return m_peer; }

    // Open sets IsOpen and calls NotifyOpen; Close clears it, drops the queued blocks and calls NotifyClose.
    void Open();
    void Close();
    bool IsOpen() const { return m_open; }

    void SetMaxFrameSize(int32_t size) { m_maxFrameSize = size; }
    int32_t GetMaxFrameSize() const override { return m_maxFrameSize; }

    int Register(CProtocolBase* protocol) override;
    void SendSync(CProtocolBase* protocol, CBitStream& stream) override;
    int32_t SendAsync(CProtocolBase* protocol, CBitStream& stream) override;
    // "Loopback error <code>" for codes above the frame layer's.
    std::string GetPortErrorText(const PortError* error) const override;

    // Delivery to this side. DeliverOne handles the oldest queued item and returns false when there was
    // none; DeliverAll alternates between both sides until both queues are empty (or maxItems were handled)
    // and returns the number of items handled.
    bool DeliverOne();
    size_t DeliverAll(size_t maxItems = SIZE_MAX);
    size_t Pending() const { return m_queue.size(); }
    void SetScheduler(std::function<void()> hook) { m_scheduler = std::move(hook); }

    // Queues a raw block to this side as if the peer had sent it (no checks, any size).
    void Inject(const uint8_t* bytes, size_t size);
    void Inject(const std::vector<uint8_t>& block) { Inject(block.data(), block.size()); }
    // Sees every frame this side sends, before it is queued to the peer.
    void SetTap(std::function<void(const uint8_t* bytes, size_t size)> tap) { m_tap = std::move(tap); }

    void FailSends(PortError error);
    void StopFailingSends() { m_failSends = false; }

    void SetErrorListener(std::function<void(const ReportedError&)> listener)
    {
        m_errorListener = std::move(listener);
    }
    const std::vector<ReportedError>& GetReportedErrors() const { return m_errors; }
    void ClearReportedErrors() { m_errors.clear(); }

private:
    struct Item
    {
        std::vector<uint8_t> block;       // a received block, or empty for a send completion
        CProtocolBase* sender = nullptr;  // completion: the protocol to tell
        int32_t writeId = 0;
        bool completion = false;
    };

    int32_t Transmit(CProtocolBase* protocol, CBitStream& stream, bool notifySent);
    void Enqueue(Item item);
    void Handle(Item& item);
    void Report(const PortError& error);

    CPortLoopback* m_peer = nullptr;
    bool m_open = false;
    bool m_delivering = false;
    int32_t m_maxFrameSize;
    int32_t m_nextWriteId = 1;
    bool m_failSends = false;
    PortError m_sendFailure;
    std::deque<Item> m_queue;
    std::function<void()> m_scheduler;
    std::function<void(const uint8_t*, size_t)> m_tap;
    std::function<void(const ReportedError&)> m_errorListener;
    std::vector<ReportedError> m_errors;
};

}  // namespace Tavik::Port
