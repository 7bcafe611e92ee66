#pragma once
// Keyboard state, key texts and the cursor, read from SDL's keyboard and
// mouse (nothing is known before SDL's event subsystem runs: keys read as
// up, the cursor fails).
//
// Scan codes here are DirectInput's: the set-1 code, with bit 7 set for the
// extended keys (the right-hand control and alt, the arrows and the
// navigation block, the keypad's enter and divide, ...).
#include "win32/types.h"
#include "win32/window.h"

namespace win32 {

using SHORT = int16_t;
using WCHAR = char16_t;
struct KeyboardLayout;
using HKL = KeyboardLayout*;

inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_TAB = 0x09;
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
inline constexpr int VK_CAPITAL = 0x14;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_NUMLOCK = 0x90;
inline constexpr int VK_SCROLL = 0x91;
inline constexpr int VK_LSHIFT = 0xA0;
inline constexpr int VK_RSHIFT = 0xA1;

inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;

// Bit 15: the key is down; bit 0: the key's toggle is on (caps lock, num
// lock and scroll lock have one).
SHORT GetKeyState(int virtualKey);
// 256 bytes by virtual key, with the same two bits (0x80 and 0x01).
BOOL GetKeyboardState(BYTE* keyState);
// The one layout known here (SDL's current key map); never null.
HKL GetKeyboardLayout(DWORD threadId);
// Virtual key <-> scan code; 0 when there is none. MAPVK_VSC_TO_VK gives the
// side-neutral key for shift, control and alt, as on Windows.
UINT MapVirtualKeyExA(UINT code, UINT mapType, HKL layout);
// The characters the key types with the given key state: letters follow
// shift and caps lock, other keys give their unshifted character, keys
// without a character give 0. Never a dead key here (no negative result).
int ToUnicodeEx(UINT virtualKey, UINT scanCode, const BYTE* keyState, WCHAR* buffer, int bufferSize, UINT flags,
                HKL layout);

// The cursor in screen coordinates (SDL's global mouse position); FALSE
// while SDL's video subsystem is not running.
BOOL GetCursorPos(POINT* point);

// The layer's key table, shared with the input layer: the scan code of a
// USB HID keyboard usage (SDL's scan codes are those usages), and back. 0
// for a key the table does not know.
BYTE ScanCodeFromUsage(UINT usage);
UINT UsageFromScanCode(BYTE scanCode);

}  // namespace win32
