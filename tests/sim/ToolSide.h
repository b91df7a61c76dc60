#pragma once
// The tool's side of the three protocols, reduced to what a test needs: send a request with the project's
// message classes, record every reply.
#include "port/PortBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

template <class Msg>
std::int32_t SendOn(Tavik::Port::CProtocolBase& protocol, Msg& msg)
{
    static std::vector<std::uint8_t> buffer(1 << 17);
    CBitStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8));
    msg.Write(stream);
    return protocol.Send(stream);
}

namespace Ctrl = Tavik::Protocol::Ctrl;
namespace IT = Tavik::Protocol::IT;
namespace UI = Tavik::Protocol::UI;

class ToolCtrl : public Ctrl::CCtrlBase
{
public:
    explicit ToolCtrl(Tavik::Port::CPortBase* port) : CCtrlBase(port) { port->Register(this); }
    ~ToolCtrl() override { m_port->Unregister(this); }

    void OnOpen() override { ++opens; }
    void OnClose() override { ++closes; }
    void OnError(Tavik::Port::PortError* error) override { errors.push_back(error->code); }

    std::int32_t QueryVersion()
    {
        Ctrl::CQryVersion q(this);
        return SendOn(*this, q);
    }
    std::int32_t QueryProtocol()
    {
        Ctrl::CQryProtocol q(this);
        return SendOn(*this, q);
    }
    std::int32_t QueryVersionSpec(std::uint8_t component)
    {
        Ctrl::CQryVersionSpec q(this);
        q.component = component;
        return SendOn(*this, q);
    }
    std::int32_t Reboot(std::uint8_t mode)
    {
        Ctrl::CReqReboot r(this);
        r.mode = mode;
        return SendOn(*this, r);
    }

    void OnReqSetSerial(const Ctrl::CReqSetSerial&) override {}
    void OnQryVersionSpec(const Ctrl::CQryVersionSpec&) override {}
    void OnReqBoot(const Ctrl::CReqBoot&) override {}
    void OnReqReboot(const Ctrl::CReqReboot&) override {}
    void OnQryProtocol(const Ctrl::CQryProtocol&) override {}
    void OnQryVersion(const Ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& m) override
    {
        specs.push_back({m.status, m.GetVersion(), m.GetBuild()});
    }
    void OnRpyProtocol(const Ctrl::CRpyProtocol& m) override
    {
        std::vector<std::pair<int, int>> list;
        for (int id = 0; id < 15; ++id)
            if (m.IsSupported(id))
                list.emplace_back(id, m.GetVersion(id));
        protocols.push_back(list);
    }
    void OnRpyVersion(const Ctrl::CRpyVersion& m) override { modes.push_back(m.mode); }

    struct Spec
    {
        int status;
        std::uint16_t version;
        std::uint16_t build;
    };
    int opens = 0;
    int closes = 0;
    std::vector<int> errors;
    std::vector<int> modes;
    std::vector<Spec> specs;
    std::vector<std::vector<std::pair<int, int>>> protocols;
};

class ToolIT : public IT::CITBase
{
public:
    explicit ToolIT(Tavik::Port::CPortBase* port) : CITBase(port, 1) { port->Register(this); }
    ~ToolIT() override { m_port->Unregister(this); }

    std::int32_t QueryInfo()
    {
        IT::CQryInfo q(this);
        return SendOn(*this, q);
    }
    std::int32_t Erase(std::uint32_t block, std::uint16_t memory = 0)
    {
        IT::CReqErase r(this);
        r.block = block;
        r.memory = memory;
        return SendOn(*this, r);
    }
    std::int32_t Begin(std::uint32_t address, std::uint32_t length)
    {
        IT::CReqXfrBegin r(this);
        r.address = address;
        r.length = length;
        return SendOn(*this, r);
    }
    std::int32_t Data(const std::uint8_t* data, std::uint32_t length)
    {
        IT::CReqXfrData r(this);
        r.data = data;
        r.length = length;
        return SendOn(*this, r);
    }
    std::int32_t End(std::uint16_t checksum)
    {
        IT::CReqXfrEnd r(this);
        r.checksum = checksum;
        return SendOn(*this, r);
    }

