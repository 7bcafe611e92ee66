/*
 * Runs a text field: its text lies in lines of characters that carry indices into two tables of
 * shared formats. New text is converted to 16-bit units, filtered, inserted at the caret and laid
 * out again. In right-to-left mode the lines hold shaped text, so insertion and deletion first
 * restore the logical text and shape it again afterwards. A bound script variable is read into the
 * field and written back from it, and the last string exchanged is kept to skip needless resets.
 * Init has to succeed before the field is edited, because it makes the first line that the editing
 * code indexes.
 */
#include "plyx/classes/text/edittext.h"

#include <cstring>
#include <new>

#include "plyx/classes/text/linebreak.h"
#include "plyx/classes/text/rtlshaping.h"
#include "plyx/classes/text/textformat.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"

namespace plyx {

// The field is constructed in a block from the player's memory context, so it has to end in
// Destroy and not in delete. Null comes back without a player, when the allocation fails or when
// Init fails.
EditText* EditText::Create(PlayerCore* player, SpriteInstance* root, const CharacterDef* def, const FixedRect* bounds) {
  if (!player) return nullptr;
  void* block = MemContext::Alloc(player->Context(), sizeof(EditText));
  if (!block) return nullptr;
  EditText* field = new (block) EditText();
  if (!field->Init(player, root, def, bounds)) {
    Destroy(field);
    return nullptr;
  }
  return field;
}

void EditText::Destroy(EditText* field) {
  if (!field) return;
  field->FreeAll();
  field->~EditText();
  PlyxMem::FreeEntry(field);
}

// The arrays are bound to the memory context before anything is stored in them, and the
// definition's record is read before DefaultFormat, which takes colour, margins and font from it.
// The initial text comes last, as it needs the first line, the formats and the text area. On
// false, Create destroys the partly built field.
bool EditText::Init(PlayerCore* player, SpriteInstance* root, const CharacterDef* def, const FixedRect* bounds) {
  player_ = player;
  mem_ = player->Context();
  root_ = root;
  def_ = def;
  renderer_.Bind(player->GetHostContext(), root);
  formats_.Bind(mem_);
  paras_.Bind(mem_);
  lines_.Bind(mem_);
  logical_.Bind(mem_);
  images_.Bind(mem_);
  newFormat_ = CharFormat::Make();
  newPara_ = ParaFormat::Make();
  bounds_ = FixedRect{0, 0, 0, 0};
  if (def) {
    if (def->kind != kCharEditText || !ReadEditTextRecord(def->data, def->dataLength, &record_)) return false;
    flags_ = record_.flags;
    if (flags_ & kBorder) flags_ |= kBackground;
    maxChars_ = record_.maxLength;
    bounds_ = def->bounds;
  } else if (bounds) {
    bounds_ = *bounds;
  }
  // Puts the plain paragraph format into the table while it is still empty, so it gets index 0,
  // ahead of the margins DefaultFormat sets.
  if (FindParaFormat(newPara_) < 0) return false;
  TextLine* first = NewLine();
  if (!first || !InsertLine(0, first)) {
    FreeLine(first);
    return false;
  }
  DefaultFormat();
  if (flags_ & kAutoSize) autoSize_ = 1;
  SetTextArea(bounds_);
  if ((flags_ & kHasText) && record_.initialText) {
    if (flags_ & kHtml) SetHtml(record_.initialText);
    else SetText(record_.initialText);
  }
  return true;
}

// Also runs on a field whose Init failed. The player is told first, while the field is still
// whole.
void EditText::FreeAll() {
  if (bound_) player_->UnbindTextField(this);
  bound_ = false;
  PlyxStr::Free(mem_, shownValue_);
  shownValue_ = nullptr;
  PlyxStr::Free(mem_, scriptVariable_);
  scriptVariable_ = nullptr;
  // After BindVariable this points at the scriptVariable_ string just freed, so it must not
  // outlive it.
  record_.variable = nullptr;
  PlyxStr::Free(mem_, htmlSource_);
  htmlSource_ = nullptr;
  styleSheet_.Clear();
  FreeImages();
  for (int32_t i = 0; i < lines_.Count(); ++i) FreeLine(lines_[i]);
  lines_.Free();
  formats_.Free();
  paras_.Free();
  logical_.Free();
}

// The caller owns the new line until InsertLine has stored its pointer in lines_; if that fails,
// the caller has to free it.
TextLine* EditText::NewLine() {
  void* block = MemContext::Alloc(mem_, sizeof(TextLine));
  if (!block) return nullptr;
  TextLine* line = new (block) TextLine();
  line->chars.Bind(mem_);
  line->segments.Bind(mem_);
  line->metricsValid = line->segmentsValid = false;
  line->ascent = line->descent = line->leading = line->height = 0;
  line->imageLeft = line->imageRight = 0;
  return line;
}

void EditText::FreeLine(TextLine* line) {
  if (!line) return;
  line->~TextLine();
  PlyxMem::FreeEntry(line);
}

bool EditText::InsertLine(int32_t at, TextLine* line) { return lines_.Insert(at, &line, 1); }

// The branches go by the bits that really changed: setting a flag that is already on ends in the
// plain Relayout.
void EditText::SetFlags(uint32_t bits, bool on) {
  const uint32_t was = flags_;
  flags_ = on ? (flags_ | bits) : (flags_ & ~bits);
  if ((was ^ flags_) & kEmbedFonts) {
    // Metrics measured through the movie's fonts do not hold for the
    // host's, nor the other way round; the text's size changes with them.
    ForgetMetrics();
    SetTextArea(bounds_);
    ApplyAutoSize();
  } else if ((was ^ flags_) & kWordWrap) {
    // Wrapping moves lines, and the images that sit on them, as a new text
    // area does.
    SetTextArea(bounds_);
  } else {
    Relayout(0);
  }
}

// Formats.

int32_t EditText::FindCharFormat(const CharFormat& format) {
  // Returns the index of an equal entry, so equal formats share one, or adds the format. The
  // result is -1 when the table is full or memory runs out, and callers must check it before they
  // store it in a character.
  for (int32_t i = 0; i < formats_.Count(); ++i)
    if (formats_[i].SameAs(format)) return i;
  if (formats_.Count() >= kMaxCharFormats) return -1;
  if (formats_.Count() == formats_.Capacity()) {
    int32_t grown = formats_.Capacity() ? formats_.Capacity() * 2 : 1;
    // Capacity doubles from 1 and is held at the limit, so the last growth step may be smaller
    // than a doubling.
    if (grown > kMaxCharFormats) grown = kMaxCharFormats;
    if (!formats_.Reserve(grown)) return -1;
  }
  // Cached metrics and the font pointer are not part of the comparison, so a new entry starts
  // without them instead of inheriting values from the caller's record.
  CharFormat copy = format;
  copy.ForgetMetrics();
  return formats_.Append(copy) ? formats_.Count() - 1 : -1;
}

int32_t EditText::FindParaFormat(const ParaFormat& format) {
  for (int32_t i = 0; i < paras_.Count(); ++i)
    if (paras_[i].SameAs(format)) return i;
  // Characters store this index in 8 bits, so the limit must not go above 256 or indices would
  // wrap onto other formats.
  if (paras_.Count() >= kMaxParaFormats) return -1;
  if (paras_.Count() == paras_.Capacity()) {
    int32_t grown = paras_.Capacity() ? paras_.Capacity() * 2 : 1;
    if (grown > kMaxParaFormats) grown = kMaxParaFormats;
    if (!paras_.Reserve(grown)) return -1;
  }
  return paras_.Append(format) ? paras_.Count() - 1 : -1;
}

// Sets the formats for text that has none of its own yet. It does not touch the tables; entries
// are added when text is inserted.
void EditText::DefaultFormat() {
  newFormat_ = CharFormat::Make();
  newFormat_.color = record_.color;
  if (flags_ & kHasLayout) {
    if (!(flags_ & kHtml)) newPara_.align = record_.align;
    newPara_.leftMargin = record_.leftMargin;
    newPara_.rightMargin = record_.rightMargin;
    newPara_.indent = record_.indent;
    newPara_.leading = record_.leading;
  }
  if (!(flags_ & kHasFont)) {
    newFormat_.SetFace("Times New Roman");
    // Sizes are stored negated: 240 twips, at 20 to the point, make 12 points.
    newFormat_.size = -240;
    return;
  }
  newFormat_.size = -static_cast<int32_t>(record_.fontHeight);
  const CharacterDef* font = root_ ? root_->FindCharacter(record_.fontId) : nullptr;
  // Without a usable font the size set above stays and the face remains empty.
  if (!font || font->kind != kCharFont || !font->data) return;
  // The font record begins words[1] + 2 bytes before data. The pointer moves back by that much and
  // the length grows by the same amount, so the end of the record stays where it was.
  const int64_t back = static_cast<int64_t>(font->words[1]) + 2;
  FontView view;
  if (!ReadFontView(font->tagCode, font->data - back, font->dataLength + static_cast<int32_t>(back), &view)) return;
  char name[CharFormat::kFaceSize];
  const int32_t n = view.nameLength < CharFormat::kFaceSize - 1 ? view.nameLength : CharFormat::kFaceSize - 1;
  std::memcpy(name, view.name, static_cast<size_t>(n));
  name[n] = 0;
  // Some tools end the name with its terminator.
  newFormat_.SetFace(name);
  // The bits go into the style unchanged, which holds only while FontView and CharFormat use the
  // same values for bold and italic.
  if (!(flags_ & kHtml)) newFormat_.style |= view.flags & (FontView::kBold | FontView::kItalic);
}

int32_t EditText::FontLanguage() const {
  if (!(flags_ & kHasFont) || !root_) return 0;
  const CharacterDef* font = root_->FindCharacter(record_.fontId);
  return font && font->kind == kCharFont ? static_cast<int32_t>(font->words[2]) : 0;
}

// Text.

bool EditText::Filter(uint16_t code, bool typed, uint16_t* out) {
  *out = code;
  const bool lineEnd = code == 10 || code == 13 || code == 0x2028 || code == 0x2029;
  if (!(flags_ & kEmbedFonts)) {
    if (code == 0xA0) *out = ' ';
    else if (code == 0x2028 || code == 0x2029) *out = 10;
    // Tests the converted code, not the original: a typed 0x2028 has become 10 above and turns
    // into a space here in a single-line field.
    if (typed && !(flags_ & kMultiline) && (*out == 10 || *out == 13)) *out = ' ';
    return true;
  }
  if (!typed) return true;
  // Typed characters the embedded font lacks are dropped, but for letters
  // whose other case it has.
  FontView view;
  const CharacterDef* font = renderer_.ResolveFont(&newFormat_);
  const int64_t back = font ? static_cast<int64_t>(font->words[1]) + 2 : 0;
  const bool hasFont = font && font->data &&
                       ReadFontView(font->tagCode, font->data - back, font->dataLength + static_cast<int32_t>(back), &view);
  if (lineEnd) return (flags_ & kMultiline) || (hasFont && view.GlyphOf(' ') >= 0);
  if (!hasFont) return false;
  if (view.GlyphOf(code) >= 0) return true;
  if (code >= 'a' && code <= 'z') return view.GlyphOf(static_cast<uint16_t>(code - 32)) >= 0;
  if (code >= 'A' && code <= 'Z') return view.GlyphOf(static_cast<uint16_t>(code + 32)) >= 0;
  return false;
}

// While shaping_ is set the lines may hold fewer characters than the logical text, so the count
// comes from logical_.
int32_t EditText::Length() const {
  if (shaping_) return logical_.Count();
  int32_t n = 0;
  for (int32_t i = 0; i < lines_.Count(); ++i) n += lines_[i]->chars.Count();
  return n;
}

void EditText::Locate(int32_t index, int32_t* line, int32_t* column) const {
  int32_t i = 0;
  for (; i < lines_.Count() - 1; ++i) {
    const int32_t n = lines_[i]->chars.Count();
    if (index < n) break;
    index -= n;
  }
  *line = i;
  const int32_t n = lines_[i]->chars.Count();
  *column = index < 0 ? 0 : (index > n ? n : index);
}

// Applies the format to the characters from begin up to, but not including, end. If a table has no
// room, the characters already changed keep their new format, the layout is still redone for them,
// and the result is false.
bool EditText::ApplyFormats(int32_t begin, int32_t end, const TextFormatRecord& format) {
  int32_t first = -1, start = 0;
  // The last source and result of each table: runs of equal formats share
  // one entry without a search per character.
  int32_t charFrom = -1, charTo = -1, paraFrom = -1, paraTo = -1;
  bool ok = true;
  for (int32_t i = 0; i < lines_.Count() && start < end; ++i) {
    TextLine* line = lines_[i];
    const int32_t n = line->chars.Count();
    // With lines of 5 characters and begin 7, the first line is passed over since j starts at 7,
    // and the second starts at column 2.
    for (int32_t j = begin > start ? begin - start : 0; j < n && start + j < end; ++j) {
      TextChar& c = line->chars[j];
      if (c.format != charFrom) {
        // Works on a copy, because the table entry is shared with characters outside the range.
        CharFormat f = formats_[c.format];
        format.ApplyTo(&f);
        const int32_t found = FindCharFormat(f);
        if (found < 0) {
          ok = false;
          break;
        }
        charFrom = c.format;
        charTo = found;
      }
      if (c.para != paraFrom) {
        ParaFormat p = paras_[c.para];
        format.ApplyTo(&p);
        const int32_t found = FindParaFormat(p);
        if (found < 0) {
          ok = false;
          break;
        }
        paraFrom = c.para;
        paraTo = found;
      }
      c.format = static_cast<uint16_t>(charTo);
      c.para = static_cast<uint8_t>(paraTo);
      Invalidate(line);
      if (first < 0) first = i;
    }
    if (!ok) break;
    start += n;
  }
  if (first >= 0) {
    Relayout(first - 1);
    // New sizes and faces change the text's extent.
    ApplyAutoSize();
  }
  return ok;
}

void EditText::Invalidate(TextLine* line) {
  line->metricsValid = false;
  line->segmentsValid = false;
}

// Inserts at the caret and leaves both selection ends behind the new text. A charFormat of -1, as
// a failed FindCharFormat returns, is refused. The typed flag turns on the stricter part of
// Filter.
bool EditText::InsertAtCaret(const char16_t* units, int32_t count, int32_t charFormat, bool typed) {
  if (maxChars_ < 0 || charFormat < 0 || charFormat >= formats_.Count()) return false;
  const int32_t para = FindParaFormat(newPara_);
  if (para < 0) return false;
  // The caret counts logical characters and Locate walks the lines, so the lines must hold logical
  // text before the position is looked up.
  RestoreLogical();
  PoolArray<TextChar> text;
  text.Bind(mem_);
  // Each unit adds at most one character, so the appends below stay within this reservation.
  if (!text.Reserve(count > 0 ? count : 1)) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint16_t code = 0;
    if (!Filter(units[i], typed, &code)) continue;
    text.Append(TextChar{code, 0, static_cast<uint8_t>(para), static_cast<uint16_t>(charFormat)});
  }
  if (maxChars_ > 0) {
    // With a limit of 10 and 8 characters present, room is 2, and a longer insertion keeps its
    // first two characters. A limit of 0 means none.
    const int32_t room = maxChars_ - Length();
    text.Truncate(room < 0 ? 0 : room);
  }
  if (text.Count() == 0) {
    ShapeText();
    // Inserting nothing counts as success; having every unit filtered out or cut by the limit does
    // not.
    return count == 0;
  }
  int32_t line = 0, column = 0;
  Locate(caret_, &line, &column);
  if (!lines_[line]->chars.Insert(column, text.Data(), text.Count())) {
    ShapeText();
    return false;
  }
  Invalidate(lines_[line]);
  caret_ += text.Count();
  anchor_ = caret_;
  // Starts one line early, since the edit can change what fits on the line before.
  Relayout(line > 0 ? line - 1 : 0);
  ShapeText();
  return true;
}

