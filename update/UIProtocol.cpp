#include "update/UIProtocol.h"

#include "protocol/PortBase.h"
#include "update/UpdateLimits.h"

#include <algorithm>
#include <cstring>

namespace Ondel::Protocol::UI {

using namespace Tavik::Protocol::UI;

CUIProtocol::CUIProtocol(Tavik::Port::CPortBase* owner, IUIFinish* listener)
    : CUIBase(owner), m_owner(owner), m_listener(listener), m_sendBuffer(new uint8_t[kSendBufferSize])
{
    if (m_owner != nullptr)
        m_owner->Register(this);
}

CUIProtocol::~CUIProtocol()
{
    // Takes back the constructor's registration, so the owner must still exist when this object is
    // destroyed.
    if (m_owner != nullptr)
        m_owner->Unregister(this);
}

void CUIProtocol::Transmit(Tavik::Port::CMsgBase& msg)
{
    // The stream's size is given in bits: 4096 bytes make 32768.
    CBitStream stream(m_sendBuffer.get(), m_sendBufferSize * 8);
    msg.Write(stream);
    // A failed send is covered by the time-out of the awaited reply.
    Send(stream);
}

int32_t CUIProtocol::Request(Tavik::Port::CMsgBase& msg, State next)
{
    if (m_state != Idle)
        return NotIdle;
    m_state = next;
    Transmit(msg);
    StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
    return Done;
}

int32_t CUIProtocol::Begin()
{
    CReqBegin msg(this);
    return Request(msg, WaitBegin);
}

int32_t CUIProtocol::End()
{
    CReqEnd msg(this);
    return Request(msg, WaitEnd);
}

int32_t CUIProtocol::QueryInfo()
{
    CQryInfo msg(this);
    return Request(msg, WaitInfo);
}

int32_t CUIProtocol::SendText(const char* text, uint32_t element)
{
    if (m_state != Idle)
        return NotIdle;
    CReqText msg(this);
    msg.element = element;
    msg.option1 = 0;
    msg.option2 = 0;
    // Cut to the field; the writer sends up to the terminating zero or the whole field.
    if (text != nullptr)
        std::memcpy(msg.text, text, std::min<size_t>(std::strlen(text), CReqText::kTextSize));
    Transmit(msg);
    return Done;
}

// Before a successful QueryInfo the count is 0 and every element is refused; with 3 reported, 0 to
// 2 pass.
int32_t CUIProtocol::SendProgress(uint32_t value, uint32_t element)
{
    if (m_state != Idle)
        return NotIdle;
    // The element's description decides the option; there is none beyond the reported count.
    if (element >= m_elementCount)
        return TooFewElements;
    CReqProgress msg(this);
    msg.element = element;
    // A span of 1 or less gives 0, a span of 100 gives 1.
    msg.option1 = m_elements[element].span > 1 ? 1 : 0;
    msg.option2 = 0;
    msg.value = value;
    Transmit(msg);
    return Done;
}

int32_t CUIProtocol::SetText(const char* text)
{
    if (m_state != Idle)
        return NotIdle;
    if (m_elementCount < 2)
        return TooFewElements;
    return SendText(text, 0);
}

int32_t CUIProtocol::SetProgress(uint32_t value)
{
    if (m_state != Idle)
        return NotIdle;
    if (m_elementCount < 1)
        return TooFewElements;
    return SendProgress(value, 0);
}

bool CUIProtocol::Acknowledged(State awaited, uint32_t result)
{
    StopTimeout();
    if (m_state != awaited)
        return false;
    m_state = result != 0 ? Failed : Idle;
    return true;
}

void CUIProtocol::OnAckBegin(const CAckBegin& msg)
{
    // A refused begin leaves the display to the instrument: nothing more is written to it or handed back.
    if (Acknowledged(WaitBegin, msg.result) && m_listener != nullptr)
        m_listener->AfterUIBegin(msg.result != 0);
}

void CUIProtocol::OnAckEnd(const CAckEnd& msg)
{
    if (Acknowledged(WaitEnd, msg.result) && m_listener != nullptr)
        m_listener->OnEndAcked(msg.result != 0);
}

void CUIProtocol::OnRpyInfo(const CRpyInfo& msg)
{
    StopTimeout();
    if (m_state != WaitInfo)
        return;
    if (msg.result != 0) {
        // Stays waiting: a later CRpyInfo may still bring the description.
        if (m_listener != nullptr)
            m_listener->OnInfoRecevied(true, 0, m_elements);
        return;
    }
    m_elementCount = std::min(msg.count, CRpyInfo::kMaxElements);
    std::copy_n(msg.elements, m_elementCount, m_elements);
    m_state = Idle;
    if (m_listener != nullptr)
        m_listener->OnInfoRecevied(false, static_cast<int32_t>(m_elementCount), m_elements);
}

void CUIProtocol::OnError(Tavik::Port::PortError* /*error*/)
{
    // In Idle no reply is awaited, so an error then leaves the client usable.
    if (m_state != Idle)
        m_state = Failed;
}

void CUIProtocol::OnTimeout()
{
    // A reply that comes later matches no waiting state and is dropped, and further requests
    // return NotIdle.
    m_state = Failed;
}

const char* CUIProtocol::StateName(State state)
{
    switch (state) {
    case Idle: return "Idle";
    case WaitInfo: return "WaitInfo";
    case WaitBegin: return "WaitBegin";
    case WaitEnd: return "WaitEnd";
    case Failed: return "Failed";
    }
    return "unknown";
}

}  // namespace Ondel::Protocol::UI