    void OnReqChecksum(const IT::CReqChecksum&) override {}
    void OnReqMemWrite(const IT::CReqMemWrite&) override {}
    void OnReqMemDump(const IT::CReqMemDump&) override {}
    void OnReqReset(const IT::CReqReset&) override {}
    void OnReqErase(const IT::CReqErase&) override {}
    void OnReqXfrEnd(const IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const IT::CReqXfrBegin&) override {}
    void OnQryInfo(const IT::CQryInfo&) override {}
    void OnRpyChecksum(const IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const IT::CAckMemWrite&) override {}
    void OnAckMemDump(const IT::CAckMemDump&) override {}
    void OnAckReset(const IT::CAckReset& m) override { acks.push_back({m.msgId, m.result}); }
    void OnAckErase(const IT::CAckErase& m) override { acks.push_back({m.msgId, m.result}); }
    void OnAckXfrEnd(const IT::CAckXfrEnd& m) override { acks.push_back({m.msgId, m.result}); }
    void OnAckXfrData(const IT::CAckXfrData& m) override { acks.push_back({m.msgId, m.result}); }
    void OnAckXfrBegin(const IT::CAckXfrBegin& m) override { acks.push_back({m.msgId, m.result}); }
    void OnRpyInfo(const IT::CRpyInfo& m) override { infos.push_back(m.lists[0]); }

    struct Ack
    {
        int id;
        std::uint32_t result;
    };
    std::vector<Ack> acks;
    std::vector<IT::InfoList> infos;
};

class ToolUI : public UI::CUIBase
{
public:
    explicit ToolUI(Tavik::Port::CPortBase* port) : CUIBase(port) { port->Register(this); }
    ~ToolUI() override { m_port->Unregister(this); }

    std::int32_t QueryInfo()
    {
        UI::CQryInfo q(this);
        return SendOn(*this, q);
    }
    std::int32_t Begin()
    {
        UI::CReqBegin r(this);
        return SendOn(*this, r);
    }
    std::int32_t End()
    {
        UI::CReqEnd r(this);
        return SendOn(*this, r);
    }
    std::int32_t Text(const char* text, std::uint32_t element = 0)
    {
        UI::CReqText r(this);
        r.element = element;
        std::snprintf(r.text, sizeof r.text, "%s", text);
        return SendOn(*this, r);
    }
    std::int32_t Progress(std::uint32_t value, std::uint32_t element = 0)
    {
        UI::CReqProgress r(this);
        r.element = element;
        r.value = value;
        return SendOn(*this, r);
    }

    void OnReqProgress(const UI::CReqProgress&) override {}
    void OnReqText(const UI::CReqText&) override {}
    void OnQryInfo(const UI::CQryInfo&) override {}
    void OnReqEnd(const UI::CReqEnd&) override {}
    void OnReqBegin(const UI::CReqBegin&) override {}
    void OnRpyInfo(const UI::CRpyInfo& m) override
    {
        std::vector<UI::UIElementInfo> list(m.elements, m.elements + std::min<std::uint32_t>(m.count, 8));
        infos.push_back({m.result, list});
    }
    void OnAckEnd(const UI::CAckEnd& m) override { endAcks.push_back(m.result); }
    void OnAckBegin(const UI::CAckBegin& m) override { beginAcks.push_back(m.result); }

    struct Info
    {
        std::uint32_t result;
        std::vector<UI::UIElementInfo> elements;
    };
    std::vector<Info> infos;
    std::vector<std::uint32_t> beginAcks;
    std::vector<std::uint32_t> endAcks;
};

}  // namespace simtest