void EditText::FormatsAtCaret(bool useCaret, int32_t* charFormat, int32_t* paraFormat) {
  if (Length() > 0 && (useCaret)) {
    // Takes the character before the caret, so new text continues the text to its left; at
    // position 0 it takes the first character.
    const int32_t at = caret_ > 0 ? caret_ - 1 : 0;
    int32_t line = 0, column = 0;
    Locate(at, &line, &column);
    const TextLine& l = *lines_[line];
    if (column < l.chars.Count()) {
      *charFormat = l.chars[column].format;
      *paraFormat = l.chars[column].para;
      return;
    }
  }
  *charFormat = FindCharFormat(newFormat_);
  *paraFormat = FindParaFormat(newPara_);
}

bool EditText::ReplaceSelection(const char* text, bool caretFormat) {
  char16_t* units = PlyxStr::Utf8ToWide(mem_, text ? text : "");
  if (!units) return false;
  int32_t charFormat = 0, paraFormat = 0;
  // Read before the deletion, which may remove the very character whose format is wanted.
  FormatsAtCaret(caretFormat, &charFormat, &paraFormat);
  // The caret may lie before the anchor: anchor 7 and caret 3 select the range from 3 to 7.
  const int32_t a = anchor_ < caret_ ? anchor_ : caret_;
  const int32_t b = anchor_ < caret_ ? caret_ : anchor_;
  if (b > a) DeleteRange(a, b);
  caret_ = anchor_ = a;
  const bool ok = InsertAtCaret(units, PlyxStr::WideLength(units), charFormat, false);
  PlyxStr::Free(mem_, units);
  ApplyAutoSize();
  WriteVariable();
  return ok;
}

