// Text fields' natives (group 104).
#include "plyx/classes/natives/fieldnatives.h"
#include "plyx/core/render/fixedmath.h"
#include "plyx/classes/natives/geomnatives.h"

#include <cstring>

#include "plyx/classes/natives/textnatives.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textformat.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Stored depths a script removal may take: those created at run time.
constexpr int32_t kFirstCreatedDepth = 0x4000;
constexpr int32_t kEndCreatedDepth = kMeasuringFieldDepth;

// Folds ASCII letters only. Strings of different length differ at the shorter one's terminator, so
// the loop never reads past either end.
bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

// Colours kept as r, g, b, a from the low byte, seen by scripts as 0xRRGGBB.
int32_t RgbOf(uint32_t rgba) {
  // 0xFF332211 holds r = 0x11, g = 0x22 and b = 0x33 and gives 0x112233; the alpha byte is
  // dropped.
  return static_cast<int32_t>(((rgba & 0xFF) << 16) | (rgba & 0xFF00) | ((rgba >> 16) & 0xFF));
}
// The way back sets alpha to 255 and ignores the top byte of rgb: 0x112233 gives 0xFF332211.
uint32_t RgbaOf(int32_t rgb) {
  const auto v = static_cast<uint32_t>(rgb);
  return 0xFF000000u | ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

struct FieldRef {
  DisplayNode* node;
  EditText* field;
};

FieldRef FieldOf(ScriptObject* self) {
  if (!self || self->ClassKind() != kClassTextField) return {nullptr, nullptr};
  auto* sprite = static_cast<SpriteInstance*>(self->GetDisplayObject());
  DisplayNode* node = sprite ? sprite->Node() : nullptr;
  if (!node || !node->editText) return {nullptr, nullptr};
  return {node, node->editText};
}

// The accessors: consecutive names get consecutive getter/setter pairs.
struct AccessorList {
  // Name i has its getter at first + 2 * i and its setter one above: type, the ninth name of the
  // list from 1, gets 17 and 18.
  const char* const* names;
  uint32_t count;
  uint32_t first;
};

// Puts the accessors on the prototype, where the fields that share it all see them, so the work is
// needed once for each prototype.
void DefineFieldAccessors(PlayerCore* player, ScriptObject* self) {
  ScriptObject* proto = self->GetProto();
  if (!proto) return;
  // languageMode is the last name added, so finding its accessors shows that an earlier run got to
  // the end; a run that stopped halfway is done again. A list added after kFrom63 would have to
  // take over this mark.
  if (PropertySlot* mark = proto->FindMember("languageMode"); mark && mark->accessors) return;
  static const char* const kFrom1[] = {"scroll", "maxscroll", "borderColor", "backgroundColor", "textColor",
                                       "tabIndex", "autoSize", "text", "type"};
  static const char* const kFrom19[] = {"htmlText"};
  static const char* const kFrom21[] = {"variable", "hscroll", "maxhscroll", "maxChars", "embedFonts"};
  static const char* const kFrom31[] = {"html"};
  static const char* const kFrom59[] = {"styleSheet"};
  static const char* const kFrom33[] = {"border",    "background", "wordWrap",     "password",  "multiline",
                                        "selectable", "length",    "bottomScroll", "textWidth", "textHeight"};
  static const char* const kFrom61[] = {"lineCount"};
  static const char* const kFrom62[] = {"displayLength"};
  static const char* const kFrom63[] = {"languageMode"};
  // The numbers are the indices Get and Set switch on. lineCount's setter lands on 62 and
  // displayLength's on 63, both of which are getters, so assigning to either name sets nothing.
  static const AccessorList kLists[] = {{kFrom1, 9, 1},   {kFrom19, 1, 19}, {kFrom21, 5, 21},
                                        {kFrom31, 1, 31}, {kFrom59, 1, 59}, {kFrom33, 10, 33},
                                        {kFrom61, 1, 61}, {kFrom62, 1, 62}, {kFrom63, 1, 63}};
  for (const AccessorList& list : kLists) {
    for (uint32_t i = 0; i < list.count; ++i) {
      ScriptValue getter, setter;
      const uint32_t index = list.first + 2 * i;
      const bool made = MakeNative(player, 104, index, false, &getter) && MakeNative(player, 104, index + 1, false, &setter);
      const bool added = made && proto->AddProperty(list.names[i], getter, setter);
      getter.Clear();
      setter.Clear();
      if (!added) return;
    }
  }
}

// kind is 0 for a constructed field, 1 for new text and 2 for a changed format. Each report goes
// out twice, first with false and then with true as its last argument.
void Report(PlayerCore* player, uint32_t kind, DisplayNode* node) {
  player->TextListeners().Report(kind, node, false);
  player->TextListeners().Report(kind, node, true);
}

// Flag accessors: getter index, flag; selectable is inverted.
struct FlagAccessor {
  uint32_t getter;
  uint32_t flag;
};
// The getter numbers must agree with the lists in DefineFieldAccessors: password is the fourth
// name from 33, so 33 + 2 * 3 = 39. Get and Set search this table before their switches, so these
// indices have no case there.
constexpr FlagAccessor kFlagAccessors[] = {
    {29, EditText::kEmbedFonts}, {31, EditText::kHtml},     {33, EditText::kBorder},    {35, EditText::kBackground},
    {37, EditText::kWordWrap},   {39, EditText::kPassword}, {41, EditText::kMultiline}, {43, EditText::kNoSelect}};

// The properties of a character and a paragraph format as a text-format
// record with every bit set.
void Describe(const CharFormat& c, const ParaFormat& p, TextFormatRecord* out) {
  out->SetString(&out->font, c.face);
  out->SetString(&out->url, c.url);
  out->SetString(&out->target, c.target);
  // A negative size counts in twentieths and a positive one in tenths: -240 and 120 both come out
  // as 12.
  out->size = c.size < 0 ? -c.size / 20 : c.size / 10;
  out->color = RgbOf(c.color);
  out->bold = (c.style & CharFormat::kBold) ? 1 : 0;
  out->italic = (c.style & CharFormat::kItalic) ? 1 : 0;
  out->underline = (c.style & CharFormat::kUnderline) ? 1 : 0;
  // Twips to whole pixels, truncating toward zero, so 30 twips read as 1; the paragraph distances
  // below go the same way.
  out->letterSpacing = c.letterSpacing / 20;
  out->align = p.align;
  out->leftMargin = p.leftMargin / 20;
  out->rightMargin = p.rightMargin / 20;
  out->indent = p.indent / 20;
  out->leading = p.leading / 20;
  out->blockIndent = p.blockIndent / 20;
  out->SetTabStops(p.tabCount ? p.tabs : nullptr, p.tabCount);
  out->bullet = p.bullet;
  // Merge looks only at properties whose bit is set here, so a property added to this function
  // needs its bit in the mask too.
  out->setMask = 0x4FFFF;
}

bool SameString(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

// Merges one description into the result: a property not set yet is
// taken; one set with a different value is dropped for good.
void Merge(const TextFormatRecord& from, TextFormatRecord* into, uint32_t* dropped) {
  // Walks the property bits from the lowest up to kLetterSpacing, which must stay the highest bit
  // handled here.
  for (uint32_t bit = 1; bit <= TextFormatRecord::kLetterSpacing; bit <<= 1) {
    if (!(from.setMask & bit) || (*dropped & bit)) continue;
    const bool set = (into->setMask & bit) != 0;
    bool same = true;
    switch (bit) {
      case TextFormatRecord::kFont:
        if (set) same = SameString(into->font, from.font);
        else into->SetString(&into->font, from.font);
        break;
      case TextFormatRecord::kUrl:
        if (set) same = SameString(into->url, from.url);
        else into->SetString(&into->url, from.url);
        break;
      case TextFormatRecord::kTarget:
        if (set) same = SameString(into->target, from.target);
        else into->SetString(&into->target, from.target);
        break;
      case TextFormatRecord::kTabStops:
        if (set) {
          same = into->tabStopCount == from.tabStopCount &&
                 (from.tabStopCount == 0 ||
                  std::memcmp(into->tabStops, from.tabStops, sizeof(int32_t) * static_cast<size_t>(from.tabStopCount)) == 0);
        } else {
          into->SetTabStops(from.tabStopCount ? from.tabStops : nullptr, from.tabStopCount);
        }
        break;
      default: {
        // One of the two member pointers gets set: field for the 32-bit properties, flag for the
        // one-byte ones. The common code below then does the compare or copy.
        int32_t TextFormatRecord::* field = nullptr;
        uint8_t TextFormatRecord::* flag = nullptr;
        switch (bit) {
          case TextFormatRecord::kSize: field = &TextFormatRecord::size; break;
          case TextFormatRecord::kColor: field = &TextFormatRecord::color; break;
          case TextFormatRecord::kAlign: field = &TextFormatRecord::align; break;
          case TextFormatRecord::kLeftMargin: field = &TextFormatRecord::leftMargin; break;
          case TextFormatRecord::kRightMargin: field = &TextFormatRecord::rightMargin; break;
          case TextFormatRecord::kIndent: field = &TextFormatRecord::indent; break;
          case TextFormatRecord::kLeading: field = &TextFormatRecord::leading; break;
          case TextFormatRecord::kBlockIndent: field = &TextFormatRecord::blockIndent; break;
          case TextFormatRecord::kLetterSpacing: field = &TextFormatRecord::letterSpacing; break;
          case TextFormatRecord::kBold: flag = &TextFormatRecord::bold; break;
          case TextFormatRecord::kItalic: flag = &TextFormatRecord::italic; break;
          case TextFormatRecord::kUnderline: flag = &TextFormatRecord::underline; break;
          case TextFormatRecord::kBullet: flag = &TextFormatRecord::bullet; break;
          // continue belongs to the for loop, so an unknown bit is skipped before setMask is
          // touched.
          default: continue;
        }
        if (field) {
          if (set) same = into->*field == from.*field;
          else into->*field = from.*field;
        } else {
          if (set) same = into->*flag == from.*flag;
          else into->*flag = from.*flag;
        }
      }
    }
    if (!set) {
      into->setMask |= bit;
    } else if (!same) {
      // dropped remembers the conflict. Without it, sizes 12, 14, 14 would lose the property at
      // the second run and take 14 at the third.
      into->setMask &= ~bit;
      *dropped |= bit;
    }
  }
}

// getTextFormat (begin < 0: the format for new text) and getNewTextFormat.
void GetFormat(NativeCall& call, EditText* field, bool whole, int32_t begin, int32_t end) {
  // whole alone selects the format for new text; a negative begin is only clamped to 0. For a
  // range, each run of equal formats is described into one and merged into result, which keeps
  // just the properties they agree on.
  PlayerCore* player = call.player;
  TextFormatRecord* result = TextFormatRecord::Create(player->Context());
  TextFormatRecord* one = TextFormatRecord::Create(player->Context());
  if (!result || !one) {
    if (result) TextFormatRecord::Destroy(result);
    if (one) TextFormatRecord::Destroy(one);
    return;
  }
  const int32_t length = field->Length();
  // After the clamps 0 <= begin <= end <= length holds: a length of 10 turns -5..100 into 0..10.
  begin = begin < 0 ? 0 : (begin > length ? length : begin);
  end = end < begin ? begin : (end > length ? length : end);
  uint32_t dropped = 0;
  if (whole || begin == end) {
    Describe(field->NewTextFormat(), field->NewParaFormat(), one);
    if (!whole) one->setMask &= 0xFF;  // an empty range: the character part alone
    Merge(*one, result, &dropped);
  } else {
    // index runs on across the lines, since begin and end are positions in the whole text. The -1
    // values make the first character in range start a new run.
    int32_t index = 0, lastFormat = -1, lastPara = -1;
    for (int32_t i = 0; i < field->LineCount() && index < end; ++i) {
      const TextLine& line = field->Line(i);
      for (int32_t j = 0; j < line.chars.Count(); ++j, ++index) {
        if (index < begin) continue;
        if (index >= end) break;
        const TextChar& c = line.chars[j];
        if (c.format == lastFormat && c.para == lastPara) continue;
        lastFormat = c.format;
        lastPara = c.para;
        Describe(field->CharFormatAt(c.format), field->ParaFormatAt(c.para), one);
        Merge(*one, result, &dropped);
      }
    }
  }
  TextFormatRecord::Destroy(one);
  ScriptValue object;
  if (MakeTextFormatObject(player, result, &object)) call.result->Move(object);
}

// setTextFormat (newText false) and setNewTextFormat.
void SetFormat(NativeCall& call, const FieldRef& f, bool newText) {
  EditText* field = f.field;
  PlayerCore* player = call.player;
  if (field->HasStyleSheet() || call.argCount < 1) return;
  int32_t begin = 0, end = field->Length();
  // The format is the last argument read: alone it covers the whole text or new text, after one
  // number a single character, and after two numbers the range between them.
  const ScriptValue* format = &call.args[0];
  bool forNew = newText && call.argCount == 1;
  if (call.argCount == 2) {
    begin = player->ToInt32(call.args[0]);
    end = begin + 1;
    format = &call.args[1];
  } else if (call.argCount >= 3) {
    begin = player->ToInt32(call.args[0]);
    end = player->ToInt32(call.args[1]);
    format = &call.args[2];
  }
  // The pair -1, -1 selects new text for both natives. A single index of -1 gives the range -1..0
  // instead, which the clamps make empty.
  if (begin == -1 && end == -1) forNew = true;
  const TextFormatRecord* record = TextFormatOf(PlayerCore::ObjectOfValue(*format));
  if (!record) return;
  if (forNew) {
    record->ApplyTo(&field->NewTextFormat());
    record->ApplyTo(&field->NewParaFormat());
  } else {
    const int32_t length = field->Length();
    begin = begin < 0 ? 0 : (begin > length ? length : begin);
    end = end < begin ? begin : (end > length ? length : end);
    if (begin < end) field->ApplyFormats(begin, end, *record);
  }
  f.node->MarkDirty();
  Report(player, 2, f.node);
}

// createTextField(name, depth, x, y, width, height) on a movie clip.
void CreateTextField(NativeCall& call) {
  PlayerCore* player = call.player;
  auto* clip = call.self ? static_cast<SpriteInstance*>(call.self->GetDisplayObject()) : nullptr;
  DisplayNode* node = clip ? clip->Node() : nullptr;
  // A clip that its node doesn't point back at gets no field.
  if (!node || node->sprite != clip || call.argCount < 6) return;
  OwnedText name(player->ValueToString(call.args[0]));
  if (!name.text) return;
  int32_t n[5];
  for (int i = 0; i < 5; ++i) n[i] = player->ToInt32(call.args[i + 1]);
  // Added in 64 bits, so a depth near the 32-bit limits is rejected by the range test instead of
  // wrapping into it.
  const int64_t depth = static_cast<int64_t>(n[0]) + kScriptDepthBase;
  if (depth < 0 || depth > 0x7EFFFFFD) return;
  // The definition comes from the root movie and is shared by the fields scripts create under it;
  // name, place and size are set for each new node.
  CharacterDef* def = ScriptFieldCharacter(clip->Root());
  if (!def) return;
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasName | PlaceRecord::kHasRatio;
  record.depth = static_cast<int32_t>(depth);
  record.character = def;
  record.name = name.text;
  record.ratio = 0xFFFF;
  record.scriptControlled = true;
  if (node->clipDepth) {
    record.flags |= PlaceRecord::kHasClipDepth;
    record.clipDepth = node->clipDepth;
  }
  DisplayNode* made = clip->PlaceReplacing(record);
  if (!made || !made->editText) return;
  EditText* field = made->editText;
  // kReadOnly makes the type property read dynamic until a script sets it to input.
  field->SetFlags(EditText::kEmbedFonts | EditText::kReadOnly, true);
  // Width and height become twips in 64 bits and then keep the low 32 bits: 100 pixels give 2000.
  // The position below wraps the same way through unsigned arithmetic, avoiding signed overflow.
  const FixedRect bounds{0, static_cast<int32_t>(static_cast<int64_t>(n[3]) * 20 & 0xFFFFFFFF), 0,
                         static_cast<int32_t>(static_cast<int64_t>(n[4]) * 20 & 0xFFFFFFFF)};
  made->fieldBounds = bounds;
  field->SetTextArea(bounds);
  field->Relayout(0);
  made->transform.matrix.tx = static_cast<int32_t>(static_cast<uint32_t>(n[1]) * 20u);
  made->transform.matrix.ty = static_cast<int32_t>(static_cast<uint32_t>(n[2]) * 20u);
  // The matrix was written directly, so the sprite's cached transform has to be brought up to date
  // by hand.
  if (made->sprite) made->sprite->UpdateCachedTransform(made);
  made->MarkDirty();
  if (made->sprite && made->sprite->Node() == made) call.result->SetObject(made->sprite->Object());
}

void SetText(NativeCall& call, const FieldRef& f, bool html) {
  if (call.argCount < 1) return;
  OwnedText text(call.player->ValueToString(call.args[0]));
  if (!text.text) return;
  if (html) {
    f.field->SetHtml(text.text);
  } else {
    f.field->SetText(text.text);
    // Runs after SetText, so the bound variable receives the new text; the html path makes no such
    // call here.
    f.field->WriteVariable();
  }
  f.node->MarkDirty();
  Report(call.player, 1, f.node);
}

// Getters (odd indices, and the read-only 45-51 and 61, 62).
void Get(NativeCall& call, const FieldRef& f, uint32_t index) {
  EditText* field = f.field;
  MemContext* context = call.player->Context();
  for (const FlagAccessor& a : kFlagAccessors) {
    if (index == a.getter) {
      const bool on = (field->Flags() & a.flag) == a.flag;
      call.result->SetBoolean(a.flag == EditText::kNoSelect ? !on : on);
      return;
    }
  }
  switch (index) {
    // Lines count from 0 inside and from 1 in scripts; the setter at 2 subtracts the 1 again.
    case 1: call.result->SetInteger(context, field->Scroll() + 1); return;
    case 3: call.result->SetInteger(context, field->MaxScroll() + 1); return;
    case 5: call.result->SetInteger(context, RgbOf(field->BorderColor())); return;
    case 7: call.result->SetInteger(context, RgbOf(field->BackgroundColor())); return;
    case 9: call.result->SetInteger(context, RgbOf(field->NewTextFormat().color)); return;
    case 11:
      if (f.node->tabIndex != -1) call.result->SetInteger(context, f.node->tabIndex);
      return;
    case 13: {
      static const char* const kModes[] = {"none", "left", "center", "right"};
      const int32_t mode = field->AutoSize();
      call.result->SetChars(context, kModes[mode >= 0 && mode <= 3 ? mode : 0]);
      return;
    }
    case 15: {
      char* text = field->TextOf(0, -1, "\r");
      if (text) call.result->SetChars(context, text);
      PlyxStr::Free(context, text);
      return;
    }
    case 17: call.result->SetChars(context, (field->Flags() & EditText::kReadOnly) ? "dynamic" : "input"); return;
    case 19: {
      char* html = field->HtmlText();
      if (html) call.result->SetChars(context, html);
      PlyxStr::Free(context, html);
      return;
    }
    case 21: {
      const char* variable = field->Record().variable;
      if (variable && *variable) call.result->SetChars(context, variable);
      else call.result->SetNull();
      return;
    }
    case 23: call.result->SetInteger(context, field->HScroll() / 20); return;
    case 25: call.result->SetInteger(context, field->MaxHScroll() / 20); return;
    case 27:
      // 0 is the internal form of no limit and reads as null; setter 28 maps null back to 0.
      if (field->MaxChars() != 0) call.result->SetInteger(context, field->MaxChars());
      else call.result->SetNull();
      return;
    case 45:
    case 62: call.result->SetInteger(context, field->Length()); return;
    case 47: {
      // The lines that fit between the first visible line and the bottom.
      int32_t visible = 0, height = 0;
      const int32_t room = field->TextArea().ymax - field->TextArea().ymin;
      for (int32_t i = field->Scroll(); i < field->LineCount(); ++i) {
        int32_t h = 0;
        field->LineMetrics(i, nullptr, nullptr, nullptr, &h);
        if (visible > 0 && height + h > room) break;
        height += h;
        ++visible;
      }
      call.result->SetInteger(context, field->Scroll() + (visible > 0 ? visible : 1));
      return;
    }
    case 49: call.result->SetInteger(context, field->TextWidth() / 20); return;
    case 51: call.result->SetInteger(context, field->TextHeight() / 20); return;
    case 55: call.result->SetBoolean(field->CondenseWhite()); return;
    case 57: call.result->SetBoolean(field->WheelEnabled()); return;
    case 59: call.result->Assign(context, field->StyleSheet()); return;
    case 61: call.result->SetInteger(context, field->LineCount()); return;
    case 63: call.result->SetInteger(context, field->RightToLeft()); return;
    default: return;
  }
}

// Cases that break go on to the MarkDirty at the end and cases that return skip it; SetText marks
// the node itself.
void Set(NativeCall& call, const FieldRef& f, uint32_t index) {
  if (call.argCount < 1) return;
  PlayerCore* player = call.player;
  EditText* field = f.field;
  const ScriptValue& v = call.args[0];
  for (const FlagAccessor& a : kFlagAccessors) {
    if (index == a.getter + 1) {
      const bool on = player->ToBoolean(v);
      field->SetFlags(a.flag, a.flag == EditText::kNoSelect ? !on : on);
      f.node->MarkDirty();
      return;
    }
  }
  switch (index) {
    case 22: {  // variable: null or undefined unbind
      OwnedText name(v.IsNullOrUndefined() ? nullptr : player->ValueToString(v));
      field->BindVariable(name.text ? name.text : "");
      break;
    }
    case 2:
      field->SetScroll(player->ToInt32(v) - 1);
      FocusDispatch::ReportFieldScroll(player, f.node);
      break;
    case 6: field->SetBorderColor(RgbaOf(player->ToInt32(v))); break;
    case 8: field->SetBackgroundColor(RgbaOf(player->ToInt32(v))); break;
    case 10:
      field->NewTextFormat().color = RgbaOf(player->ToInt32(v));
      break;
    case 12: f.node->tabIndex = v.IsNullOrUndefined() ? -1 : player->ToInt32(v); return;
    case 14: {
      int32_t mode = 0;
      // Booleans are taken before the text form: true means left and false none. Text that matches
      // no mode also means none.
      if (v.Inner().word == ScriptValue::kTrue || v.Inner().word == ScriptValue::kFalse) {
        mode = player->ToBoolean(v) ? 1 : 0;
      } else {
        OwnedText text(player->ValueToString(v));
        if (!text.text) return;
        mode = EqualsNoCase(text.text, "left") ? 1 : EqualsNoCase(text.text, "center") ? 2
               : EqualsNoCase(text.text, "right")                                     ? 3
                                                                                       : 0;
      }
      field->SetAutoSize(mode);
      break;
    }
    case 16: SetText(call, f, false); return;
    case 18: {
      OwnedText text(player->ValueToString(v));
      if (!text.text) return;
      if (EqualsNoCase(text.text, "dynamic")) field->SetFlags(EditText::kReadOnly, true);
      else if (EqualsNoCase(text.text, "input")) field->SetFlags(EditText::kReadOnly, false);
      else return;
      break;
    }
    case 20: SetText(call, f, true); return;
    case 24:
      field->SetHScroll(player->ToInt32(v) * 20);
      FocusDispatch::ReportFieldScroll(player, f.node);
      break;
    case 28: field->SetMaxChars(v.IsNullOrUndefined() ? 0 : player->ToInt32(v)); break;
    case 56: field->SetCondenseWhite(player->ToBoolean(v)); break;
    case 58: field->SetWheelEnabled(player->ToBoolean(v)); return;
    case 60: field->SetStyleSheet(v); return;
    case 64: {
      int32_t mode = 0;
      // Only a number that converts to 1 switches this on; the text "1" gives 0.
      if (v.IsNumber()) {
        const int32_t n = player->ToInt32(v);
        mode = n == 1 ? 1 : 0;
      }
      field->SetRightToLeft(mode);
      break;
    }
    default: return;
  }
  f.node->MarkDirty();
}

// The plain text rebuilt with count characters at cut replaced by insert
// and set again.
bool SetPlain(EditText* field, MemContext* context, int32_t cut, int32_t count, const char* insert) {
  // With abcdef, cut 2, count 3 and insert X, head is ab and tail is f, so the new text is abXf.
  // cut and count are text positions while the three lengths are bytes, which is why the copies
  // use the lengths alone.
  char* head = field->TextOf(0, cut);
  char* tail = field->TextOf(cut + count, -1);
  bool ok = head && tail;
  if (ok) {
    const size_t a = std::strlen(head), b = std::strlen(insert), c = std::strlen(tail);
    auto* text = static_cast<char*>(PlyxMem::Alloc(a + b + c + 1, 1, context));
    ok = text != nullptr;
    if (ok) {
      std::memcpy(text, head, a);
      std::memcpy(text + a, insert, b);
      std::memcpy(text + a + b, tail, c + 1);
      field->SetText(text);
      PlyxMem::FreeEntry(text);
    }
  }
  PlyxStr::Free(context, head);
  PlyxStr::Free(context, tail);
  return ok;
}

}  // namespace

CharacterDef* ScriptFieldCharacter(SpriteInstance* movie) {
  if (!movie) return nullptr;
  CharacterDef* def = movie->FindCharacter(kScriptFieldCharacterId);
  // Defined on first use and found by its id afterwards, so a movie has one such character; if the
  // id belongs to a character of another kind, the answer is null.
  if (!def) {
    def = movie->DefineCharacter(kScriptFieldCharacterId);
    if (!def) return nullptr;
    def->kind = kCharEditText;
  }
  return def->kind == kCharEditText ? def : nullptr;
}

void ConstructTextFieldObject(PlayerCore* player, ScriptObject* field) {
  if (!field || !player->CurrentContext()) return;
  // The order counts: DefineFieldAccessors works on the prototype of the linked class, and FieldOf
  // further down accepts only an object that has the class kind.
  LinkClass(player, field, "TextField");
  DefineFieldAccessors(player, field);
  field->SetClassKind(kClassTextField);
  ScriptValue listeners;
  if (player->SetNewArray(&listeners)) {
    SetObjectPrototype(player, listeners.GetObject(), "Array");
    ScriptValue self;
    self.SetObject(field);
    // The field is its own first listener, so handlers defined on the field itself can be reached
    // through the same list.
    listeners.GetObject()->SetElement(0, self, true);
    field->SetMember("_listeners", listeners, true, PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
  }
  listeners.Clear();
  FieldRef f = FieldOf(field);
  if (f.node) Report(player, 0, f.node);
}

void TextFieldNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  // The three cases here don't need an existing field: 200 runs on a movie clip, which FieldOf
  // would turn away.
  switch (index) {
    case 0:
      if (call.construct && call.self) ConstructTextFieldObject(player, call.self);
      return;
    case 200: CreateTextField(call); return;
    case 201: {
      ScriptValue array;
      if (player->SetNewArray(&array)) {
        SetObjectPrototype(player, array.GetObject(), "Array");
        call.result->Move(array);
      }
      return;
    }
    default: break;
  }
  const FieldRef f = FieldOf(call.self);
  if (!f.field) return;
  // The variable is read in before length is taken, so the natives below work on the current text
  // and its length.
  f.field->RefreshFromVariable();
  EditText* field = f.field;
  MemContext* context = player->Context();
  const int32_t length = field->Length();
  if (index < 100) {
    // Odd numbers read and even ones write, except 62, which is displayLength's getter.
    if (index % 2 == 1 || index == 62 || index == 61) Get(call, f, index);
    else Set(call, f, index);
    return;
  }
  switch (index) {
    case 101: {
      if (call.argCount == 0) {
        GetFormat(call, field, false, 0, length);
      } else {
        const int32_t b = player->ToInt32(call.args[0]);
        GetFormat(call, field, false, b, call.argCount >= 2 ? player->ToInt32(call.args[1]) : b + 1);
      }
      return;
    }
    case 102: SetFormat(call, f, false); return;
    case 103: {
      const int32_t depth = f.node->depth;
      if (depth >= kFirstCreatedDepth && depth < kEndCreatedDepth) player->GetStage().RemoveNode(f.node);
      return;
    }
    case 104: GetFormat(call, field, true, 0, 0); return;
    case 105: SetFormat(call, f, true); return;
    case 106: call.result->SetInteger(context, Stage::ScriptDepthOf(f.node)); return;
    case 107: {  // replaceText(begin, end, text)
      if (call.argCount < 3 || field->HasStyleSheet()) return;
      const int32_t b = player->ToInt32(call.args[0]);
      const int32_t e = player->ToInt32(call.args[1]);
      if (b < 0 || e < b) return;
      OwnedText text(player->ValueToString(call.args[2]));
      if (!text.text) return;
      // The edit goes through the selection, so the present one is saved first and put back with
      // the same positions.
      const int32_t anchor = field->Anchor(), caret = field->Caret();
      field->SetSelection(b, e);
      field->ReplaceSelection(text.text, false);
      field->SetSelection(anchor, caret);
      f.node->MarkDirty();
      return;
    }
    case 111: {  // deleteText(index, count)
      if (call.argCount < 2) return;
      const int32_t at = player->ToInt32(call.args[0]);
      int32_t count = player->ToInt32(call.args[1]);
      if (count <= 0 || at < 0 || at >= length) return;
      // at is below length here, so the subtraction stays positive: length 10, at 8 and count 5
      // leave 2.
      if (count > length - at) count = length - at;
      if (field->Flags() & EditText::kHtml) field->DeleteRange(at, at + count);
      else SetPlain(field, context, at, count, "");
      f.node->MarkDirty();
      return;
    }
    case 112: {  // insertText(index, text)
      if (call.argCount < 2) return;
      int32_t at = player->ToInt32(call.args[0]);
      // An index past the end appends and a negative one puts the text at the start, unlike
      // deleteText, which refuses both.
      at = at < 0 ? 0 : (at > length ? length : at);
      OwnedText text(player->ValueToString(call.args[1]));
      if (!text.text) return;
      if (field->Flags() & EditText::kHtml) {
        const int32_t anchor = field->Anchor(), caret = field->Caret();
        field->SetSelection(at, at);
        field->ReplaceSelection(text.text, true);
        field->SetSelection(anchor, caret);
      } else {
        SetPlain(field, context, at, 0, text.text);
      }
      f.node->MarkDirty();
      return;
    }
    case 108: {  // getLineMetrics(line)
      field->Relayout(0);
      const int32_t line = call.argCount >= 1 ? player->ToInt32(call.args[0]) : 0;
      // A line out of range still gives an object, with zeros in its six members.
      double values[6] = {};  // ascent, descent, height, leading, width, x
      if (line >= 0 && line < field->LineCount()) {
        int32_t ascent = 0, descent = 0, leading = 0, height = 0;
        field->LineMetrics(line, &ascent, &descent, &leading, &height);
        // The 2 is the gutter in pixels. With the first character at 40 twips and the end at 1000,
        // x is 4 and the width is (1000 + 10) * 0.05 = 50.5, cut to 50, less 4, so 46.
        int32_t x = field->CharX(line, 0) / 20 + 2;
        const int32_t end = field->CharX(line, field->Line(line).chars.Count());
        int32_t width = static_cast<int32_t>((end + 10) * 0.05) - x;
        // When the end lies left of the start, x moves to the left edge: x = 50 and a width of -40
        // become 10 and 40.
        if (width < 0) {  // right-to-left text
          x += width;
          width = -width;
        }
        const double metrics[6] = {ascent * 0.05, descent * 0.05, height * 0.05, leading * 0.05,
                                   static_cast<double>(width), static_cast<double>(x)};
        for (int i = 0; i < 6; ++i) values[i] = metrics[i];
      }
      ScriptValue out;
      if (!player->SetNewObject(&out, false)) return;
      SetObjectPrototype(player, out.GetObject(), "Object");
      const char* names[6] = {"ascent", "descent", "height", "leading", "width", "x"};
      for (int i = 0; i < 6; ++i) out.GetObject()->SetMemberNumber(names[i], values[i], false, 0);
      call.result->Move(out);
      return;
    }
    case 109: {  // getCharIndex(x, y)
      if (call.argCount < 2) return;
      field->UpdateTransform();
      // Takes the 2-pixel gutter off x before going to twips, so 12 gives 200; y is not shifted.
      const int32_t x = (player->ToInt32(call.args[0]) - 2) * 20;
      const int32_t y = player->ToInt32(call.args[1]) * 20;
      field->ForgetMetrics();
      int32_t index = field->CharAtPoint(x, y);
      field->ForgetMetrics();
      // Past the end of a wrapped line is the start of the next: the
      // character is the line's last.
      const int32_t line = field->LineAtY(y);
      if (line >= 0 && line < field->LineCount() - 1) {
        int32_t start = 0;
        for (int32_t i = 0; i < line; ++i) start += field->Line(i).chars.Count();
        if (index - start >= field->Line(line).chars.Count()) --index;
      }
      call.result->SetInteger(context, index);
      return;
    }
    case 110: {  // getCharPos(index)
      if (call.argCount < 1) return;
      field->Relayout(0);
      const int32_t count = field->LineCount();
      if (count == 0) return;
      int32_t r = player->ToInt32(call.args[0]);
      int32_t line = 0;
      while (line < count && field->Line(line).chars.Count() <= r && r > 0) r -= field->Line(line++).chars.Count();
      if (r < 0) r = 0;
      if (line >= count) {
        line = count - 1;
        r = field->Line(line).chars.Count();
      }
      field->ForgetMetrics();
      int32_t x = field->CharX(line, r);
      field->ForgetMetrics();
      const uint32_t wrapping = EditText::kMultiline | EditText::kWordWrap;
      if ((field->Flags() & wrapping) == wrapping && x > field->Bounds().xmax) x = field->Bounds().xmax;
      int32_t y = 0;
      // A line scrolled off the top keeps y = 0. Otherwise the heights from the first visible line
      // are added and the last descent taken off, giving the baseline: two lines of 240 with a
      // descent of 40 give 440 twips, or 22 pixels.
      if (line >= field->Scroll()) {
        for (int32_t i = field->Scroll(); i <= line; ++i) {
          int32_t ascent = 0, descent = 0, leading = 0, height = 0;
          field->LineMetrics(i, &ascent, &descent, &leading, &height);
          y += height;
          if (i == line) y -= descent;
        }
      }
      // Quarter pixels of the x, without anti-aliasing alignment (the
      // render state keeps no level for it).
      const int32_t quarters = FixedMath::Mul(x, 13107);
      // 13107 is close to 0.2 in 16.16, so x in twips becomes quarter pixels: 200 gives about 40,
      // which rounds to 10 pixels, and the gutter makes it 12.
      GeomObjects::NewPoint(call, static_cast<int32_t>(quarters * 0.25 + 0.5) + 2,
                            static_cast<int32_t>(y / 20.0 + 0.5));
      return;
    }
    case 113: {  // getCharLine(index)
      if (call.argCount < 1) return;
      int32_t r = player->ToInt32(call.args[0]);
      if (r < 0 || r >= length) return;
      int32_t line = 0;
      for (; line < field->LineCount() - 1 && field->Line(line).chars.Count() <= r; ++line)
        r -= field->Line(line).chars.Count();
      // Counted from 0, unlike scroll and bottomScroll: with lines of 5 and 4 characters, index 5
      // gives 1.
      call.result->SetInteger(context, line);
      return;
    }
    default: return;
  }
}

}  // namespace plyx
