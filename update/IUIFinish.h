#pragma once

#include "protocol/ui/UIMessages.h"

#include <cstdint>

namespace Ondel::Protocol::UI {

// How the UI client tells its creator that an awaited reply arrived. Called on the GUI thread.
class IUIFinish
{
public:
    // CAckBegin answered Begin; failed for a non-zero result.
    virtual void AfterUIBegin(bool failed) = 0;
    // CAckEnd answered End; failed for a non-zero result.
    virtual void OnEndAcked(bool failed) = 0;
    // CRpyInfo answered QueryInfo: the display's elements (count 0 when failed).
    virtual void OnInfoRecevied(bool failed, int32_t count,
                                const Tavik::Protocol::UI::UIElementInfo* elements) = 0;

protected:
    ~IUIFinish() = default;
};

}  // namespace Ondel::Protocol::UI
