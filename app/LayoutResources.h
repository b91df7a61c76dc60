#pragma once

// Puts the embedded layout document and its logo into the in-memory file system and loads the layout into
// the XRC resources, so that the window can load "ID_PANEL". Safe to call more than once.
void RegisterLayoutResources();
