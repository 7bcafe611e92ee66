// On-screen text (STR_): lines and segments in the renderer's text slots,
// reached through the renderer's services. Without a renderer there is no
// slot: creation answers -1 and the edits do nothing.
#include <cstdio>
#include <cstring>

#include "kernel/math/vector.h"
#include "kernel/services/renderer/screen.h"
#include "script/aistack.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"
#include "world/gao.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// Texts from scripts are read up to this many characters.
constexpr uint32_t kTextMax = 4095;
// Counts the terminator, so a formatted value has at most 63 characters; the narrow and the
// widened buffers both use this size.
constexpr uint32_t kNumberChars = 64;

// Asked again on every call, with nothing cached here, so each entry has to test the answer for
// null before using it.
renderer::ScreenInterface* TextService() { return renderer::g_pScreen.Get(); }

// A script's 16-bit text copied with its terminator, at most kTextMax
// characters; false for a null or unreadable word.
bool TextCopy(script::Word word, uint16_t* out) {
  const auto* text = static_cast<const uint16_t*>(script::FromWord(word));
  if (text == nullptr) return false;
  uint32_t n = 0;
  // The length is tested before the character is read, so a text of 5000 characters stops after
  // 4095 and the terminator lands in out[4095]. The caller's buffer therefore needs kTextMax + 1
  // elements.
  while (n < kTextMax && text[n] != 0) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
  return true;
}

// Shared last step of the number, vector and key insertions: widens the narrow text one byte at a
// time and hands it to the service.
void TextInsertFormatted(int32_t slot, int32_t position, const char* text) {
  uint16_t wide[kNumberChars];
  uint32_t n = 0;
  // The n + 1 test keeps one element free for the terminator. The cast through unsigned char stops
  // a byte above 127 from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (; n + 1 < kNumberChars && text[n] != 0; ++n) wide[n] = static_cast<unsigned char>(text[n]);
  wide[n] = 0;
  if (renderer::ScreenInterface* r = TextService()) r->TextInsert(slot, position, wide);
}

// --- Plain entries ------------------------------------------------------------------

