#pragma once
// The console companion's way to the window: it starts the window program, velmar-update.exe in the
// companion's own folder, and does not wait for it, so that the console is free again at once.

// Starts velmar-update.exe beside this program. Returns true when it started; otherwise writes why to
// stderr and returns false.
bool StartWindowProgram();