bool EditText::SetText(const char* text) {
  if (HasStyleSheet()) return SetHtml(text);
  Clear();
  UpdateTransform();
  char16_t* units = PlyxStr::Utf8ToWide(mem_, text ? text : "");
  if (!units) return false;
  const int32_t n = PlyxStr::WideLength(units);
  // TextOf splits at code 10 and drops code 13, so a carriage return left in the text would lose
  // its line break there.
  for (int32_t i = 0; i < n; ++i)
    if (units[i] == 13) units[i] = 10;
  const int32_t format = FindCharFormat(newFormat_);
  const bool ok = n == 0 || InsertAtCaret(units, n, format, false);
  PlyxStr::Free(mem_, units);
  // An empty text skips InsertAtCaret, and with it the layout done there, so it is laid out here.
  if (n == 0) Relayout(0);
  caret_ = anchor_ = 0;
  ApplyAutoSize();
  SetScroll(scroll_);
  return ok;
}

void EditText::DeleteRange(int32_t begin, int32_t end) {
  RestoreLogical();
  const int32_t length = Length();
  if (begin < 0) begin = 0;
  if (end > length) end = length;
  if (end <= begin) {
    ShapeText();
    return;
  }
  int32_t line = 0, column = 0;
  Locate(begin, &line, &column);
  const int32_t first = line;
  int32_t left = end - begin;
  // Takes the rest of the first line, then continues at column 0 of the next. With lines of 5
  // characters, deleting 3 to 7 removes two from each. Emptied lines stay in lines_ until
  // Relayout, so the indices hold during the loop.
  while (left > 0 && line < lines_.Count()) {
    TextLine& l = *lines_[line];
    const int32_t n = l.chars.Count() - column < left ? l.chars.Count() - column : left;
    // The clips of the images whose characters go are unloaded first.
    for (int32_t k = column; k < column + n && node_; ++k)
      if (const TextImage* image = ImageOf(l.chars[k])) UnloadImageClip(*image);
    l.chars.Erase(column, n);
    Invalidate(&l);
    left -= n;
    ++line;
    column = 0;
  }
  // A position behind the range moves back by its length, and one inside it falls to begin.
  // Deleting 3 to 7 takes a caret at 9 to 5 and one at 5 to 3.
  if (caret_ > begin) caret_ = caret_ >= end ? caret_ - (end - begin) : begin;
  if (anchor_ > begin) anchor_ = anchor_ >= end ? anchor_ - (end - begin) : begin;
  Relayout(first > 0 ? first - 1 : 0);
  ShapeText();
  ApplyAutoSize();
}

