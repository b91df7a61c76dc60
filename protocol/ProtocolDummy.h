#pragma once

#include "protocol/ProtocolBase.h"

namespace Tavik::Port {

// Fills every empty port slot: it swallows frames and ignores link events.
class CProtocolDummy : public CProtocolBase
{
public:
    CProtocolDummy() : CProtocolBase(nullptr, 0) {}

    void OnMessage(CBitStream& /*stream*/, MsgHeader* /*header*/) override {}
    int32_t GetProtocolId() const override { return 0; }

    // The one instance, shared by all ports for the whole run.
    static CProtocolDummy* Instance();
};

}  // namespace Tavik::Port