int64_t Display(const uint16_t* text, const mth::Vector3* position, float lifetime, uint32_t group, uint32_t view) {
  // A missing renderer, text or position gives the same -1, so a script has a single value to test
  // for "no slot".
  renderer::ScreenInterface* r = TextService();
  if (r == nullptr || text == nullptr || position == nullptr) return -1;
  const float p[3] = {position->x, position->y, position->z};
  return r->TextSetLine(-1, text, p, lifetime, group, view);
}
int64_t DisplayW(const uint16_t* text, const mth::Vector3* position, float lifetime) {
  return Display(text, position, lifetime, 0, 0);
}
// Group and view are never chosen together: this entry leaves the view at 0, and DisplayViewportW
// leaves the group at 0.
int64_t DisplayGroupW(const uint16_t* text, const mth::Vector3* position, float lifetime, int32_t group) {
  return Display(text, position, lifetime, static_cast<uint32_t>(group), 0);
}
int64_t DisplayViewportW(const uint16_t* text, const mth::Vector3* position, float lifetime, int32_t view) {
  return Display(text, position, lifetime, 0, static_cast<uint32_t>(view));
}
// The segment counterpart of Display: both end points must be present, otherwise the answer is -1.
// DisplaySegment comes through here with group 0.
int64_t DisplaySegmentGroup(const mth::Vector3* a, const mth::Vector3* b, float width, int32_t colour, int32_t font,
                            int32_t glyph, float lifetime, int32_t group) {
  renderer::ScreenInterface* r = TextService();
  if (r == nullptr || a == nullptr || b == nullptr) return -1;
  const float pa[3] = {a->x, a->y, a->z}, pb[3] = {b->x, b->y, b->z};
  return r->TextAddSegment(pa, pb, width, static_cast<uint32_t>(colour), static_cast<uint32_t>(font),
                           static_cast<uint32_t>(glyph), lifetime, static_cast<uint32_t>(group), 0);
}
int64_t DisplaySegment(const mth::Vector3* a, const mth::Vector3* b, float width, int32_t colour, int32_t font,
                       int32_t glyph, float lifetime) {
  return DisplaySegmentGroup(a, b, width, colour, font, glyph, lifetime, 0);
}
int64_t Del(int32_t slot) {
  if (renderer::ScreenInterface* r = TextService()) r->TextFreeLine(slot);
  return 0;
}
// Unlike Del and the setters, this passes the service's answer back, and its wrapper pushes it for
// the script; 0 without a renderer.
int64_t Show(int32_t slot, int32_t mode) {
  renderer::ScreenInterface* r = TextService();
  return r != nullptr ? r->TextSetLineVisible(slot, mode) : 0;
}
// Only the low byte of the order reaches the service: 256 becomes 0 and -1 becomes 255. SetView
// cuts its view the same way.
int64_t SetOrder(int32_t slot, int32_t order) {
  if (renderer::ScreenInterface* r = TextService()) r->TextSetOrder(slot, static_cast<uint32_t>(order) & 0xFF);
  return 0;
}
int64_t SetView(int32_t slot, int32_t view) {
  if (renderer::ScreenInterface* r = TextService()) r->TextSetViewport(slot, static_cast<uint32_t>(view) & 0xFF);
  return 0;
}
int64_t Set3D(int32_t slot, Gao* object, int32_t mode) {
  renderer::ScreenInterface* r = TextService();
  if (r == nullptr) return 0;
  // A null object is a valid argument: the service is still called, with a null anchor. With an
  // object, the address of its matrix is passed, not a copy.
  const Transform* anchor = object != nullptr ? &object->GetGlobalMatrix() : nullptr;
  r->TextSetAnchor(slot, anchor, static_cast<uint32_t>(mode));
  return 0;
}
int64_t MaterialSet(const renderer::MaterialListHandle* bank) {
  renderer::ScreenInterface* r = TextService();
  return r != nullptr ? r->TextSetBank(bank) : 0;
}
// Both arguments are bit masks in signed script integers. The answer goes through int32_t, so a
// mask with the top bit set, such as 0x80000000, comes back negative with its 32 bits unchanged.
int64_t GroupOnOff(int32_t on, int32_t off) {
  renderer::ScreenInterface* r = TextService();
  return r != nullptr ? static_cast<int32_t>(r->TextSetVisibleGroups(static_cast<uint32_t>(on), static_cast<uint32_t>(off))) : 0;
}
int64_t GroupDebugOnOff(int32_t on, int32_t off) {
  renderer::ScreenInterface* r = TextService();
  return r != nullptr ? static_cast<int32_t>(r->TextSetSecondPassGroups(static_cast<uint32_t>(on), static_cast<uint32_t>(off)))
                      : 0;
}
const uint16_t* StringGetW(int32_t slot) {
  renderer::ScreenInterface* r = TextService();
  return r != nullptr ? r->TextGetLine(slot) : nullptr;
}
int64_t InsTextW(int32_t slot, int32_t position, const uint16_t* text) {
  if (renderer::ScreenInterface* r = TextService(); r != nullptr && text != nullptr) r->TextInsert(slot, position, text);
  return 0;
}
// The longest result, -2147483648, has 11 characters, well within the buffer.
int64_t InsInt(int32_t slot, int32_t position, int32_t value) {
  char text[kNumberChars];
  std::snprintf(text, sizeof(text), "%d", value);
  TextInsertFormatted(slot, position, text);
  return 0;
}
// The value is printed as unsigned, in capitals and without a prefix: 255 gives FF and -1 gives
// FFFFFFFF.
int64_t InsHexa(int32_t slot, int32_t position, int32_t value) {
  char text[kNumberChars];
  std::snprintf(text, sizeof(text), "%X", static_cast<uint32_t>(value));
  TextInsertFormatted(slot, position, text);
  return 0;
}
// A negative count of decimals selects 6, and anything above 20 becomes 20. The largest float has
// 39 digits before the point, so the worst case is sign, 39 digits, point and 20 decimals: 61
// characters, under the 63 available.
int64_t InsFloat(int32_t slot, int32_t position, float value, int32_t decimals) {
  // The precision is bounded so that the text always fits the buffer.
  const int32_t precision = decimals < 0 ? 6 : decimals > 20 ? 20 : decimals;
  char text[kNumberChars];
  std::snprintf(text, sizeof(text), "%.*f", precision, static_cast<double>(value));
  TextInsertFormatted(slot, position, text);
  return 0;
}
// A null vector inserts nothing. Three decimals are fixed, as in (1.500, -2.000, 0.000); snprintf
// cuts a longer result at 63 characters.
int64_t InsVector(int32_t slot, int32_t position, const mth::Vector3* v) {
  if (v == nullptr) return 0;
  char text[kNumberChars];
  std::snprintf(text, sizeof(text), "(%.3f, %.3f, %.3f)", static_cast<double>(v->x), static_cast<double>(v->y),
                static_cast<double>(v->z));
  TextInsertFormatted(slot, position, text);
  return 0;
}
// A null object is not skipped: the word NULL is inserted in place of the key.
int64_t InsGaoKey(int32_t slot, int32_t position, const Gao* object) {
  char text[kNumberChars];
  if (object != nullptr)
    std::snprintf(text, sizeof(text), "%X", static_cast<uint32_t>(object->m_Key));
  else
    std::snprintf(text, sizeof(text), "NULL");
  TextInsertFormatted(slot, position, text);
  return 0;
}
// The key is ignored and a fixed text is inserted; the unnamed parameter keeps the signature that
// WrapInsert needs.
int64_t InsKeyName(int32_t slot, int32_t position, uint32_t) {
  TextInsertFormatted(slot, position, "<Not Engine Available>");
  return 0;
}
// The third argument is itself a line's slot, so the service fetches that line's text and no
// buffer is needed here.
int64_t InsStrID(int32_t slot, int32_t position, int32_t other) {
  if (renderer::ScreenInterface* r = TextService()) r->TextInsertLine(slot, position, other);
  return 0;
}

