// TextFormat objects (group 110) and style sheets (group 113).
#include "plyx/classes/natives/textnatives.h"

#include <cstring>

#include "plyx/classes/natives/fieldnatives.h"
#include "plyx/classes/shapes/shapereader.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textformat.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Folds ASCII letters alone, so the result does not depend on the locale and other bytes pass
// unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The first text is given by length and need not end in a zero, so callers can pass a slice of a
// longer text. Comparing lengths first also keeps a mere prefix from matching.
bool EqualsNoCase(const char* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The CSS reader: white space with comments, selectors, declarations.
class CssReader {
 public:
  CssReader(PlayerCore* player, const char* text, ScriptObject* result)
      : player_(player), p_(text), result_(result) {}

  // Reads rule after rule until the text ends. ReadRule's 0 and -1 both stop the loop, but 0
  // counts as success. Blank text is therefore valid and adds nothing to the result.
  bool Read() {
    for (;;) {
      SkipBlank();
      if (!*p_) return true;  // after a complete rule (or nothing at all)
      const int r = ReadRule();
      if (r <= 0) return r == 0;
    }
  }

 private:
  static constexpr int kMaxSelectors = 16;

  static bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

  void SkipBlank() {
    for (;;) {
      if (IsBlank(*p_)) {
        ++p_;
      } else if (p_[0] == '/' && p_[1] == '*') {
        // A comment that is never closed swallows the rest of the text; what follows then sees the
        // end of the text.
        const char* end = std::strstr(p_ + 2, "*/");
        p_ = end ? end + 2 : p_ + std::strlen(p_);
      } else {
        return;
      }
    }
  }

  // 1: a rule read; 0: the text ended where it may; -1: an error.
  int ReadRule() {
    ScriptObject* selectors[kMaxSelectors];
    int count = 0;
    for (;;) {
      const char* start = p_;
      while (*p_ && !IsBlank(*p_) && *p_ != ',' && *p_ != '{') ++p_;
      // An empty selector, as in "{" or ",a", is an error, and so is a seventeenth one, since the
      // array holds kMaxSelectors.
      if (p_ == start || count == kMaxSelectors) return -1;
      selectors[count] = NewSelector(start, static_cast<size_t>(p_ - start));
      if (!selectors[count]) return -1;
      ++count;
      SkipBlank();
      if (*p_ == ',') {
        ++p_;
        SkipBlank();
        // Text that ends after a comma is accepted; the selectors read so far stay in the result
        // as objects without declarations.
        if (!*p_) return 0;
        continue;
      }
      if (*p_ == '{') break;
      // A selector is a single word. In "p em {" the blank ends "p" and the "e" is neither a comma
      // nor a brace, so the text is rejected.
      return -1;
    }
    ++p_;
    for (;;) {
      // Blanks and comments are skipped before each declaration, so an empty block closes here at
      // once.
      SkipBlank();
      if (*p_ == '}') {
        ++p_;
        return 1;
      }
      if (!*p_) return -1;
      const char* name = p_;
      while (*p_ && !IsBlank(*p_) && *p_ != ':') ++p_;
      const size_t nameLength = static_cast<size_t>(p_ - name);
      SkipBlank();
      // Blanks may stand between name and colon, but a second word may not: "font size: 3" fails
      // at the "s".
      if (*p_ != ':') return -1;
      ++p_;
      while (*p_ == ' ' || *p_ == '\t') ++p_;
      // The value runs to a line end, a semicolon or the closing brace, and keeps trailing blanks:
      // "color: red ;" stores "red " with its space. Only spaces and tabs are skipped after the
      // colon, so a value placed on the next line is read as empty.
      const char* value = p_;
      while (*p_ && *p_ != '\n' && *p_ != '\r' && *p_ != ';' && *p_ != '}') ++p_;
      if (!*p_) return -1;
      if (!Store(selectors, count, name, nameLength, value, static_cast<size_t>(p_ - value))) return -1;
      // A closing brace is left in place, because the top of the loop must see it to end the rule.
      if (*p_ == ';') ++p_;
    }
  }

  ScriptObject* NewSelector(const char* name, size_t n) {
    StringBuffer key(player_->Context());
    key.AssignN(name, static_cast<int32_t>(n));
    // AssignN's outcome is judged by length: a key shorter than the selector means that the copy
    // failed.
    if (key.Length() != static_cast<int32_t>(n)) return nullptr;
    ScriptValue object;
    if (!player_->SetNewObject(&object, false)) return nullptr;
    ScriptObject* made = object.GetObject();
    // The object must be stored in the result before the local value is cleared, since the caller
    // goes on using the bare pointer.
    const bool stored = result_->SetMember(key.Data(), object, true, 0, false) != nullptr;
    object.Clear();
    return stored ? made : nullptr;
  }

  bool Store(ScriptObject** selectors, int count, const char* name, size_t n, const char* value, size_t m) {
    // font-size is stored as fontSize.
    StringBuffer key(player_->Context());
    // Each hyphen is dropped and the character after it raised if it is a lower-case letter: in
    // "font-size" the loop skips "-", turns "s" into "S" and gives "fontSize". A hyphen at the
    // very end has nothing after it and is kept.
    for (size_t i = 0; i < n; ++i) {
      char c = name[i];
      if (c == '-' && i + 1 < n) {
        c = name[++i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
      key.AppendChar(c);
    }
    StringBuffer text(player_->Context());
    text.AssignN(value, static_cast<int32_t>(m));
    // An empty name or value is allowed, so missing data is a failure only when there was
    // something to copy. The loop below replaces null data with "".
    if ((n > 0 && !key.Data()) || text.Length() != static_cast<int32_t>(m)) return false;
    // Every selector of the rule gets the same declaration: "h1, h2 {color: red}" stores it twice.
    // A failure part way leaves it with the selectors already served.
    for (int i = 0; i < count; ++i)
      if (!selectors[i]->SetMemberString(key.Data() ? key.Data() : "", text.Data() ? text.Data() : "", true))
        return false;
    return true;
  }

  PlayerCore* player_;
  const char* p_;
  ScriptObject* result_;
};

// Text-format accessors: getter index to property, the setter is the next.
enum class TfKind : uint8_t { kString, kInteger, kNonNegative, kBoolean, kAlign, kTabStops, kDisplay };
// One row serves two native indexes, getter and getter + 1. The bit marks the property in the
// record's setMask; display has bit 0 because it has no unset state.
struct TfProperty {
  uint32_t getter;
  uint32_t bit;
  TfKind kind;
};
// The rows must stay in the order of kNames in DefineTextFormatAccessors, which pairs the two by
// position. The static_assert there compares only the lengths, so swapped rows would compile and
// bind names to the wrong accessors.
constexpr TfProperty kTfProperties[] = {
    {1, TextFormatRecord::kFont, TfKind::kString},
    {3, TextFormatRecord::kSize, TfKind::kInteger},
    {5, TextFormatRecord::kColor, TfKind::kInteger},
    {7, TextFormatRecord::kUrl, TfKind::kString},
    {9, TextFormatRecord::kTarget, TfKind::kString},
    {11, TextFormatRecord::kBold, TfKind::kBoolean},
    {13, TextFormatRecord::kItalic, TfKind::kBoolean},
    {15, TextFormatRecord::kUnderline, TfKind::kBoolean},
    {17, TextFormatRecord::kAlign, TfKind::kAlign},
    {19, TextFormatRecord::kLeftMargin, TfKind::kNonNegative},
    {21, TextFormatRecord::kRightMargin, TfKind::kNonNegative},
    {23, TextFormatRecord::kIndent, TfKind::kNonNegative},
    {25, TextFormatRecord::kLeading, TfKind::kInteger},
    {27, TextFormatRecord::kBlockIndent, TfKind::kNonNegative},
    {29, TextFormatRecord::kTabStops, TfKind::kTabStops},
    {31, TextFormatRecord::kBullet, TfKind::kBoolean},
    {33, 0, TfKind::kDisplay},
    {38, TextFormatRecord::kLetterSpacing, TfKind::kNonNegative},
};

// Maps both indexes of a pair to its row: 23 and 24 both give indent, and the caller tells get
// from set by comparing with p.getter. Indexes such as 35 that belong to no pair give null.
const TfProperty* TfPropertyOf(uint32_t index) {
  for (const TfProperty& p : kTfProperties)
    if (index == p.getter || index == p.getter + 1) return &p;
  return nullptr;
}

// Any bit other than font or url falls through to target, so this may be called only for rows of
// kind kString. TfInteger and TfBoolean end in a default in the same way, and TfGet and TfSet pick
// among the three by the row's kind.
char** TfString(TextFormatRecord* r, uint32_t bit) {
  return bit == TextFormatRecord::kFont ? &r->font : bit == TextFormatRecord::kUrl ? &r->url : &r->target;
}

int32_t* TfInteger(TextFormatRecord* r, uint32_t bit) {
  switch (bit) {
    case TextFormatRecord::kSize: return &r->size;
    case TextFormatRecord::kColor: return &r->color;
    case TextFormatRecord::kLeftMargin: return &r->leftMargin;
    case TextFormatRecord::kRightMargin: return &r->rightMargin;
    case TextFormatRecord::kIndent: return &r->indent;
    case TextFormatRecord::kLeading: return &r->leading;
    case TextFormatRecord::kBlockIndent: return &r->blockIndent;
    default: return &r->letterSpacing;
  }
}

uint8_t* TfBoolean(TextFormatRecord* r, uint32_t bit) {
  return bit == TextFormatRecord::kBold     ? &r->bold
         : bit == TextFormatRecord::kItalic ? &r->italic
         : bit == TextFormatRecord::kUnderline ? &r->underline
                                               : &r->bullet;
}

// "left", "center" or "right" without case: the align value, else -1.
int32_t AlignOf(const char* text) {
  const size_t n = std::strlen(text);
  if (EqualsNoCase(text, n, "left")) return 0;
  if (EqualsNoCase(text, n, "right")) return 1;
  if (EqualsNoCase(text, n, "center")) return 2;
  return -1;
}

void TfGet(NativeCall& call, TextFormatRecord* r, const TfProperty& p) {
  MemContext* context = call.player->Context();
  // Display is answered before the mask test, since its bit of 0 would make that test report it as
  // unset.
  if (p.kind == TfKind::kDisplay) {
    static const char* const kDisplay[] = {"block", "inline", "none"};
    call.result->SetChars(context, kDisplay[r->display >= 0 && r->display <= 2 ? r->display : 0]);
    return;
  }
  // A property that is not set reads as null, which scripts can tell apart from a set 0, false or
  // "".
  if ((r->setMask & p.bit) == 0) {
    call.result->SetNull();
    return;
  }
  switch (p.kind) {
    case TfKind::kString: call.result->SetChars(context, *TfString(r, p.bit) ? *TfString(r, p.bit) : ""); return;
    case TfKind::kInteger:
    case TfKind::kNonNegative: call.result->SetInteger(context, *TfInteger(r, p.bit)); return;
    case TfKind::kBoolean: call.result->SetBoolean(*TfBoolean(r, p.bit) != 0); return;
    case TfKind::kAlign: {
      static const char* const kAlign[] = {"left", "right", "center"};
      // An align value outside the table reads as "left" instead of indexing past the array.
      call.result->SetChars(context, kAlign[r->align >= 0 && r->align <= 2 ? r->align : 0]);
      return;
    }
    case TfKind::kTabStops: {
      ScriptValue array;
      // The script gets a new array each time, so changing its elements does not alter the record;
      // the list has to be assigned back.
      if (!call.player->SetNewArray(&array)) return;
      SetObjectPrototype(call.player, array.GetObject(), "Array");
      for (int32_t i = 0; i < r->tabStopCount; ++i) {
        ScriptValue n;
        n.SetInteger(context, r->tabStops[i]);
        array.GetObject()->SetElement(i, n, true);
      }
      call.result->Move(array);
      return;
    }
    case TfKind::kDisplay: return;
  }
}

// Stores one value; the constructor keeps negative margins (keepNegative).
void TfSet(PlayerCore* player, TextFormatRecord* r, const TfProperty& p, const ScriptValue& v, bool keepNegative) {
  // Display takes any value, null included: the exact lower-case words "inline" and "none" are
  // recognised, and all other text means block.
  if (p.kind == TfKind::kDisplay) {
    OwnedText text(player->ValueToString(v));
    if (!text.text) return;
    r->display = std::strcmp(text.text, "inline") == 0 ? TextFormatRecord::kDisplayInline
                 : std::strcmp(text.text, "none") == 0 ? TextFormatRecord::kDisplayNone
                                                       : TextFormatRecord::kDisplayBlock;
    return;
  }
  if (v.IsNullOrUndefined()) {
    // Null or undefined unsets the property by clearing its bit; the old value stays in the record
    // but TfGet no longer shows it. Align is the exception and keeps both its value and its bit.
    if (p.kind != TfKind::kAlign) r->setMask &= ~p.bit;
    return;
  }
  switch (p.kind) {
    case TfKind::kString: {
      OwnedText text(player->ValueToString(v));
      // The bit is set only once the string has been stored, so a failed copy does not mark the
      // property as set.
      if (text.text && r->SetString(TfString(r, p.bit), text.text)) r->setMask |= p.bit;
      return;
    }
    case TfKind::kInteger:
    case TfKind::kNonNegative: {
      int32_t n = player->ToInt32(v);
      // A script that assigns leftMargin = -5 gets 0, while the same -5 passed to the constructor
      // is kept. Kinds marked kInteger, such as leading, keep negative values either way.
      if (p.kind == TfKind::kNonNegative && n < 0 && !keepNegative) n = 0;
      *TfInteger(r, p.bit) = n;
      r->setMask |= p.bit;
      return;
    }
    case TfKind::kBoolean:
      *TfBoolean(r, p.bit) = player->ToBoolean(v) ? 1 : 0;
      r->setMask |= p.bit;
      return;
    case TfKind::kAlign: {
      OwnedText text(player->ValueToString(v));
      const int32_t align = text.text ? AlignOf(text.text) : -1;
      // A word that is no alignment leaves the previous one in force.
      if (align < 0) return;
      r->align = align;
      r->setMask |= p.bit;
      return;
    }
    case TfKind::kTabStops: {
      ScriptObject* array = PlayerCore::ObjectOfValue(v);
      if (!array) return;
      const double length = array->GetLength();
      // Written as a negated comparison so that a NaN length also counts as empty.
      if (!(length > 0)) {
        r->SetTabStops(nullptr, 0);
        return;
      }
      // The length comes from the script, so it is capped before it sizes the allocation: an array
      // of 10000 elements gives 4096 stops.
      const int32_t count = length > 4096 ? 4096 : static_cast<int32_t>(length);
      auto* stops = static_cast<int32_t*>(
          PlyxMem::Alloc(sizeof(int32_t) * static_cast<size_t>(count), alignof(int32_t), player->Context()));
      if (!stops) return;
      for (int32_t i = 0; i < count; ++i) {
        ScriptValue e;
        // A missing element becomes 0, which keeps the later stops at their own indexes.
        stops[i] = array->GetElement(i, &e) ? player->ToInt32(e) : 0;
        e.Clear();
      }
      if (r->SetTabStops(stops, count)) r->setMask |= p.bit;
      // The array is only scratch space and goes whether or not SetTabStops succeeded, so the
      // record must not hold on to this pointer.
      PlyxMem::FreeEntry(stops);
      return;
    }
    case TfKind::kDisplay: return;
  }
}

// The accessors of TextFormat.prototype, defined once.
void DefineTextFormatAccessors(PlayerCore* player, ScriptObject* self) {
  ScriptObject* proto = self->GetProto();
  if (!proto) return;
  // An accessor called "display" on the prototype is the mark that the work was done. A plain
  // member of that name does not count, hence the test of accessors.
  if (PropertySlot* mark = proto->FindMember("display"); mark && mark->accessors) return;
  static const char* const kNames[] = {"font",    "size",       "color",       "url",    "target",
                                       "bold",    "italic",     "underline",   "align",  "leftMargin",
                                       "rightMargin", "indent", "leading",     "blockIndent", "tabStops",
                                       "bullet",  "display",    "letterSpacing"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == sizeof(kTfProperties) / sizeof(kTfProperties[0]));
  for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
    ScriptValue getter, setter;
    // Each pair is bound to group 110 under the row's own numbers, so calls come back through
    // TextFormatNatives and TfPropertyOf.
    const bool made = MakeNative(player, 110, kTfProperties[i].getter, false, &getter) &&
                      MakeNative(player, 110, kTfProperties[i].getter + 1, false, &setter);
    const bool added = made && proto->AddProperty(kNames[i], getter, setter);
    getter.Clear();
    setter.Clear();
    // Stops at the first failure. If "display" has not been reached by then, the mark is absent
    // and the next TextFormat object tries again.
    if (!added) return;
  }
}

// Every text-format object carries its own getTextExtent.
void GiveTextExtent(PlayerCore* player, ScriptObject* object) {
  ScriptValue extent;
  if (MakeNative(player, 110, 35, false, &extent)) object->SetMember("getTextExtent", extent, true, 0, false);
  extent.Clear();
}

void ExtentResult(NativeCall& call, int32_t width, int32_t height, int32_t fieldWidth, int32_t fieldHeight,
                  int32_t ascent, int32_t descent) {
  ScriptValue out;
  if (!call.player->SetNewObject(&out, false)) return;
  ScriptObject* o = out.GetObject();
  o->SetMemberNumber("width", width, false, 0);
  o->SetMemberNumber("height", height, false, 0);
  o->SetMemberNumber("textFieldWidth", fieldWidth, false, 0);
  o->SetMemberNumber("textFieldHeight", fieldHeight, false, 0);
  o->SetMemberNumber("ascent", ascent, false, 0);
  o->SetMemberNumber("descent", descent, false, 0);
  call.result->Move(out);
}

// The clip a script's call measures in: the one the running script
// targets, or level 0 for a call from outside any script.
SpriteInstance* CallingClip(PlayerCore* player) {
  Interpreter* interp = player->Interp();
  SpriteInstance* clip = interp ? interp->CurrentTarget() : nullptr;
  return clip ? clip : player->FindLevelRoot(0);
}

// Whether a measured field draws with the movie's glyphs: the format names
// one of the movie's exported symbols, or one of its fonts, in the format's
// style (bold 1, italic 2 above 32), that has glyph outlines.
bool MeasuresEmbedded(SpriteInstance* movie, const TextFormatRecord* format) {
  if (!format->font) return false;
  if (SpriteInstance::FindExportFrom(movie, format->font)) return true;
  char key[CharFormat::kFaceSize + 2];
  // The key is one style character followed by the face name: plain is a space (32), bold "!"
  // (33), italic a double quote (34) and both "#" (35), so a bold italic Arial is looked up as
  // "#Arial".
  key[0] = static_cast<char>(32 + (format->bold ? 1 : 0) + (format->italic ? 2 : 0));
  // At most kFaceSize bytes are copied, and strncpy writes no zero when the name fills them all,
  // so the last byte is set by hand.
  std::strncpy(key + 1, format->font, sizeof(key) - 2);
  key[sizeof(key) - 1] = 0;
  const CharacterDef* font = movie->FindFont(key);
  return font && FontHasOutlines(*font);
}

// Lays the text out in a temporary field "tempMetrics" of the calling clip,
// so that it sees the fonts of the clip's own movie: as wide as the width
// asked (word-wrapped) or one pixel (not wrapped), 100 pixels high, with
// the format for all its text. Whatever stood at the field's depth is
// replaced, and the field is gone again before the answer.
void MeasureExtent(NativeCall& call, const TextFormatRecord* format, const char* text, int32_t width) {
  PlayerCore* player = call.player;
  SpriteInstance* clip = CallingClip(player);
  DisplayNode* parent = clip ? clip->Node() : nullptr;
  // Without a display node of its own the clip has no child list to hold the temporary field, and
  // the call ends without a result.
  if (!parent || parent->sprite != clip) return;
  SpriteInstance* movie = clip->Root();
  CharacterDef* def = ScriptFieldCharacter(movie);
  if (!def) return;
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasName;
  record.depth = kMeasuringFieldDepth;
  record.character = def;
  record.name = "tempMetrics";
  // The new field is announced to the host's text-field listeners, whose
  // scripts may change the clip's list: the field is found at its depth.
  if (!clip->PlaceReplacing(record)) return;
  Stage& stage = player->GetStage();
  DisplayNode* node = stage.FindChild(parent, kMeasuringFieldDepth);
  EditText* field = node ? node->editText : nullptr;
  if (!field) {
    // Something other than a text field may stand at that depth by now; it is removed so that the
    // measuring depth is left empty.
    if (node) stage.RemoveNode(node);
    return;
  }
  // Sizes are in twentieths of a pixel. The product is formed in 64 bits because a width above
  // 107374182 pixels would overflow 32 bits when multiplied by 20; the next line clamps it.
  const int64_t w = static_cast<int64_t>(width > 0 ? width : 1) * 20;
  const FixedRect bounds{0, w > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(w), 0, 2000};
  node->fieldBounds = bounds;
  field->SetTextArea(bounds);
  const bool embedded = MeasuresEmbedded(movie, format);
  field->SetFlags(EditText::kEmbedFonts, embedded);
  field->SetFlags(EditText::kWordWrap, width > 0);
  // The format is applied to the defaults for new text before SetText, and then over the whole
  // range by ApplyFormats. Relayout follows, because the sizes read below must reflect the final
  // formats.
  format->ApplyTo(&field->NewTextFormat());
  format->ApplyTo(&field->NewParaFormat());
  field->SetText(text);
  field->ApplyFormats(0, field->Length(), *format);
  field->Relayout(0);
  // Division drops the fraction: 1019 units give 50 pixels.
  const int32_t measuredWidth = field->TextWidth() / 20;
  const int32_t measuredHeight = field->TextHeight() / 20;
  int32_t ascent = 0, descent = 0;
  if (field->LineCount() > 0) field->LineMetrics(0, &ascent, &descent, nullptr, nullptr);
  if (embedded) {
    // Adding half a pixel turns the later division by 20 into rounding: 250 units give 13 for
    // embedded glyphs, but 12 for device fonts.
    ascent += 10;
    descent += 10;
  }
  // The node goes only after width, height and line metrics have been read, since the field
  // belongs to it.
  stage.RemoveNode(node);
  // The field size adds 4 pixels to the measured text: 50 by 14 without a width gives 54 by 18. A
  // width that the caller asked for is reported back as it is, and a measured 0 stays 0.
  ExtentResult(call, measuredWidth, measuredHeight, width != 0 ? width : (measuredWidth ? measuredWidth + 4 : 0),
               measuredHeight ? measuredHeight + 4 : 0, ascent / 20, descent / 20);
}

}  // namespace

namespace StyleSheetText {

int32_t ParseColor(const char* text) {
  if (!text || text[0] != '#') return -1;
  int32_t color = 0;
  // The terminating zero is no hex digit, so a short text such as "#FFF" returns -1 at its end and
  // nothing beyond it is read. "#FF8000" builds up to 16744448.
  for (int i = 1; i <= 6; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return -1;
    color = color * 16 + d;
  }
  return text[7] == 0 ? color : -1;
}

void ParseFontFamily(const char* text, StringBuffer* out) {
  const char* p = text;
  bool first = true;
  auto emit = [&](const char* name, size_t n) {
    // Empty names are dropped together with their comma, so "a,,b" gives "a,b". The first flag,
    // not the position in the text, decides whether a comma is written.
    if (n == 0) return;
    const char* mapped = EqualsNoCase(name, n, "sans-serif") ? "_sans"
                         : EqualsNoCase(name, n, "serif")    ? "_serif"
                         : EqualsNoCase(name, n, "mono")     ? "_typewriter"
                                                             : nullptr;
    if (!first) out->AppendChar(',');
    first = false;
    if (mapped) {
      out->Append(mapped);
    } else {
      for (size_t i = 0; i < n; ++i) out->AppendChar(name[i]);
    }
  };
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '"') {
      const char* name = ++p;
      const char* close = std::strchr(name, '"');
      // A quote that is never closed, or text between a closing quote and the next comma, ends the
      // list here; the names already emitted stay in out.
      if (!close) return;
      p = close + 1;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p != ',' && *p != 0) return;
      // The quotes are left out but the name is still mapped, so a quoted "serif" also becomes
      // "_serif".
      emit(name, static_cast<size_t>(close - name));
    } else {
      const char* name = p;
      while (*p && *p != ',') ++p;
      // An unquoted name runs up to the comma and keeps trailing blanks. "Arial , serif" gives
      // "Arial ,_serif", and a generic name followed by a blank is not mapped.
      emit(name, static_cast<size_t>(p - name));
    }
    if (*p == ',') ++p;
  }
}

