// Keyboard state, key texts and the cursor over SDL.
#include "win32/input.h"

#include <SDL.h>

namespace win32 {

namespace {

// One row ties three numberings of a key together. Extended keys have the high bit set in the scan
// column: main Enter is 0x1C, keypad Enter 0x9C. A vk of 0 means the key has no virtual key.
struct Key {
  uint16_t usage;  // USB HID usage, which is SDL's scan code
  uint8_t scan;    // DirectInput scan code
  uint8_t vk;      // virtual key
};

// Keys in usage order; a scan code shared by two usages maps back to the first.
constexpr Key kKeys[] = {
    {4, 0x1E, 'A'},    {5, 0x30, 'B'},    {6, 0x2E, 'C'},    {7, 0x20, 'D'},    {8, 0x12, 'E'},    {9, 0x21, 'F'},
    {10, 0x22, 'G'},   {11, 0x23, 'H'},   {12, 0x17, 'I'},   {13, 0x24, 'J'},   {14, 0x25, 'K'},   {15, 0x26, 'L'},
    {16, 0x32, 'M'},   {17, 0x31, 'N'},   {18, 0x18, 'O'},   {19, 0x19, 'P'},   {20, 0x10, 'Q'},   {21, 0x13, 'R'},
    {22, 0x1F, 'S'},   {23, 0x14, 'T'},   {24, 0x16, 'U'},   {25, 0x2F, 'V'},   {26, 0x11, 'W'},   {27, 0x2D, 'X'},
    {28, 0x15, 'Y'},   {29, 0x2C, 'Z'},   {30, 0x02, '1'},   {31, 0x03, '2'},   {32, 0x04, '3'},   {33, 0x05, '4'},
    {34, 0x06, '5'},   {35, 0x07, '6'},   {36, 0x08, '7'},   {37, 0x09, '8'},   {38, 0x0A, '9'},   {39, 0x0B, '0'},
    {40, 0x1C, 0x0D},  {41, 0x01, 0x1B},  {42, 0x0E, 0x08},  {43, 0x0F, 0x09},  {44, 0x39, 0x20},  {45, 0x0C, 0xBD},
    {46, 0x0D, 0xBB},  {47, 0x1A, 0xDB},  {48, 0x1B, 0xDD},  {49, 0x2B, 0xDC},  {50, 0x2B, 0xDC},  {51, 0x27, 0xBA},
    {52, 0x28, 0xDE},  {53, 0x29, 0xC0},  {54, 0x33, 0xBC},  {55, 0x34, 0xBE},  {56, 0x35, 0xBF},  {57, 0x3A, 0x14},
    {58, 0x3B, 0x70},  {59, 0x3C, 0x71},  {60, 0x3D, 0x72},  {61, 0x3E, 0x73},  {62, 0x3F, 0x74},  {63, 0x40, 0x75},
    {64, 0x41, 0x76},  {65, 0x42, 0x77},  {66, 0x43, 0x78},  {67, 0x44, 0x79},  {68, 0x57, 0x7A},  {69, 0x58, 0x7B},
    {70, 0xB7, 0x2C},  {71, 0x46, 0x91},  {72, 0xC5, 0x13},  {73, 0xD2, 0x2D},  {74, 0xC7, 0x24},  {75, 0xC9, 0x21},
    {76, 0xD3, 0x2E},  {77, 0xCF, 0x23},  {78, 0xD1, 0x22},  {79, 0xCD, 0x27},  {80, 0xCB, 0x25},  {81, 0xD0, 0x28},
    {82, 0xC8, 0x26},  {83, 0x45, 0x90},  {84, 0xB5, 0x6F},  {85, 0x37, 0x6A},  {86, 0x4A, 0x6D},  {87, 0x4E, 0x6B},
    {88, 0x9C, 0x0D},  {89, 0x4F, 0x61},  {90, 0x50, 0x62},  {91, 0x51, 0x63},  {92, 0x4B, 0x64},  {93, 0x4C, 0x65},
    {94, 0x4D, 0x66},  {95, 0x47, 0x67},  {96, 0x48, 0x68},  {97, 0x49, 0x69},  {98, 0x52, 0x60},  {99, 0x53, 0x6E},
    {100, 0x56, 0xE2}, {101, 0xDD, 0x5D}, {103, 0x8D, 0x00}, {224, 0x1D, 0xA2}, {225, 0x2A, 0xA0}, {226, 0x38, 0xA4},
    {227, 0xDB, 0x5B}, {228, 0x9D, 0xA3}, {229, 0x36, 0xA1}, {230, 0xB8, 0xA5}, {231, 0xDC, 0x5C},
};

// The three lookups walk the table from the top and return the first match, or null, so row order
// decides between duplicates. The pointer refers to the constant table and stays valid.
const Key* FindByUsage(UINT usage) {
  for (const Key& k : kKeys)
    if (k.usage == usage) return &k;
  return nullptr;
}

// Scan code 0x2B stands in the rows for usages 49 and 50, and resolves to 49. No row has scan code
// 0, so 0 finds nothing.
const Key* FindByScan(UINT scan) {
  for (const Key& k : kKeys)
    if (k.scan == scan) return &k;
  return nullptr;
}

// Virtual key 0x0D resolves to usage 40, the earlier of its two rows. The side-neutral shift,
// control and menu keys have no row, so callers treat them separately.
const Key* FindByVk(UINT vk) {
  for (const Key& k : kKeys)
    if (k.vk == vk) return &k;
  return nullptr;
}

// The side-neutral key MapVirtualKey reports for a scan code.
UINT NeutralVk(UINT vk) {
  switch (vk) {
    case 0xA0:
    case 0xA1:
      return VK_SHIFT;
    case 0xA2:
    case 0xA3:
      return VK_CONTROL;
    case 0xA4:
    case 0xA5:
      return VK_MENU;
    default:
      return vk;
  }
}

// The bound check keeps the index inside SDL's array, whose length is count. Usage 0 stands for no
// key.
bool UsageDown(const Uint8* keys, int count, UINT usage) {
  return usage != 0 && static_cast<int>(usage) < count && keys[usage] != 0;
}

// A side-neutral modifier is down when either its left or its right key is; any other key is
// looked up in the table.
bool VkDown(const Uint8* keys, int count, int vk) {
  switch (vk) {
    case VK_SHIFT:
      return UsageDown(keys, count, 225) || UsageDown(keys, count, 229);
    case VK_CONTROL:
      return UsageDown(keys, count, 224) || UsageDown(keys, count, 228);
    case VK_MENU:
      return UsageDown(keys, count, 226) || UsageDown(keys, count, 230);
    default: {
      // Zero must not reach the lookup, because it would match the row for usage 103, whose vk is
      // 0.
      const Key* k = vk > 0 ? FindByVk(static_cast<UINT>(vk)) : nullptr;
      return k != nullptr && UsageDown(keys, count, k->usage);
    }
  }
}

// Reads the lock state from SDL's modifiers, not from whether the key is held. Keys other than the
// three locks are never toggled here.
bool Toggled(int vk) {
  const SDL_Keymod mod = SDL_GetModState();
  switch (vk) {
    case VK_CAPITAL:
      return (mod & KMOD_CAPS) != 0;
    case VK_NUMLOCK:
      return (mod & KMOD_NUM) != 0;
    case VK_SCROLL:
      return (mod & KMOD_SCROLL) != 0;
    default:
      return false;
  }
}

// Writes one code point as UTF-16 and returns the number of units, or 0 with the buffer untouched
// when it does not fit. No terminator is added.
int PutCodePoint(uint32_t c, WCHAR* buffer, int bufferSize) {
  if (c > 0xFFFF) {
    if (bufferSize < 2) return 0;
    // The 20 bits left after the subtraction are split in two halves of ten. U+1F600 becomes
    // 0xF600, giving 0xD83D and 0xDE00.
    c -= 0x10000;
    buffer[0] = static_cast<WCHAR>(0xD800 + (c >> 10));
    buffer[1] = static_cast<WCHAR>(0xDC00 + (c & 0x3FF));
    return 2;
  }
  if (bufferSize < 1) return 0;
  buffer[0] = static_cast<WCHAR>(c);
  return 1;
}

// A number in pointer form, handed out as a handle; it points to no object and must not be
// dereferenced.
KeyboardLayout* const kLayout = reinterpret_cast<KeyboardLayout*>(uintptr_t{0x04090409});

}  // namespace

SHORT GetKeyState(int virtualKey) {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  int result = 0;
  // Bit 15 is the sign bit of a SHORT, so a held key gives a negative result. Held and toggled
  // together give 0x8001.
  if (VkDown(keys, count, virtualKey)) result |= 0x8000;
  if (Toggled(virtualKey)) result |= 1;
  return static_cast<SHORT>(result);
}

// The caller must supply 256 bytes, one for each virtual key. Bit 7 means down and bit 0 toggled,
// the layout ToUnicodeEx reads back; caps lock held while on gives 0x81.
BOOL GetKeyboardState(BYTE* keyState) {
  if (keyState == nullptr) return FALSE;
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int vk = 0; vk < 256; ++vk)
    keyState[vk] = static_cast<BYTE>((VkDown(keys, count, vk) ? 0x80 : 0) | (Toggled(vk) ? 1 : 0));
  return TRUE;
}

