/*
 * Keeps text properties for script objects and style sheets and copies the set ones into a field's
 * character and paragraph formats. A record owns copies of its strings and tab stops, allocated
 * from the context stored at creation. The setters store values without touching the set mask; the
 * two ApplyTo methods read only what the mask marks and turn sizes and margins into twips. Once
 * bound, a record belongs to its script object, whose native destructor frees it.
 */
#include "plyx/classes/text/textformat.h"

#include <cstring>
#include <new>

#include "plyx/classes/text/charformat.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/classes/text/textutil.h"

namespace plyx {
namespace {

void FreeTextFormat(ScriptObject* object, uintptr_t data) {
  (void)object;
  TextFormatRecord::Destroy(reinterpret_cast<TextFormatRecord*>(data));
}

}  // namespace

TextFormatRecord* TextFormatRecord::Create(MemContext* context) {
  void* block = MemContext::Alloc(context, sizeof(TextFormatRecord));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(TextFormatRecord));
  auto* record = static_cast<TextFormatRecord*>(block);
  record->context = context;
  return record;
}

void TextFormatRecord::Destroy(TextFormatRecord* record) {
  if (!record) return;
  PlyxMem::FreeEntry(record->font);
  PlyxMem::FreeEntry(record->url);
  PlyxMem::FreeEntry(record->target);
  PlyxMem::FreeEntry(record->tabStops);
  PlyxMem::FreeEntry(record);
}

bool TextFormatRecord::SetString(char** field, const char* text) {
  char* copy = nullptr;
  // The copy is made before the old value is freed: a failure leaves the field as it was, and text
  // may be the field's own current string.
  if (text && !(copy = PlyxStr::Duplicate(context, text))) return false;
  PlyxMem::FreeEntry(*field);
  *field = copy;
  return true;
}

bool TextFormatRecord::SetTabStops(const int32_t* stops, int32_t count) {
  int32_t* copy = nullptr;
  if (count > 0) {
    copy = static_cast<int32_t*>(MemContext::Alloc(context, sizeof(int32_t) * static_cast<size_t>(count)));
    if (!copy) return false;
    std::memcpy(copy, stops, sizeof(int32_t) * static_cast<size_t>(count));
  }
  PlyxMem::FreeEntry(tabStops);
  tabStops = copy;
  tabStopCount = count > 0 ? count : 0;
  return true;
}

void TextFormatRecord::ApplyTo(CharFormat* f) const {
  if (setMask & kFont) f->SetFace(font ? font : "");
  if (setMask & kSize) {
    const int64_t twips = static_cast<int64_t>(size) * 20;
    // Sizes are held between 20 and 2540 twips, 1 to 127 points, and passed on negated: 12 points
    // become -240, 0 points -20 and 200 points -2540. The 64-bit product keeps huge sizes from
    // overflowing.
    f->SetSize(-(twips > 2536 ? 2540 : twips <= 16 ? 20 : static_cast<int32_t>(twips)));
  }
  auto bit = [f](bool on, uint32_t style) { f->style = on ? f->style | style : f->style & ~style; };
  if (setMask & kBold) bit(bold != 0, CharFormat::kBold);
  if (setMask & kItalic) bit(italic != 0, CharFormat::kItalic);
  if (setMask & kUnderline) bit(underline != 0, CharFormat::kUnderline);
  if (setMask & kLeading) f->leading = leading * 20;
  if (setMask & kLetterSpacing) f->letterSpacing = letterSpacing * 20;
  if (setMask & kColor) {
    const auto rgb = static_cast<uint32_t>(color);
    // Swaps red and blue and makes the color opaque: 0x112233 becomes 0xFF332211.
    f->color = 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  }
  if (setMask & kUrl) f->SetUrl(url ? url : "");
  if (setMask & kTarget) f->SetTarget(target ? target : "");
  // Color, underline and links do not change what is measured, so they leave the stored metrics in
  // place.
  if (setMask & (kFont | kSize | kBold | kItalic | kLeading | kLetterSpacing)) f->ForgetMetrics();
}

void TextFormatRecord::ApplyTo(ParaFormat* p) const {
  if (setMask & kAlign) p->align = static_cast<uint8_t>(align);
  if (setMask & kLeftMargin) p->leftMargin = leftMargin * 20;
  if (setMask & kRightMargin) p->rightMargin = rightMargin * 20;
  if (setMask & kIndent) p->indent = indent * 20;
  if (setMask & kLeading) p->leading = leading * 20;
  if (setMask & kBlockIndent) p->blockIndent = blockIndent * 20;
  if (setMask & kTabStops) {
    // Stops beyond the fixed array are dropped. They stay in pixels here, unlike the margins
    // above, because TabEnd multiplies them by 20.
    p->tabCount = tabStopCount < ParaFormat::kMaxTabs ? tabStopCount : ParaFormat::kMaxTabs;
    for (int32_t i = 0; i < p->tabCount; ++i) p->tabs[i] = tabStops[i];
  }
  if (setMask & kBullet) p->bullet = bullet ? 1 : 0;
}

TextFormatRecord* TextFormatOf(const ScriptObject* object) {
  if (!object || object->ClassKind() != kClassTextFormat || !object->Native()) return nullptr;
  return reinterpret_cast<TextFormatRecord*>(object->Native()->userData);
}

bool BindTextFormat(ScriptObject* object, TextFormatRecord* record) {
  // On false the record is not taken over and stays with the caller.
  if (!object || !record || !object->EnsureNativePart()) return false;
  object->SetClassKind(kClassTextFormat);
  object->SetNativeData(reinterpret_cast<uintptr_t>(record));
  object->SetNativeDestructor(&FreeTextFormat);
  return true;
}

}  // namespace plyx
