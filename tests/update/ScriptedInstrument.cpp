#include "tests/update/ScriptedInstrument.h"

namespace test {

template <class Ack>
void CScriptedIT::Answer(const std::string& kind)
{
    // Counted before the silence check, so an unanswered request still uses up its number.
    const int n = ++m_seen[kind];
    if (silent.count(kind) != 0)
        return;
    Ack ack(this);
    // With {"data", 2} in refuse, the second data request gets result 1 and the first and third
    // get 0.
    ack.result = refuse.count({kind, n}) != 0 ? 1 : 0;
    SendMessage(ack);
}

void CScriptedIT::OnQryInfo(const it::CQryInfo& m)
{
    CITRecorder::OnQryInfo(m);
    if (silent.count("info") != 0)
        return;
    it::CRpyInfo reply(this);
    reply.lists[0] = info;
    SendMessage(reply);
}

void CScriptedIT::OnReqErase(const it::CReqErase& m)
{
    CITRecorder::OnReqErase(m);
    Answer<it::CAckErase>("erase");
}

void CScriptedIT::OnReqXfrBegin(const it::CReqXfrBegin& m)
{
    CITRecorder::OnReqXfrBegin(m);
    Answer<it::CAckXfrBegin>("begin");
}

void CScriptedIT::OnReqXfrData(const it::CReqXfrData& m)
{
    CITRecorder::OnReqXfrData(m);
    Answer<it::CAckXfrData>("data");
}

void CScriptedIT::OnReqXfrEnd(const it::CReqXfrEnd& m)
{
    CITRecorder::OnReqXfrEnd(m);
    Answer<it::CAckXfrEnd>("end");
}

Bytes CScriptedIT::Received() const
{
    Bytes all;
    for (const Bytes& run : log.runs)
        all.insert(all.end(), run.begin(), run.end());
    return all;
}

void CScriptedUI::OnQryInfo(const ui::CQryInfo& m)
{
    CUIRecorder::OnQryInfo(m);
    ui::CRpyInfo reply(this);
    reply.result = infoResult;
    reply.count = uint32_t(elements.size());
    for (size_t i = 0; i < elements.size() && i < ui::CRpyInfo::kMaxElements; ++i)
        reply.elements[i] = elements[i];
    SendMessage(reply);
}

void CScriptedUI::OnReqBegin(const ui::CReqBegin& m)
{
    CUIRecorder::OnReqBegin(m);
    ui::CAckBegin ack(this);
    ack.result = beginResult;
    SendMessage(ack);
}

void CScriptedUI::OnReqEnd(const ui::CReqEnd& m)
{
    CUIRecorder::OnReqEnd(m);
    if (silentEnd)
        return;
    ui::CAckEnd ack(this);
    ack.result = endResult;
    SendMessage(ack);
}

void CScriptedUI::OnReqText(const ui::CReqText& m)
{
    CUIRecorder::OnReqText(m);
    texts.emplace_back(m.text);
}

void CScriptedUI::OnReqProgress(const ui::CReqProgress& m)
{
    CUIRecorder::OnReqProgress(m);
    progress.push_back(m.value);
    option1.push_back(m.option1);
}

}  // namespace test