// --- Wrappers -----------------------------------------------------------------------

template <class T>
bool PopPointer(T** out) {
  // False means only that the pop failed. A null pointer is a successful result, and the entries
  // decide what to do with it.
  script::Word word = 0;
  if (!PopArg(&word)) return false;
  *out = static_cast<T*>(script::FromWord(word));
  return true;
}

// Arguments come off the stack last first: lifetime, position, then the text. Any extra argument
// lies above these and must already have been popped.
bool PopTextArgs(uint16_t* text, mth::Vector3* position, float* lifetime) {
  script::Word word = 0;
  if (!PopArg(lifetime) || !PopArg(position) || !PopArg(&word)) return false;
  // 0xFFFF in the first element marks a missing text while still returning true, so the script
  // goes on instead of aborting. No terminator is written in that case, so the caller must test
  // text[0] before reading further.
  if (!TextCopy(word, text)) text[0] = 0xFFFF;  // no text: nothing is displayed
  return true;
}

// Kind 0 has no extra argument, 1 takes a group and 2 a viewport. A missing text still pushes a
// result, the initial -1, so the script always finds a slot value after a successful call.
template <int Kind>
AIResult WrapDisplay(AICell* instruction) {
  int32_t extra = 0;
  // For Kind 0 the test stops before PopArg; popping here would take the lifetime as the extra
  // argument.
  if (Kind != 0 && !PopArg(&extra)) return kAIExitAbort;
  uint16_t text[kTextMax + 1];
  mth::Vector3 position{};
  float lifetime = 0.0f;
  if (!PopTextArgs(text, &position, &lifetime)) return kAIExitAbort;
  int32_t slot = -1;
  if (text[0] != 0xFFFF)
    slot = static_cast<int32_t>(Kind == 0   ? DisplayW(text, &position, lifetime)
                                : Kind == 1 ? DisplayGroupW(text, &position, lifetime, extra)
                                            : DisplayViewportW(text, &position, lifetime, extra));
  return Next(instruction, PushResult(slot));
}