bool ParseCss(PlayerCore* player, const char* text, ScriptObject* result) {
  CssReader reader(player, text, result);
  return reader.Read();
}

}  // namespace StyleSheetText

void StyleSheetNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  switch (index) {
    case 0:
      if (call.construct && call.self) call.self->SetClassKind(kClassStyleSheet);
      return;
    case 100: {  // update: fields showing this sheet read their text again
      if (!call.self) return;
      DisplayNode* root = player->GetStage().Root();
      if (!root) return;
      // Walks the whole display tree without recursion, children before their parent: down to the
      // first leaf, then to the next sibling's first leaf, or up to the parent when there is no
      // sibling. The root comes last and ends the loop.
      DisplayNode* n = root;
      while (n->firstChild) n = n->firstChild;
      for (;;) {
        if (EditText* field = n->editText; field && field->StyleSheet().GetObject() == call.self) {
          // Setting the sheet that the field already has makes it read its text again. A separate
          // value holds the sheet during the call, as StyleSheet() refers to the field's own.
          ScriptValue sheet;
          sheet.Assign(context, field->StyleSheet());
          field->SetStyleSheet(sheet);
          sheet.Clear();
          n->MarkDirty();
        }
        if (n == root) return;
        if (n->next) {
          n = n->next;
          while (n->firstChild) n = n->firstChild;
        } else {
          n = n->parent;
        }
      }
    }
    case 101:
    case 102:
    case 103: {
      // Null is the answer unless one of the branches below succeeds, so bad input needs no
      // handling of its own.
      call.result->SetNull();
      if (call.argCount < 1) return;
      OwnedText text(player->ValueToString(call.args[0]));
      if (!text.text) return;
      if (index == 103) {
        const int32_t color = StyleSheetText::ParseColor(text.text);
        // Black is 0 and a valid colour; only negative results mean failure.
        if (color >= 0) call.result->SetInteger(context, color);
        return;
      }
      if (index == 102) {
        StringBuffer out(context);
        StyleSheetText::ParseFontFamily(text.text, &out);
        call.result->SetChars(context, out.Data() ? out.Data() : "");
        return;
      }
      ScriptValue object;
      if (!player->SetNewObject(&object, false)) return;
      // The object is handed over only when the whole text was read. After an error the partly
      // filled object is dropped and the script sees null.
      if (StyleSheetText::ParseCss(player, text.text, object.GetObject())) call.result->Move(object);
      object.Clear();
      return;
    }
    default: return;
  }
}

