/*
 * Reserves three distinct wxWidgets event types at start-up, so their numeric values are not
 * fixed.
 */
#include "port/PortUSBEvent.h"

namespace Ondel::Port {

const wxEventType EVT_USB_PORT_ERROR = wxNewEventType();
const wxEventType EVT_USB_PORT_CLOSED = wxNewEventType();
const wxEventType EVT_USB_PORT_OPENED = wxNewEventType();

}  // namespace Ondel::Port
