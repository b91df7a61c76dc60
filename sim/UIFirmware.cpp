#include "sim/UIFirmware.h"

#include "sim/Instrument.h"
#include "sim/InstrumentPort.h"
#include "sim/PrintableText.h"

#include <algorithm>

namespace sim {

using namespace Tavik::Protocol::UI;

namespace {
// Taking the display or handing it back: done (result 0) unless the instrument refuses (1), and said so in
// its log.
template <class Ack>
void AnswerDisplayRequest(CUIBase& ui, CInstrument& instrument, void (CDisplay::*change)(), const char* done,
                          const char* refused)
{
    Ack ack(&ui);
    ack.result = instrument.Refusing() ? 1 : 0;
    if (ack.result == 0)
        (instrument.Display().*change)();
    instrument.Log(ack.result == 0 ? done : refused);
    SendMessage(ui, ack);
}
}  // namespace

void CUIFirmware::OnQryInfo(const CQryInfo&)
{
    CRpyInfo reply(this);
    if (m_instrument.Refusing()) {
        reply.result = 1;
        SendMessage(*this, reply);
        return;
    }
    const bool noText = m_instrument.Faults().Has(FaultKind::NoTextElement);
    const auto& elements = m_instrument.Config().display;
    reply.result = 0;
    reply.count = static_cast<std::uint32_t>(std::min<std::size_t>(elements.size(), 255));
    for (std::size_t i = 0; i < elements.size() && i < CRpyInfo::kMaxElements; ++i) {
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
    AnswerDisplayRequest<CAckBegin>(*this, m_instrument, &CDisplay::Take, "display taken by the tool",
                                    "display refused to the tool");
}

void CUIFirmware::OnReqEnd(const CReqEnd&)
{
    AnswerDisplayRequest<CAckEnd>(*this, m_instrument, &CDisplay::Release, "display handed back",
                                  "display hand-back refused");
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
