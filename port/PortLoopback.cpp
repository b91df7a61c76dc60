/*
 * Carries frames between two joined ports in memory. A send checks the frame, copies it to the
 * peer's queue and, if asynchronous, puts a completion on the sender's own queue. Neither reaches
 * a protocol until DeliverOne takes it off, which leads to OnSent or, through OnReceive, to
 * OnMessage. Simulated send failures and refused incoming blocks both end in Report.
 */
#include "port/PortLoopback.h"

#include "protocol/ProtocolBase.h"

#include <utility>

namespace Tavik::Port {

CPortLoopback::CPortLoopback(int32_t maxFrameSize) : m_maxFrameSize(maxFrameSize) {}

CPortLoopback::~CPortLoopback()
{
    Disconnect();
}

void CPortLoopback::Connect(CPortLoopback& peer)
{
    Disconnect();
    peer.Disconnect();
    m_peer = &peer;
    peer.m_peer = this;
}

void CPortLoopback::Disconnect()
{
    // The destructor comes through here too, so the peer is not left pointing at a destroyed port.
    if (m_peer != nullptr)
        m_peer->m_peer = nullptr;
    m_peer = nullptr;
}

void CPortLoopback::Open()
{
    m_open = true;
    NotifyOpen();
}

void CPortLoopback::Close()
{
    m_open = false;
    // Completions stay queued, so OnSent can still follow for frames handed over before the close.
    std::erase_if(m_queue, [](const Item& item) { return !item.completion; });
    NotifyClose();
}

int CPortLoopback::Register(CProtocolBase* protocol)
{
    const int id = CPortUSBBase::Register(protocol);
    if (id >= 0 && m_open)
        protocol->OnOpen();
    return id;
}

void CPortLoopback::SendSync(CProtocolBase* protocol, CBitStream& stream)
{
    Transmit(protocol, stream, false);
}

int32_t CPortLoopback::SendAsync(CProtocolBase* protocol, CBitStream& stream)
{
    return Transmit(protocol, stream, true);
}

int32_t CPortLoopback::Transmit(CProtocolBase* protocol, CBitStream& stream, bool notifySent)
{
    // Tested first, so a simulated failure is reported even on a closed port; the refusals below
    // return -1 without a report.
    if (m_failSends) {
        Report(m_sendFailure);
        return -1;
    }
    const uint32_t size = stream.GetPos() / 8;
    // The sign test is needed because a limit of -1 would become 4294967295 in the cast and let
    // any size pass.
    if (stream.Overrun() || size > uint32_t(m_maxFrameSize) || m_maxFrameSize <= 0)
        return -1;
    if (!m_open || m_peer == nullptr || !m_peer->m_open)
        return -1;

    const uint8_t* bytes = stream.GetData();
    if (m_tap)
        m_tap(bytes, size);
    Item frame;
    frame.block.assign(bytes, bytes + size);
    m_peer->Enqueue(std::move(frame));

    // Synchronous sends use up ids as well: after an asynchronous 1 and a synchronous 2, the next
    // asynchronous send returns 3.
    const int32_t writeId = m_nextWriteId++;
    if (notifySent) {
        Item done;
        done.completion = true;
        done.sender = protocol;
        done.writeId = writeId;
        Enqueue(std::move(done));
    }
    return writeId;
}

std::string CPortLoopback::GetPortErrorText(const PortError* error) const
{
    return "Loopback error " + std::to_string(error->code);
}

void CPortLoopback::Enqueue(Item item)
{
    m_queue.push_back(std::move(item));
    if (m_scheduler)
        m_scheduler();
}

void CPortLoopback::Inject(const uint8_t* bytes, size_t size)
{
    Item item;
    item.block.assign(bytes, bytes + size);
    Enqueue(std::move(item));
}

bool CPortLoopback::DeliverOne()
{
    if (m_delivering || m_queue.empty())
        return false;
    // Taken off the queue before handling, so a handler may send or close without disturbing the
    // item in hand.
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    m_delivering = true;
    Handle(item);
    m_delivering = false;
    return true;
}

size_t CPortLoopback::DeliverAll(size_t maxItems)
{
    if (m_delivering)
        return 0;
    size_t handled = 0;
    bool progress = true;
    while (progress && handled < maxItems) {
        progress = false;
        if (DeliverOne()) {
            ++handled;
            progress = true;
        }
        // The peer may go away during a handler; look it up each round.
        if (handled < maxItems && m_peer != nullptr && m_peer->DeliverOne()) {
            ++handled;
            progress = true;
        }
    }
    return handled;
}

void CPortLoopback::Handle(Item& item)
{
    if (item.completion) {
        // IsRegistered only compares addresses, so the pointer is not followed until it is found
        // in a slot.
        if (IsRegistered(item.sender))
            item.sender->OnSent(item.writeId);
        return;
    }
    CBitStream stream(item.block.data(), uint32_t(item.block.size() * 8));
    const int code = OnReceive(stream);
    if (code != 0)
        Report(PortError{code, 0});
}

void CPortLoopback::Report(const PortError& error)
{
    NotifyError(&error);
    ReportedError reported{error, GetErrorText(&error)};
    // Stored before the listener runs, which therefore finds the error in the list and may clear
    // it.
    m_errors.push_back(reported);
    if (m_errorListener)
        m_errorListener(reported);
}

void CPortLoopback::FailSends(PortError error)
{
    m_failSends = true;
    m_sendFailure = error;
}

}  // namespace Tavik::Port
