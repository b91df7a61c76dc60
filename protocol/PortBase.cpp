#include "protocol/PortBase.h"

#include "protocol/ProtocolDummy.h"

namespace Tavik::Port {

namespace {

bool IsSlotId(int id)
{
    return id >= 0 && id < CPortBase::kSlotCount;
}

}  // namespace

CPortBase::CPortBase()
{
    for (CProtocolBase*& slot : m_slots)
        slot = CProtocolDummy::Instance();
}

CPortBase::~CPortBase() = default;

int CPortBase::Register(CProtocolBase* protocol)
{
    const int id = protocol->GetProtocolId();
    if (!IsSlotId(id))
        return -1;
    m_slots[id] = protocol;
    return id;
}

// A protocol that was already replaced in its slot (a new client registered before the old one went)
// leaves the slot to its successor.
int CPortBase::Unregister(CProtocolBase* protocol)
{
    const int id = protocol->GetProtocolId();
    if (!IsSlotId(id))
        return -1;
    if (m_slots[id] == protocol)
        m_slots[id] = CProtocolDummy::Instance();
    return id;
}

bool CPortBase::IsRegistered(const CProtocolBase* protocol) const
{
    for (const CProtocolBase* slot : m_slots)
        if (slot == protocol)
            return true;
    return false;
}

// The loops read each slot afresh: a protocol may register or unregister others while it is being told.
void CPortBase::NotifyOpen()
{
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[i]->OnOpen();
}

void CPortBase::NotifyClose()
{
    for (int i = 0; i < kSlotCount; ++i)
        m_slots[i]->OnClose();
}

void CPortBase::NotifyError(const PortError* error)
{
    for (int i = 0; i < kSlotCount; ++i) {
        PortError copy = *error;  // each protocol gets the record unchanged
        m_slots[i]->OnError(&copy);
    }
}

}  // namespace Tavik::Port