char* EditText::TextOf(int32_t begin, int32_t end, const char* separator) const {
  // Gather the units of the range, logical order in right-to-left mode.
  PoolArray<char16_t> units;
  units.Bind(mem_);
  const int32_t length = Length();
  if (end < 0 || end > length) end = length;
  if (begin < 0) begin = 0;
  int32_t index = 0;
  auto take = [&](const TextChar* chars, int32_t n) {
    // The index also advances over carriage returns and images, which are left out, so begin and
    // end count stored characters and not the units returned.
    for (int32_t i = 0; i < n; ++i, ++index)
      if (index >= begin && index < end && chars[i].code != 13 && !chars[i].image) {
        const char16_t unit = chars[i].code;
        if (!units.Append(unit)) return false;
      }
    return true;
  };
  bool ok = true;
  if (shaping_) ok = take(logical_.Data(), logical_.Count());
  else
    for (int32_t i = 0; ok && i < lines_.Count(); ++i) ok = take(lines_[i]->chars.Data(), lines_[i]->chars.Count());
  if (!ok) return nullptr;
  // UTF-8 pieces between the line feeds, joined by the separator.
  const size_t sepLength = separator ? std::strlen(separator) : 0;
  // Measures first, then encodes with the same loop, so the two must stay in step. For "ab", a
  // line feed, "cd" and a two-byte separator: 1 for the terminator, 2, 2 and 2 make 7 bytes.
  size_t total = 1;
  int32_t from = 0;
  for (int32_t i = 0; i <= units.Count(); ++i)
    if (i == units.Count() || units[i] == 10) {
      total += static_cast<size_t>(PlyxStr::EncodeUtf8(units.Data() + from, i - from, nullptr, 0));
      if (i < units.Count()) total += sepLength;
      from = i + 1;
    }
  char* out = static_cast<char*>(MemContext::Alloc(mem_, total));
  if (!out) return nullptr;
  size_t at = 0;
  from = 0;
  for (int32_t i = 0; i <= units.Count(); ++i)
    if (i == units.Count() || units[i] == 10) {
      at += static_cast<size_t>(
          PlyxStr::EncodeUtf8(units.Data() + from, i - from, out + at, static_cast<int32_t>(total - at)));
      if (i < units.Count() && sepLength) {
        std::memcpy(out + at, separator, sepLength);
        at += sepLength;
      }
      from = i + 1;
    }
  out[at] = 0;
  return out;
}

