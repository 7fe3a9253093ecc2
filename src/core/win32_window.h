#pragma once
// The Win32 side of the window treatment. No Qt types, so this unit can be
// compiled on its own with a Windows cross compiler.

namespace kestrune::win32 {

// Dark frame, tabbed-window backdrop and the frame extended over the client
// area, in that order. Returns false as soon as dwmapi or one of its
// functions cannot be reached (earlier steps stay in effect). The results of
// the calls themselves are ignored: a rejected attribute is not a failure.
bool apply_backdrop(void *hwnd);

// Display affinity: excluded from capture (0x11) or ordinary (0). False when
// user32's SetWindowDisplayAffinity cannot be reached.
bool apply_protection(void *hwnd, bool enabled);

} // namespace kestrune::win32