bool MakeTextFormatObject(PlayerCore* player, TextFormatRecord* record, ScriptValue* out) {
  ScriptValue object;
  if (!player->SetNewObject(&object, false)) {
    TextFormatRecord::Destroy(record);
    return false;
  }
  ScriptObject* o = object.GetObject();
  // LinkClass comes first because DefineTextFormatAccessors works on the object's prototype and
  // does nothing without one.
  LinkClass(player, o, "TextFormat");
  DefineTextFormatAccessors(player, o);
  // Until the binding succeeds the record belongs to this function, so each failure path destroys
  // it; from then on it belongs to the object.
  if (!BindTextFormat(o, record)) {
    TextFormatRecord::Destroy(record);
    object.Clear();
    return false;
  }
  GiveTextExtent(player, o);
  out->Move(object);
  return true;
}

void TextFormatNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 0) {
    if (!call.construct || !call.self) return;
    DefineTextFormatAccessors(player, call.self);
    TextFormatRecord* record = TextFormatRecord::Create(player->Context());
    if (!record) return;
    // font, size, color, bold, italic, underline, url, target, align, then
    // the margins, indent and leading.
    static constexpr uint32_t kArgGetters[13] = {1, 3, 5, 11, 13, 15, 7, 9, 17, 19, 21, 23, 25};
    // Arguments go through the same table as the accessors, by getter number: the fourth argument
    // maps to 11, bold. Any beyond the thirteenth are ignored.
    for (int32_t i = 0; i < call.argCount && i < 13; ++i) {
      // A skipped argument leaves its property unset, so scripts can pass null to reach a later
      // one.
      if (call.args[i].IsNullOrUndefined()) continue;
      // The lookup cannot fail here, since all thirteen numbers are getters in kTfProperties; a
      // number added to the list needs a row there.
      TfSet(player, record, *TfPropertyOf(kArgGetters[i]), call.args[i], true);
    }
    if (!BindTextFormat(call.self, record)) {
      TextFormatRecord::Destroy(record);
      return;
    }
    GiveTextExtent(player, call.self);
    return;
  }
  TextFormatRecord* r = TextFormatOf(call.self);
  if (!r) return;
  if (index == 35) {  // getTextExtent
    if (call.argCount < 1 || call.args[0].IsNullOrUndefined()) return;
    OwnedText text(player->ValueToString(call.args[0]));
    if (!text.text) return;
    // Empty text is answered with zeros at once, without placing a field on the stage.
    if (!*text.text) {
      ExtentResult(call, 0, 0, 0, 0, 0, 0);
      return;
    }
    // A missing width becomes 0, which MeasureExtent takes as no word wrap.
    MeasureExtent(call, r, text.text, call.argCount >= 2 ? player->ToInt32(call.args[1]) : 0);
    return;
  }
  const TfProperty* p = TfPropertyOf(index);
  if (!p) return;
  if (index == p->getter) {
    TfGet(call, r, *p);
  } else if (call.argCount >= 1) {
    // Assignment from a script clamps negative margins, unlike the constructor above.
    TfSet(player, r, *p, call.args[0], false);
  }
}

}  // namespace plyx