void EditText::SetSelection(int32_t anchor, int32_t caret) {
  const int32_t n = Length();
  anchor_ = anchor < 0 ? 0 : (anchor > n ? n : anchor);
  caret_ = caret < 0 ? 0 : (caret > n ? n : caret);
}

// Right to left: the lines hold the shaped, reordered text; the logical
// text is kept beside them and edits work on it.

void EditText::ShapeText() {
  if (!rtl_) return;
  logical_.Truncate(0);
  // The logical text is saved before a line is changed. If the copy fails, the lines are still
  // logical and shaping_ stays false, which agrees with them.
  for (int32_t i = 0; i < lines_.Count(); ++i)
    if (!logical_.Insert(logical_.Count(), lines_[i]->chars.Data(), lines_[i]->chars.Count())) return;
  for (int32_t i = 0; i < lines_.Count(); ++i) {
    TextLine& l = *lines_[i];
    // Shaping comes before reordering because letters join with their neighbours in logical order.
    // It can shorten the line, hence the cut to the returned count.
    l.chars.Truncate(RtlShaping::ShapeLine(l.chars.Data(), l.chars.Count()));
    RtlShaping::ReorderRuns(l.chars.Data(), l.chars.Count());
    Invalidate(&l);
  }
  shaping_ = true;
}

