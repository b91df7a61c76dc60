/*
 * Supplies the definitions that the header's wxDECLARE_DYNAMIC_CLASS needs to link.
 */
#include "app/XrcPanel.h"

wxIMPLEMENT_DYNAMIC_CLASS(myXRCPanel, wxPanel);
