#pragma once
// The instrument's end of an IT/UI conversation, scripted by the test: it records every request and answers
// each one at once with the replies configured here (all succeed by default). For the single replies that
// the healthy simulated instrument never gives: refusals at chosen places, silence, empty or odd info.
#include "port/PortLoopback.h"
#include "tests/protocol/Recorders.h"
#include "tests/support/SendMessage.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace test {

// Two joined, open loopback ports: the tool's and the instrument's.
struct CLink
{
    explicit CLink(int32_t maxFrameSize = Tavik::Port::CPortLoopback::kDefaultMaxFrameSize)
        : tool(maxFrameSize), device(maxFrameSize)
    {
        tool.Connect(device);
        tool.Open();
        device.Open();
    }

    Tavik::Port::CPortLoopback tool;
    Tavik::Port::CPortLoopback device;
};

class CScriptedIT : public CITRecorder
{
public:
    explicit CScriptedIT(Tavik::Port::CPortBase* port) : CITRecorder(port, 1) { port->Register(this); }
    ~CScriptedIT() override { GetPort()->Unregister(this); }

    void OnQryInfo(const it::CQryInfo& m) override;
    void OnReqErase(const it::CReqErase& m) override;
    void OnReqXfrBegin(const it::CReqXfrBegin& m) override;
    void OnReqXfrData(const it::CReqXfrData& m) override;
    void OnReqXfrEnd(const it::CReqXfrEnd& m) override;

    // Concatenated data of all CReqXfrData.
    Bytes Received() const;

    it::InfoList info{1, {{0x10000000, 16u << 20, 4096}}};
    // Result of the n-th request of a kind ("erase", "begin", "data", "end"), counted from 1; 0 elsewhere.
    std::set<std::pair<std::string, int>> refuse;
    // Requests of these kinds get no reply.
    std::set<std::string> silent;

private:
    template <class Ack>
    void Answer(const std::string& kind);
    std::map<std::string, int> m_seen;
};

class CScriptedUI : public CUIRecorder
{
public:
    explicit CScriptedUI(Tavik::Port::CPortBase* port) : CUIRecorder(port) { port->Register(this); }
    ~CScriptedUI() override { GetPort()->Unregister(this); }

    void OnQryInfo(const ui::CQryInfo& m) override;
    void OnReqBegin(const ui::CReqBegin& m) override;
    void OnReqEnd(const ui::CReqEnd& m) override;
    void OnReqText(const ui::CReqText& m) override;
    void OnReqProgress(const ui::CReqProgress& m) override;

    std::vector<ui::UIElementInfo> elements{{0, 2, 0}, {1, 1, 0}};
    uint32_t infoResult = 0;
    uint32_t beginResult = 0;
    uint32_t endResult = 0;
    bool silentEnd = false;

    std::vector<std::string> texts;
    std::vector<uint32_t> progress;  // values
    std::vector<uint32_t> option1;   // of each progress message
};

}  // namespace test
