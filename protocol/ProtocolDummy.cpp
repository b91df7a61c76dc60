#include "protocol/ProtocolDummy.h"

namespace Tavik::Port {

namespace {
CProtocolDummy g_dummy;
}

CProtocolDummy* CProtocolDummy::Instance()
{
    return &g_dummy;
}

}  // namespace Tavik::Port