void EditText::RestoreLogical() {
  if (!shaping_) return;
  // Cleared before the layout, so that Length counts the lines again and no longer logical_.
  shaping_ = false;
  for (int32_t i = 1; i < lines_.Count(); ++i) FreeLine(lines_[i]);
  // The whole logical text goes into the first line, and Relayout breaks it up again.
  lines_.Truncate(1);
  TextLine& first = *lines_[0];
  first.chars.Truncate(0);
  first.chars.Insert(0, logical_.Data(), logical_.Count());
  Invalidate(&first);
  Relayout(0);
}

// Any nonzero mode means on. rtl_ is set before ShapeText, which otherwise returns at once;
// RestoreLogical goes by shaping_ instead.
void EditText::SetRightToLeft(int32_t mode) {
  const int32_t next = mode ? 1 : 0;
  if (next == rtl_) return;
  if (next) {
    rtl_ = 1;
    ShapeText();
  } else {
    RestoreLogical();
    rtl_ = 0;
  }
}

// Variable binding.

void EditText::Attach(DisplayNode* node) {
  node_ = node;
  if (bound_) player_->UnbindTextField(this);
  bound_ = false;
  // Forgetting the last string makes the next refresh set the text even if the variable's value is
  // the same as before.
  PlyxStr::Free(mem_, shownValue_);
  shownValue_ = nullptr;
  if (node && record_.variable && record_.variable[0]) {
    player_->BindTextField(this);
    bound_ = true;
  }
  UpdateTransform();
}