HKL GetKeyboardLayout(DWORD) { return kLayout; }

UINT MapVirtualKeyExA(UINT code, UINT mapType, HKL) {
  if (mapType == MAPVK_VSC_TO_VK) {
    const Key* k = FindByScan(code);
    // Left and right collapse here: scan code 0x36 finds 0xA1 and comes back as VK_SHIFT.
    return k ? NeutralVk(k->vk) : 0;
  }
  if (mapType == MAPVK_VK_TO_VSC) {
    const Key* k = nullptr;
    switch (code) {
      case VK_SHIFT:
        // A neutral modifier maps to its left key, so VK_SHIFT gives 0x2A even if it came from the
        // right shift's 0x36.
        k = FindByUsage(225);
        break;
      case VK_CONTROL:
        k = FindByUsage(224);
        break;
      case VK_MENU:
        k = FindByUsage(226);
        break;
      default:
        k = code ? FindByVk(code) : nullptr;
        break;
    }
    return k ? k->scan : 0;
  }
  return 0;
}

// Finds the key by scan code first and by virtual key if that fails, then asks SDL which character
// its current layout puts there. The layout handle is ignored. Returns the number of UTF-16 units
// written, or 0 for no text.
int ToUnicodeEx(UINT virtualKey, UINT scanCode, const BYTE* keyState, WCHAR* buffer, int bufferSize, UINT, HKL) {
  if (buffer == nullptr || keyState == nullptr) return 0;
  const Key* k = scanCode ? FindByScan(scanCode) : nullptr;
  if (k == nullptr) k = FindByVk(virtualKey);
  if (k == nullptr) return 0;
  const SDL_Keycode code = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(k->usage));
  // Keys without a character (SDL marks them with the scan-code bit), and
  // delete, which types nothing on Windows either.
  if (code <= 0 || (code & SDLK_SCANCODE_MASK) != 0 || code == SDLK_DELETE) return 0;
  uint32_t c = static_cast<uint32_t>(code);
  if (c >= 'a' && c <= 'z') {
    // Modifiers come from the caller's array, not the live keyboard. Any of the three shift
    // entries counts.
    const bool shift = ((keyState[VK_SHIFT] | keyState[VK_LSHIFT] | keyState[VK_RSHIFT]) & 0x80) != 0;
    const bool caps = (keyState[VK_CAPITAL] & 1) != 0;
    // Shift and caps lock cancel each other out. With just one active, 'q' (0x71) drops by 0x20 to
    // 'Q' (0x51).
    if (shift != caps) c -= 'a' - 'A';
  }
  return PutCodePoint(c, buffer, bufferSize);
}

BOOL GetCursorPos(POINT* point) {
  // The mouse query depends on SDL's video driver, so the call fails until video is started.
  if (point == nullptr || SDL_WasInit(SDL_INIT_VIDEO) == 0) return FALSE;
  int x = 0;
  int y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  point->x = x;
  point->y = y;
  return TRUE;
}

BYTE ScanCodeFromUsage(UINT usage) {
  const Key* k = FindByUsage(usage);
  return k ? k->scan : 0;
}

// Not an exact inverse of ScanCodeFromUsage: usage 50 gives 0x2B, which comes back as 49. An
// unknown scan code gives 0.
UINT UsageFromScanCode(BYTE scanCode) {
  const Key* k = scanCode ? FindByScan(scanCode) : nullptr;
  return k ? k->usage : 0;
}

}  // namespace win32