// Without Group nothing is popped for it and group stays 0, which gives the same call as
// DisplaySegment.
template <bool Group>
AIResult WrapSegment(AICell* instruction) {
  int32_t group = 0, colour = 0, font = 0, glyph = 0;
  float width = 0.0f, lifetime = 0.0f;
  mth::Vector3 a{}, b{};
  // The reverse of the parameter order of DisplaySegmentGroup. The chain stops at the first failed
  // pop, before anything is drawn.
  if ((Group && !PopArg(&group)) || !PopArg(&lifetime) || !PopArg(&glyph) || !PopArg(&font) || !PopArg(&colour) ||
      !PopArg(&width) || !PopArg(&b) || !PopArg(&a))
    return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(DisplaySegmentGroup(&a, &b, width, colour, font, glyph, lifetime, group))));
}

// The entry's return value is dropped and nothing is pushed.
template <int64_t (*Entry)(int32_t)>
AIResult WrapSlot(AICell* instruction) {
  int32_t slot = 0;
  if (!PopArg(&slot)) return kAIExitAbort;
  Entry(slot);
  return AINext(instruction, 1);
}

// Result tells whether the script expects a value. SetView and SetOrder use false, since their
// constant 0 would otherwise be left on the stack.
template <int64_t (*Entry)(int32_t, int32_t), bool Result>
AIResult WrapTwoInts(AICell* instruction) {
  int32_t a = 0, b = 0;
  // b was pushed last, so it comes off first; swapping the two would exchange slot and mode, or
  // the on and off masks.
  if (!PopArg(&b) || !PopArg(&a)) return kAIExitAbort;
  const auto value = static_cast<int32_t>(Entry(a, b));
  return Result ? Next(instruction, PushResult(value)) : AINext(instruction, 1);
}

AIResult WrapSet3D(AICell* instruction) {
  int32_t slot = 0, mode = 0;
  Gao* object = nullptr;
  if (!PopArg(&mode) || !PopPointer(&object) || !PopArg(&slot)) return kAIExitAbort;
  Set3D(slot, object, mode);
  return AINext(instruction, 1);
}

AIResult WrapMaterialSet(AICell* instruction) {
  const renderer::MaterialListHandle* bank = nullptr;
  if (!PopPointer(&bank)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(MaterialSet(bank))));
}

// Without a renderer the pushed word is made from a null pointer.
AIResult WrapStringGet(AICell* instruction) {
  int32_t slot = 0;
  if (!PopArg(&slot)) return kAIExitAbort;
  return Next(instruction, PushResult(script::ToWord(StringGetW(slot))));
}

// Insertions: slot, position, then the value.
template <class T, int64_t (*Entry)(int32_t, int32_t, T)>
AIResult WrapInsert(AICell* instruction) {
  // T selects the PopArg overload and must match the entry's third parameter.
  T value{};
  int32_t slot = 0, position = 0;
  if (!PopArg(&value) || !PopArg(&position) || !PopArg(&slot)) return kAIExitAbort;
  Entry(slot, position, value);
  return AINext(instruction, 1);
}

AIResult WrapInsText(AICell* instruction) {
  script::Word word = 0;
  int32_t slot = 0, position = 0;
  if (!PopArg(&word) || !PopArg(&position) || !PopArg(&slot)) return kAIExitAbort;
  uint16_t text[kTextMax + 1];
  // A null text skips the insertion, but all three arguments are already popped, so the stack
  // stays balanced.
  if (TextCopy(word, text)) InsTextW(slot, position, text);
  return AINext(instruction, 1);
}