// A null or empty name removes the binding. The copy is made before the old string is freed, so a
// failed allocation leaves the old binding as it was, and name may point at that old string.
bool EditText::BindVariable(const char* name) {
  char* copy = name && *name ? PlyxStr::Duplicate(mem_, name) : nullptr;
  if (name && *name && !copy) return false;
  PlyxStr::Free(mem_, scriptVariable_);
  scriptVariable_ = copy;
  record_.variable = copy;
  // Attach decides by record_.variable whether to bind, so the new name has to be in place; the
  // refresh needs the binding that Attach makes.
  Attach(node_);
  RefreshFromVariable();
  return true;
}

// Splits the variable's path, starting from the sprite that holds the field. It fails while the
// field is unbound or has no parent sprite, and the refresh and write functions then do nothing.
bool EditText::ResolveVariable(SpriteInstance** clip, const char** name) {
  if (!bound_ || !node_ || !node_->parent || !node_->parent->sprite) return false;
  *clip = SplitTargetAndName(player_, node_->parent->sprite, record_.variable, name);
  return *clip != nullptr && *name && (*name)[0];
}

void EditText::RefreshFromVariable() {
  SpriteInstance* clip = nullptr;
  const char* name = nullptr;
  if (!ResolveVariable(&clip, &name)) return;
  PropertySlot* slot = clip->Object()->FindMember(name);
  if (!slot || slot->value.IsUndefined()) {
    // No value yet: the variable takes the field's text.
    if (!slot) WriteVariable();
    return;
  }
  char* text = player_->ValueToString(slot->value);
  if (!text) return;
  if (shownValue_ && std::strcmp(shownValue_, text) == 0) {
    PlyxStr::Free(mem_, text);
    return;
  }
  PlyxStr::Free(mem_, shownValue_);
  // shownValue_ now owns the string that the setters below still read, so they must not free it.
  shownValue_ = text;
  if (flags_ & kHtml) SetHtml(text);
  else SetText(text);
}

// An HTML field writes its markup, others their plain text. The string is kept as shownValue_, so
// a later refresh that finds the same value does not set the text again and reset the selection.
void EditText::WriteVariable() {
  SpriteInstance* clip = nullptr;
  const char* name = nullptr;
  if (!ResolveVariable(&clip, &name)) return;
  char* text = (flags_ & kHtml) ? GetHtml() : TextOf(0, -1);
  if (!text) return;
  clip->Object()->SetMemberString(name, text, true);
  PlyxStr::Free(mem_, shownValue_);
  shownValue_ = text;
}

}  // namespace plyx
