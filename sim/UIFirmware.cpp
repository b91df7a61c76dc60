/*
 * Answers the tool's display messages by acting on the instrument's display and logging the
 * outcome. Info, begin and end get a reply whose result is 0 when accepted and 1 while the
 * instrument is refusing; text and progress get none.
 */
#include "sim/UIFirmware.h"

#include "sim/Instrument.h"
#include "sim/InstrumentPort.h"
#include "sim/PrintableText.h"

#include <algorithm>

namespace sim {

using namespace Tavik::Protocol::UI;

void CUIFirmware::OnQryInfo(const CQryInfo&)
{
    CRpyInfo reply(this);
    if (m_instrument.Refusing()) {
        reply.result = 1;
        SendMessage(*this, reply);
        return;
    }
    // With this fault set, each element of kind 0 goes out as kind 2 and the others keep their
    // kind: 0, 1, 0 becomes 2, 1, 2.
    const bool noText = m_instrument.Faults().Has(FaultKind::NoTextElement);
    const auto& elements = m_instrument.Config().display;
    reply.result = 0;
    reply.count = static_cast<std::uint32_t>(std::min<std::size_t>(elements.size(), 255));
    for (std::size_t i = 0; i < elements.size() && i < CRpyInfo::MaxElements; ++i) {
        // Without a text element the first line shows symbols (kind 2) instead.
        reply.elements[i].kind = noText && elements[i].kind == 0 ? 2 : elements[i].kind;
        reply.elements[i].span = elements[i].span;
        reply.elements[i].extra = elements[i].extra;
    }
    m_instrument.Log("display offers " + std::to_string(reply.count) + " elements");
    SendMessage(*this, reply);
}

void CUIFirmware::OnReqBegin(const CReqBegin&)
{
    // The result is settled first and decides whether the display changes hands, so a refused tool
    // leaves it as it was.
    CAckBegin ack(this);
    ack.result = m_instrument.Refusing() ? 1 : 0;
    if (ack.result == 0)
        m_instrument.Display().Take();
    m_instrument.Log(ack.result == 0 ? "display taken by the tool" : "display refused to the tool");
    SendMessage(*this, ack);
}

void CUIFirmware::OnReqEnd(const CReqEnd&)
{
    CAckEnd ack(this);
    ack.result = m_instrument.Refusing() ? 1 : 0;
    // As in OnReqBegin, a refused request does not touch the display.
    if (ack.result == 0)
        m_instrument.Display().Release();
    m_instrument.Log(ack.result == 0 ? "display handed back" : "display hand-back refused");
    SendMessage(*this, ack);
}

void CUIFirmware::OnReqText(const CReqText& msg)
{
    // The display gets the text as it came; only the log line goes through PrintableText.
    const std::string text(msg.text);
    m_instrument.Display().ShowText(static_cast<int>(msg.element), text);
    m_instrument.Log("display text [" + std::to_string(msg.element) + "] \"" + PrintableText(text) + "\"");
}

void CUIFirmware::OnReqProgress(const CReqProgress& msg)
{
    m_instrument.Display().ShowProgress(static_cast<int>(msg.element), static_cast<int>(msg.option1),
                                        static_cast<int>(msg.value));
    m_instrument.Log("display progress [" + std::to_string(msg.element) + "] " + std::to_string(msg.value) +
                     "%");
}

}  // namespace sim