// Kept apart from WrapInsert because the number of decimals is a fourth argument, on top of the
// value.
AIResult WrapInsFloat(AICell* instruction) {
  int32_t slot = 0, position = 0, decimals = 0;
  float value = 0.0f;
  if (!PopArg(&decimals) || !PopArg(&value) || !PopArg(&position) || !PopArg(&slot)) return kAIExitAbort;
  InsFloat(slot, position, value, decimals);
  return AINext(instruction, 1);
}

// The vector is popped by value into a local, so InsVector never sees null from here.
AIResult WrapInsVector(AICell* instruction) {
  mth::Vector3 v{};
  int32_t slot = 0, position = 0;
  if (!PopArg(&v) || !PopArg(&position) || !PopArg(&slot)) return kAIExitAbort;
  InsVector(slot, position, &v);
  return AINext(instruction, 1);
}

AIResult WrapInsGao(AICell* instruction) {
  Gao* object = nullptr;
  int32_t slot = 0, position = 0;
  if (!PopPointer(&object) || !PopArg(&position) || !PopArg(&slot)) return kAIExitAbort;
  InsGaoKey(slot, position, object);
  return AINext(instruction, 1);
}

// Each row pairs an id and a script name with the stack wrapper and the plain entry. Both must
// lead to the same behaviour, and the wrapper's template arguments must fit the entry's signature.
// Rows 6078 and 6079 share one implementation, so both insert the key.
const AILibraryEntry kTextEntries[] = {
    {6060, "STR_MaterialSet", WrapMaterialSet, Plain(MaterialSet)},
    {6061, "STR_GroupOnOff", WrapTwoInts<GroupOnOff, true>, Plain(GroupOnOff)},
    {6062, "STR_GroupDebugOnOff", WrapTwoInts<GroupDebugOnOff, true>, Plain(GroupDebugOnOff)},
    {6074, "STR_InsInt", WrapInsert<int32_t, InsInt>, Plain(InsInt)},
    {6075, "STR_InsHexa", WrapInsert<int32_t, InsHexa>, Plain(InsHexa)},
    {6076, "STR_InsFloat", WrapInsFloat, Plain(InsFloat)},
    {6077, "STR_InsVector", WrapInsVector, Plain(InsVector)},
    {6078, "STR_InsGaoKey", WrapInsGao, Plain(InsGaoKey)},
    {6079, "STR_InsGaoName", WrapInsGao, Plain(InsGaoKey)},
    {6080, "STR_Set3D", WrapSet3D, Plain(Set3D)},
    {6081, "STR_SetView", WrapTwoInts<SetView, false>, Plain(SetView)},
    {6082, "STR_Show", WrapTwoInts<Show, true>, Plain(Show)},
    {6083, "STR_Del", WrapSlot<Del>, Plain(Del)},
    {6084, "STR_InsStrID", WrapInsert<int32_t, InsStrID>, Plain(InsStrID)},
    {6085, "STR_SetOrder", WrapTwoInts<SetOrder, false>, Plain(SetOrder)},
    {6086, "STR_InsKeyName", WrapInsert<uint32_t, InsKeyName>, Plain(InsKeyName)},
    {6090, "STR_DisplaySegment", WrapSegment<false>, Plain(DisplaySegment)},
    {6091, "STR_DisplaySegmentGroup", WrapSegment<true>, Plain(DisplaySegmentGroup)},
    {6092, "STR_Display_W", WrapDisplay<0>, Plain(DisplayW)},
    {6093, "STR_DisplayGroup_W", WrapDisplay<1>, Plain(DisplayGroupW)},
    {6094, "STR_DisplayViewport_W", WrapDisplay<2>, Plain(DisplayViewportW)},
    {6095, "STR_InsText_W", WrapInsText, Plain(InsTextW)},
    {6096, "STR_StringGet_W", WrapStringGet, Plain(StringGetW)},
};

}  // namespace

// The count is computed from the array, so a new row needs no change here. The table is static:
// the caller must not free it, and count must not be null.
const AILibraryEntry* SCR_TextFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kTextEntries) / sizeof(kTextEntries[0]);
  return kTextEntries;
}
