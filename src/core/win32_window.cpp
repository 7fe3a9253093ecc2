/*
 * Finds the DWM and user32 functions by name at run time and calls them through typed pointers, so
 * a system lacking one gets false from the entry point instead of a program that cannot start.
 * Neither entry point remembers the window or its state, so both may be called again.
 */
#include "core/win32_window.h"

#ifdef _WIN32
#include <windows.h>

namespace kestrune::win32 {
namespace {

constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD DWMWA_SYSTEMBACKDROP_TYPE = 38;
constexpr int DWMSBT_TABBEDWINDOW = 4;
constexpr DWORD WDA_NONE_VALUE = 0x00;
constexpr DWORD WDA_EXCLUDEFROMCAPTURE_VALUE = 0x11;

// Goes to DWM by pointer, so the order left, right, top, bottom is part of the layout and must
// stay.
struct Margins {
    int cxLeftWidth;
    int cxRightWidth;
    int cyTopHeight;
    int cyBottomHeight;
};

using SetWindowAttributeFn = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);
using ExtendFrameFn = HRESULT(WINAPI *)(HWND, const Margins *);
using SetAffinityFn = BOOL(WINAPI *)(HWND, DWORD);

template <typename Fn>
Fn lookup(const wchar_t *library, const char *name)
{
    HMODULE module = GetModuleHandleW(library);
    if (!module)
        module = LoadLibraryW(library);
    if (!module)
        return nullptr;
    // A module loaded here is never freed, which keeps the returned pointer valid.
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

bool apply_backdrop(void *hwnd)
{
    const HWND window = static_cast<HWND>(hwnd);
    const auto set_attribute = lookup<SetWindowAttributeFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
    if (!set_attribute)
        return false;
    const int dark = 1;
    set_attribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof dark);
    const int backdrop = DWMSBT_TABBEDWINDOW;
    set_attribute(window, DWMWA_SYSTEMBACKDROP_TYPE, &backdrop, sizeof backdrop);
    const auto extend = lookup<ExtendFrameFn>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea");
    if (!extend)
        return false;
    // Margins of -1 tell DWM to extend the frame over the whole client area.
    const Margins margins{-1, -1, -1, -1};
    extend(window, &margins);
    return true;
}

bool apply_protection(void *hwnd, bool enabled)
{
    const auto set_affinity = lookup<SetAffinityFn>(L"user32.dll", "SetWindowDisplayAffinity");
    if (!set_affinity)
        return false;
    set_affinity(static_cast<HWND>(hwnd), enabled ? WDA_EXCLUDEFROMCAPTURE_VALUE : WDA_NONE_VALUE);
    return true;
}

} // namespace kestrune::win32

#endif // _WIN32
