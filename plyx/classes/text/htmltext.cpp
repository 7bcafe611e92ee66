// Html text of a text field: reading the tags into formats and writing the
// formats back as tags.
#include <cstring>
#include <initializer_list>

#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textformat.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"

namespace plyx {
namespace {

// Each enumerator is the index of its name in kHtmlTags, and FindHtmlTag casts nothing: a new tag
// goes into both lists at the same place, before kTagCount, or the names after it select the wrong
// case in SetHtml.
enum HtmlTag : int32_t {
  kTagP, kTagEndP, kTagBr, kTagSbr, kTagA, kTagFont, kTagB, kTagI, kTagU, kTagEndB, kTagEndI, kTagEndA,
  kTagEndU, kTagEndFont, kTagLi, kTagEndLi, kTagTextFormat, kTagEndTextFormat, kTagTab, kTagImg, kTagSpan,
  kTagEndSpan, kTagCount
};
// Closing tags are listed with their slash, so kHtmlTags[tag] + 1 is the name under which the
// opening tag was pushed.
constexpr const char* kHtmlTags[kTagCount] = {"p",  "/p", "br", "sbr", "a",  "font", "b",  "i",
                                              "u",  "/b", "/i", "/a",  "/u", "/font", "li", "/li",
                                              "textformat", "/textformat", "tab", "img", "span", "/span"};

// Gives -1 for a name not listed, which leads SetHtml to its default case, where a style sheet may
// still know the tag.
int32_t FindHtmlTag(const char* name) {
  for (int32_t i = 0; i < kTagCount; ++i)
    if (PlyxStr::CompareNoCase(name, kHtmlTags[i]) == 0) return i;
  return -1;
}

// One entry of the style stack: the formats as they were when it was
// pushed. Names longer than the buffer are cut.
struct StyleEntry {
  char name[32];
  // Both formats are taken before the tag changes anything, so popping the entry undoes the tag as
  // a whole.
  CharFormat format;
  ParaFormat para;
  uint8_t display;  // 0 block, 1 inline, 2 none, 3 no style for the tag
};

// Null means the attribute is absent, while an empty value is still found. Of repeated attributes
// the first in the token's list counts. The result points into the token and is not a copy.
const char* HtmlAttribute(const XmlToken& token, const char* name) {
  for (const XmlAttribute* a = token.attributes; a; a = a->next)
    if (PlyxStr::CompareNoCase(a->name, name) == 0) return a->value;
  return nullptr;
}

// A decimal integer with an optional sign; false when it does not parse.
bool ParseInteger(const char* text, int32_t* out) {
  // An absent attribute can be passed straight from HtmlAttribute. On every failure *out keeps its
  // value, which callers rely on to keep their defaults.
  if (!text) return false;
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int64_t value = 0;
  // Digits stop counting once the value reaches 100000000, so the result has at most nine digits
  // and fits 32 bits: "12345678901" gives 123456789.
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < 100000000) value = value * 10 + (*p - '0');
  // Anything behind the digits rejects the whole text, so "12px" does not parse.
  if (*p) return false;
  *out = static_cast<int32_t>(negative ? -value : value);
  return true;
}

// Replaces the stops by a comma-separated list. Characters other than digits are passed over and
// an empty item counts as 0: "50,,8 0" gives 50, 0 and 80. The numbers are kept unscaled, unlike
// the margins, and GetHtml writes them back the same way.
void ParseTabStops(const char* text, ParaFormat* para) {
  para->tabCount = 0;
  if (!text || !text[0]) return;
  int32_t value = 0;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == 0) {
      // Stops beyond the table's size are dropped. The terminating zero takes this path too, so
      // that the last number is stored before the loop ends.
      if (para->tabCount < ParaFormat::kMaxTabs) para->tabs[para->tabCount++] = value;
      value = 0;
      if (*p == 0) break;
    } else if (*p >= '0' && *p <= '9' && value < 100000000) {
      value = value * 10 + (*p - '0');
    }
  }
}

// Collects html in a growing byte array. A failed insertion sets a mark that is never reset, so
// callers write on without checking and test failed once at the end. The bytes carry no terminator
// until the caller adds one.
class HtmlOut {
 public:
  explicit HtmlOut(MemContext* memory) { bytes.Bind(memory); }
  void Put(const char* text) {
    if (!bytes.Insert(bytes.Count(), text, static_cast<int32_t>(std::strlen(text)))) failed = true;
  }
  void PutNumber(int32_t value) {
    char buffer[16];
    int32_t n = 0;
    // Negated in 64 bits, since -2147483648 has no positive 32-bit counterpart. The digits come
    // out last first and are turned round below: -120 is gathered as "021-".
    uint32_t v = value < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(value)) : static_cast<uint32_t>(value);
    do {
      buffer[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    if (value < 0) buffer[n++] = '-';
    char text[16];
    for (int32_t i = 0; i < n; ++i) text[i] = buffer[n - 1 - i];
    text[n] = 0;
    Put(text);
  }
  void PutAttribute(const char* name, const char* value) {
    Put(" ");
    Put(name);
    Put("=\"");
    Put(value);
    Put("\"");
  }
  PoolArray<char> bytes;
  bool failed = false;
};

// Tells whether a paragraph needs no TEXTFORMAT tag. Alignment and bullet are left out because the
// P and LI tags express them.
bool IsPlain(const ParaFormat& p) {
  return !p.leftMargin && !p.rightMargin && !p.indent && !p.leading && !p.blockIndent && !p.tabCount;
}

// Closes in the reverse of the order in which GetHtml opens them (A, B, I, U), so the tags nest.
// FONT tags are not closed here: they may stay open across a change of format and are counted on
// GetHtml's font stack.
void CloseTags(HtmlOut& out, const CharFormat& f) {
  if (f.style & CharFormat::kUnderline) out.Put("</U>");
  if (f.style & CharFormat::kItalic) out.Put("</I>");
  if (f.style & CharFormat::kBold) out.Put("</B>");
  if (f.url[0]) out.Put("</A>");
}

// Clears its value on leaving the scope, so ApplyStyle can return early at any point. Copying is
// forbidden because two copies would both clear the same value.
struct HtmlValue : ScriptValue {
  HtmlValue() = default;
  HtmlValue(const HtmlValue&) = delete;
  HtmlValue& operator=(const HtmlValue&) = delete;
  ~HtmlValue() { Clear(); }
};

// The comparison minds case: ".JPG" does not contain ".jpg".
bool Contains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

}  // namespace

// Frees the record and its strings but leaves its clip alone. Where the clip must go too,
// UnloadImageClip has to run first, while the record can still name it.
void EditText::FreeImage(TextImage* image) {
  for (char* text : {image->src, image->id, image->url, image->target, image->tag}) PlyxStr::Free(mem_, text);
  PlyxMem::FreeEntry(image);
}

void EditText::FreeImages() {
  for (int32_t i = 0; i < images_.Count(); ++i) FreeImage(images_[i]);
  images_.Free();
}

// Moves the records from images_ to keptImages_, from where ReadImage takes them in order. A
// record that cannot be moved for lack of memory goes at once, together with its clip.
void EditText::KeepImages(int32_t start, int32_t end) {
  keptImages_.Bind(mem_);
  keptImages_.Truncate(0);
  for (int32_t i = 0; i < images_.Count(); ++i) {
    if (keptImages_.Append(images_[i])) continue;
    UnloadImageClip(*images_[i]);
    FreeImage(images_[i]);
  }
  // Truncated without freeing: the records now belong to keptImages_.
  images_.Truncate(0);
  keptNext_ = 0;
  keepStart_ = start;
  keepEnd_ = end;
  keeping_ = true;
}

// Old records no image tag took go with their clips.
void EditText::DropKeptImages() {
  if (!keeping_) return;
  // Starts at keptNext_ because the records before it were handed to ReadImage, which has already
  // freed them.
  for (int32_t i = keptNext_; i < keptImages_.Count(); ++i) {
    UnloadImageClip(*keptImages_[i]);
    FreeImage(keptImages_[i]);
  }
  keptImages_.Free();
  keeping_ = false;
}

TextImage* EditText::ImageOf(const TextChar& c) const {
  if (c.format >= formats_.Count()) return nullptr;
  // Image numbers in formats are 1-based so that 0 can mean no image. A number beyond the table
  // gives null.
  const int32_t n = formats_[c.format].image;
  return n > 0 && n <= images_.Count() ? images_[n - 1] : nullptr;
}

int32_t EditText::ReadImage(const XmlToken& token) {
  const char* src = HtmlAttribute(token, "src");
  if (!src) return 0;
  // The tag as it is written back: every attribute given, in a fixed order.
  HtmlOut tag(mem_);
  // The value's closing quote is left out here. Each further attribute begins by closing the quote
  // of the one before, and the final "> closes the last: src a.png with width 10 becomes <IMG
  // SRC="a.png" WIDTH="10">.
  tag.Put("<IMG SRC=\"");
  tag.Put(src);
  int32_t number = 0;
  // An attribute that is missing or does not parse is neither written back nor stored, so the
  // field keeps its default or the reused record's value.
  auto integer = [&](const char* name, const char* upper, int32_t* field) {
    if (!ParseInteger(HtmlAttribute(token, name), &number)) return;
    tag.Put("\" ");
    tag.Put(upper);
    tag.Put("=\"");
    tag.PutNumber(number);
    if (field) *field = number;
  };
  auto text = [&](const char* name, const char* upper) {
    const char* value = HtmlAttribute(token, name);
    if (!value) return value;
    tag.Put("\" ");
    tag.Put(upper);
    tag.Put("=\"");
    tag.Put(value);
    return value;
  };
  // Outside the changed range the next old record is reused: its clip and
  // the sizes and names it has stay unless the tag gives them.
  TextImage* reused = keeping_ && (caret_ < keepStart_ || caret_ >= keepEnd_) && keptNext_ < keptImages_.Count()
                          ? keptImages_[keptNext_++]
                          : nullptr;
  // Zeroed so that the strings not reached below are null when the failure path frees them.
  TextImage image{};
  image.hspace = image.vspace = 8;
  if (reused) {
    image.width = reused->width;
    image.height = reused->height;
    image.hspace = reused->hspace;
    image.vspace = reused->vspace;
    // Carries over that the clip was already made or tried. The file bit is worked out again below
    // from the tag's src.
    image.flags = reused->flags & TextImage::kClipMade;
  }
  int32_t embed = 0;
  integer("embed", "EMBED", &embed);
  integer("width", "WIDTH", &image.width);
  integer("height", "HEIGHT", &image.height);
  text("alt", "ALT");
  const char* id = text("id", "ID");
  if (const char* align = HtmlAttribute(token, "align")) {
    static constexpr struct {
      const char* name;
      uint8_t code;
    } kAligns[] = {{"right", TextImage::kAlignRight},
                   {"top", TextImage::kAlignTop},
                   {"bottom", TextImage::kAlignBottom},
                   {"middle", TextImage::kAlignMiddle}};
    // An align value outside the table, including one in capitals, leaves the image at kAlignLeft
    // and is written back as left.
    const char* written = "left";
    for (const auto& a : kAligns)
      if (std::strcmp(align, a.name) == 0) {
        written = a.name;
        image.align = a.code;
      }
    tag.Put("\" ALIGN=\"");
    tag.Put(written);
  }
  integer("vspace", "VSPACE", &image.vspace);
  integer("hspace", "HSPACE", &image.hspace);
  tag.Put("\">");
  image.inlineImage = embed != 0;
  // The image's character is inserted after this call, so it will stand at the present caret.
  image.position = caret_;
  if (Contains(src, ".jpg") || Contains(src, ".swf") || Contains(src, ".png") || Contains(src, ".gif"))
    image.flags |= TextImage::kFile;
  // The old record's src and id win over the tag's. The clip is looked up by the image's id, so
  // keeping the id keeps the clip attached to the new record.
  image.src = reused && reused->src ? PlyxStr::Duplicate(mem_, reused->src) : PlyxStr::Duplicate(mem_, src);
  const char* name = reused && reused->id ? reused->id : id;
  image.id = name ? PlyxStr::Duplicate(mem_, name) : nullptr;
  // The link is the one of the A tag around the image, which has already set the format for new
  // text.
  if (newFormat_.url[0]) {
    image.url = PlyxStr::Duplicate(mem_, newFormat_.url);
    image.target = PlyxStr::Duplicate(mem_, newFormat_.target);
  }
  if (!tag.bytes.Append('\0')) tag.failed = true;
  image.tag = tag.failed ? nullptr : PlyxStr::Duplicate(mem_, tag.bytes.Data());
  // The record is built on the stack and copied into its block only after everything was allocated
  // and appended, so a failure is undone in one place.
  void* block = MemContext::Alloc(mem_, sizeof(TextImage));
  const bool ok =
      block && image.src && image.tag && (!name || image.id) && (!newFormat_.url[0] || (image.url && image.target));
  // The append runs last and only when the strings are complete, so images_ never holds a
  // half-made record.
  if (!ok || !images_.Append(static_cast<TextImage*>(block))) {
    for (char* t : {image.src, image.id, image.url, image.target, image.tag}) PlyxStr::Free(mem_, t);
    PlyxMem::FreeEntry(block);
    if (reused) {
      // The record is gone: so is its clip.
      UnloadImageClip(*reused);
      FreeImage(reused);
    }
    return 0;
  }
  *static_cast<TextImage*>(block) = image;
  // Only the old record goes; its clip lives on under the new one. This must follow the copying of
  // its src and id above.
  if (reused) FreeImage(reused);
  // The new record is the last one, so the count is its 1-based number.
  return images_.Count();
}

// Looks the name up in the sheet's _styles object, a class with a dot in front: "title" is sought
// as ".title". The entry's settings are laid over the current new-text formats, so later calls
// override earlier ones. Without an entry the formats and *display stay untouched.
bool EditText::ApplyStyle(const char* name, bool asTag, int32_t* display) {
  ScriptObject* sheet = styleSheet_.GetObject();
  if (!sheet || sheet->ClassKind() != kClassStyleSheet || !name) return false;
  HtmlValue styles, entry;
  if (!player_->GetMemberByName(sheet, "_styles", &styles) || !styles.GetObject()) return false;
  char* key = PlyxStr::Concat(mem_, asTag ? "" : ".", name);
  if (!key) return false;
  const bool found = player_->GetMemberByName(styles.GetObject(), key, &entry);
  PlyxStr::Free(mem_, key);
  const TextFormatRecord* record = found ? TextFormatOf(entry.GetObject()) : nullptr;
  if (!record) return false;
  record->ApplyTo(&newFormat_);
  record->ApplyTo(&newPara_);
  *display = record->display;
  return true;
}

void EditText::SetStyleSheet(const ScriptValue& value) {
  styleSheet_.Assign(mem_, value);
  // Taking the sheet away drops only the kept source. The text stays as it was last read.
  if (!HasStyleSheet()) {
    PlyxStr::Free(mem_, htmlSource_);
    htmlSource_ = nullptr;
    return;
  }
  // The kept source is read again (it is taken, and kept anew by the
  // reading), else the html of the text as it is.
  char* source = htmlSource_;
  // Detached before the reading because SetHtml frees htmlSource_ when it keeps its own copy; the
  // string being read would otherwise vanish under the scanner.
  htmlSource_ = nullptr;
  if (!source) source = GetHtml();
  // The images and their clips stay.
  if (source) SetHtml(source, true, true);
  PlyxStr::Free(mem_, source);
}

char* EditText::HtmlText() {
  if (HasStyleSheet() && htmlSource_) return PlyxStr::Duplicate(mem_, htmlSource_);
  if (flags_ & kHtml) return GetHtml();
  return TextOf(0, -1, "\r");
}

// Empties the text but keeps the format tables and one line, so lines_[0] exists for the next
// insertion. The caret is lost here, which is why SetHtml saves it first.
void EditText::Clear() {
  RestoreLogical();
  for (int32_t i = 1; i < lines_.Count(); ++i) FreeLine(lines_[i]);
  lines_.Truncate(1);
  lines_[0]->chars.Truncate(0);
  Invalidate(lines_[0]);
  caret_ = anchor_ = 0;
}

// Inserts a character that a tag stands for, in the current new-text format. It goes in as typed,
// so the field's typing rules decide on it, whereas SetHtml inserts text tokens untyped.
bool EditText::InsertTagChar(uint16_t code) {
  const char16_t unit = code;
  return InsertAtCaret(&unit, 1, FindCharFormat(newFormat_), true);
}

bool EditText::SetHtml(const char* html, bool force, bool keepImages, int32_t keepStart, int32_t keepEnd) {
  if (!html) html = "";
  // Skipping equal html spares the layout and keeps the images' clips from being removed and made
  // again.
  if (!force) {
    char* now = HtmlText();
    const bool same = now && std::strcmp(now, html) == 0;
    PlyxStr::Free(mem_, now);
    if (same) return true;
  }
  if (HasStyleSheet()) {
    if (char* copy = PlyxStr::Duplicate(mem_, html)) {
      PlyxStr::Free(mem_, htmlSource_);
      htmlSource_ = copy;
    }
  }
  const int32_t anchor = anchor_, caret = caret_;
  Clear();
  if (keepImages) {
    KeepImages(keepStart, keepEnd);
  } else {
    // The clips go before the records, which are needed to find them.
    UnloadImageClips();
    FreeImages();
  }
  UpdateTransform();
  PoolArray<StyleEntry> stack;
  stack.Bind(mem_);
  // base is the format for the line end that closes a paragraph. A closing font or span tag stores
  // its format there before restoring the outer one: in <p><font size="20">x</font></p> the line
  // end also gets size 20.
  CharFormat base = newFormat_;
  // styleApplied says that the sheet changed the formats since the last paragraph or list item
  // began; paraOpen says that a paragraph still owes its line end.
  bool styleApplied = false, paraOpen = false;
  const bool multiline = flags_ & kMultiline;
  // Whatever opens inside hidden text stays hidden.
  auto push = [&](const char* name, uint8_t display) {
    StyleEntry e;
    CopyBounded(e.name, sizeof(e.name), name);
    e.format = newFormat_;
    e.para = newPara_;
    // The nameless entries, the bottom one and the one closeParagraph uses, do not inherit the
    // hiding.
    e.display = stack.Count() > 0 && stack[stack.Count() - 1].display == 2 && name[0] ? 2 : display;
    return stack.Append(e);
  };
  auto pop = [&]() {
    // The bottom entry is never popped here. It holds the formats from before the reading, which
    // are put back at the end.
    if (stack.Count() <= 1) return;
    newFormat_ = stack[stack.Count() - 1].format;
    newPara_ = stack[stack.Count() - 1].para;
    stack.Truncate(stack.Count() - 1);
  };
  auto topIs = [&](const char* name) {
    return stack.Count() > 0 && PlyxStr::CompareNoCase(stack[stack.Count() - 1].name, name) == 0;
  };
  auto hidden = [&]() { return stack.Count() > 0 && stack[stack.Count() - 1].display == 2; };
  // A sheet's entry for the top tag gives it the entry's display.
  auto style = [&](const char* name, bool asTag) {
    int32_t display = 0;
    if (!name || !ApplyStyle(name, asTag, &display)) return false;
    // This changes the top entry, so a tag must be pushed before its style is applied, or its
    // parent's display would change.
    stack[stack.Count() - 1].display = static_cast<uint8_t>(display);
    return true;
  };
  auto lineEnd = [&]() {
    if (multiline && !hidden()) InsertTagChar(10);
  };
  // A closing paragraph ends its line: in multiline fields for a p tag, in
  // every field (by the typing rules) for a styled tag.
  auto closeParagraph = [&](bool everyField) {
    if (styleApplied) {
      // Where a sheet styled the paragraph, its line end takes the styled format rather than one
      // left by an inner tag.
      base = newFormat_;
      styleApplied = false;
    }
    if (paraOpen) {
      newFormat_ = base;
      push("", 3);
      if (everyField || multiline) InsertTagChar(10);
      pop();
      paraOpen = false;
    }
  };
  // The bottom entry, saving the formats for new text.
  push("", 3);
  XmlScanner scanner;
  scanner.Begin(mem_, html, static_cast<int32_t>(std::strlen(html)), condenseWhite_, condenseWhite_);
  XmlToken token;
  // The loop ends at the end of the text as well as at an error, and what was inserted so far
  // stays.
  while (scanner.Next(&token) == 0) {
    if (token.kind == XmlToken::kText || token.kind == XmlToken::kCData) {
      if (hidden()) continue;
      char16_t* units = PlyxStr::Utf8ToWide(mem_, token.text);
      if (units) InsertAtCaret(units, PlyxStr::WideLength(units), FindCharFormat(newFormat_), false);
      PlyxStr::Free(mem_, units);
      continue;
    }
    if (token.kind != XmlToken::kTag) continue;
    const int32_t tag = FindHtmlTag(token.text);
    int32_t number = 0;
    switch (tag) {
      case kTagP: {
        push("p", 3);
        styleApplied = false;
        // The body entry is consulted only when the sheet has none for p. The class comes after
        // both and so overrides them, and the align attribute overrides all three.
        if (style("p", true) || style("body", true)) styleApplied = true;
        if (style(HtmlAttribute(token, "class"), false)) styleApplied = true;
        const char* align = HtmlAttribute(token, "align");
        if (align) {
          newPara_.align = PlyxStr::CompareNoCase(align, "right") == 0    ? 1
                           : PlyxStr::CompareNoCase(align, "center") == 0 ? 2
                                                                          : 0;
        }
        paraOpen = true;
        break;
      }
      case kTagEndP:
        // Before the pop, while the paragraph's formats are still in force for the line end.
        closeParagraph(false);
        if (topIs("p")) pop();
        break;
      case kTagBr:
        lineEnd();
        break;
      case kTagSbr:
        if (!hidden()) InsertTagChar(13);
        break;
      case kTagA: {
        // A class replaces the A:link entry, while the a entry applies in either case. The href
        // and target follow the styles, so the tag's own link wins.
        push("a", 3);
        style("a", true);
        if (const char* cls = HtmlAttribute(token, "class"))
          style(cls, false);
        else
          style("A:link", true);
        if (const char* href = HtmlAttribute(token, "href")) newFormat_.SetUrl(href);
        if (const char* target = HtmlAttribute(token, "target")) newFormat_.SetTarget(target);
        break;
      }
      case kTagFont: {
        push("font", 3);
        if (const char* face = HtmlAttribute(token, "face")) newFormat_.SetFace(face);
        const char* color = HtmlAttribute(token, "color");
        if (color && color[0] == '#' && color[1]) {
          uint32_t rgb = 0;
          bool hex = true;
          for (const char* p = color + 1; *p; ++p) {
            const int32_t v = PlyxStr::HexDigitValue(*p);
            if (v < 0) hex = false;
            else rgb = (rgb << 4) | static_cast<uint32_t>(v);
          }
          // One character that is no hex digit discards the colour. Red moves to the low byte and
          // alpha is full: #FF8000 becomes 0xFF0080FF. Of more than six digits the last six count.
          if (hex)
            newFormat_.color = 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        }
        if (ParseInteger(HtmlAttribute(token, "letterSpacing"), &number)) {
          letterSpacing_ = number;
          newFormat_.letterSpacing = number * 20;
          newFormat_.ForgetMetrics();
        }
        const char* size = HtmlAttribute(token, "size");
        if (ParseInteger(size, &number)) {
          // A sign makes the size relative to the current one: at 240 twips "+2" gives 280, as
          // does a plain "14". The result is held between 20 and 2540 twips and stored negative,
          // which GetHtml reverses when writing.
          int32_t twips = number * 20;
          if (size[0] == '+' || size[0] == '-') twips += newFormat_.SizeTwips();
          twips = twips < 20 ? 20 : (twips > 2540 ? 2540 : twips);
          newFormat_.SetSize(-twips);
        }
        break;
      }
      case kTagB:
      case kTagI:
      case kTagU:
        // Pushed by the table's name so that the closing tag finds it.
        push(kHtmlTags[tag], 3);
        newFormat_.style |= tag == kTagB ? CharFormat::kBold : tag == kTagI ? CharFormat::kItalic : CharFormat::kUnderline;
        break;
      case kTagEndB:
      case kTagEndI:
      case kTagEndA:
      case kTagEndU:
      case kTagEndTextFormat:
        // A closing tag counts only when its opening tag is on top: in <b><i>x</b> the </b> is
        // ignored, because i is still open.
        if (topIs(kHtmlTags[tag] + 1)) pop();
        break;
      case kTagEndFont:
      case kTagEndSpan:
        // Stored before the pop, which would restore the outer format.
        base = newFormat_;
        if (topIs(kHtmlTags[tag] + 1)) pop();
        break;
      case kTagLi: {
        const int32_t n = Length();
        // An item starts on a new line, so text before it that does not end in a line end gets
        // one. An empty field needs none.
        if (n > 0) {
          int32_t line = 0, column = 0;
          Locate(n - 1, &line, &column);
          if (!IsLineEnd(lines_[line]->chars[column].code)) lineEnd();
        }
        push("li", 3);
        styleApplied = false;
        if (style("li", true)) styleApplied = true;
        if (style(HtmlAttribute(token, "class"), false)) styleApplied = true;
        // Set after the styles, so the sheet cannot take the bullet away.
        newPara_.bullet = 1;
        break;
      }
      case kTagEndLi:
        if (styleApplied) {
          base = newFormat_;
          styleApplied = false;
        }
        if (topIs("li")) {
          // The line end goes in before the pop and thus still belongs to the bulleted paragraph.
          lineEnd();
          pop();
        }
        break;
      case kTagTextFormat: {
        push("textformat", 3);
        struct {
          const char* name;
          int32_t* field;
        } fields[] = {{"leftmargin", &newPara_.leftMargin}, {"rightmargin", &newPara_.rightMargin},
                      {"indent", &newPara_.indent},         {"blockindent", &newPara_.blockIndent},
                      {"leading", &newPara_.leading}};
        for (auto& f : fields)
          if (ParseInteger(HtmlAttribute(token, f.name), &number)) *f.field = number * 20;
        if (const char* stops = HtmlAttribute(token, "tabstops")) ParseTabStops(stops, &newPara_);
        break;
      }
      case kTagTab:
        if (!hidden()) InsertTagChar(9);
        break;
      case kTagImg: {
        const int32_t image = ReadImage(token);
        if (!image) break;
        // The entry confines the image number to the one character inserted below; text after the
        // image has the former format again.
        push("img", 3);
        newFormat_.image = image;
        if (!hidden()) {
          const bool inlineImage = images_[image - 1]->inlineImage;
          const char16_t unit = inlineImage ? u'@' : u' ';
          // Only an inserted character may be marked, and it is the one just before the caret. The
          // mark makes GetHtml leave out the @, and the line's measurements are dropped because
          // they were not made for an image.
          if (InsertAtCaret(&unit, 1, FindCharFormat(newFormat_), false) && inlineImage) {
            int32_t line = 0, column = 0;
            Locate(caret_ - 1, &line, &column);
            lines_[line]->chars[column].image = 1;
            Invalidate(lines_[line]);
          }
        }
        pop();
        break;
      }
      case kTagSpan:
        push("span", 3);
        style(HtmlAttribute(token, "class"), false);
        break;
      default:
        // The closing tag of a tag known only to the sheet. An inline style behaves like a closing
        // span; a block or hidden one ends its paragraph in any field; an entry without a style is
        // merely popped.
        if (token.text[0] == '/' && topIs(token.text + 1)) {
          const uint8_t display = stack[stack.Count() - 1].display;
          if (display == 1) {
            base = newFormat_;
          } else if (display == 0 || display == 2) {
            closeParagraph(true);
          }
          pop();
        } else {
          // Pushed even when the sheet has no entry, so that its closing tag finds a match.
          push(token.text, 3);
          if (style(token.text, true)) styleApplied = paraOpen = true;
        }
        break;
    }
  }
  scanner.Clear(&token);
  while (stack.Count() > 1) pop();
  // The stack can be empty here when the first push found no memory.
  if (stack.Count() == 1) {
    newFormat_ = stack[0].format;
    newPara_ = stack[0].para;
  }
  DropKeptImages();
  // The order matters: the bounds are fitted to the laid-out lines, selection and scroll are set
  // against the new text, and the clips are placed last, at their images' final positions.
  Relayout(0);
  ApplyAutoSize();
  SetSelection(anchor, caret);
  SetScroll(scroll_);
  PlaceImages();
  return true;
}

char* EditText::GetHtml() {
  HtmlOut out(mem_);
  // The formats whose FONT tags are open, outermost first.
  int32_t fontStack[256];
  int32_t fonts = 0;
  int32_t current = -1;
  bool inParagraph = false, textFormatOpen = false, bullet = false;
  auto writeOpen = [&](int32_t index) {
    const CharFormat& f = formats_[index];
    const CharFormat* prev = current >= 0 ? &formats_[current] : nullptr;
    // Only what differs from the format before is written. With none before, at the start of a
    // paragraph, face, size and colour are all given.
    const bool face = !prev || PlyxStr::CompareNoCase(prev->face, f.face) != 0;
    const bool size = !prev || prev->size != f.size;
    const bool color = !prev || prev->color != f.color;
    if (face || size || color) {
      int32_t at = -1;
      for (int32_t i = 0; i < fonts; ++i)
        if (fontStack[i] == index) at = i;
      if (at >= 0) {
        // Going back to a format whose FONT is still open closes those inside it instead of
        // opening another: for formats A, B, A the second A costs just one </FONT>.
        for (; fonts > at + 1; --fonts) out.Put("</FONT>");
      } else {
        if (fonts < 256) fontStack[fonts++] = index;
        out.Put("<FONT");
        if (face) out.PutAttribute("FACE", f.face);
        if (size) {
          out.Put(" SIZE=\"");
          out.PutNumber(-f.size / 20);
          out.Put("\"");
        }
        if (color) {
          char hex[8] = {'#'};
          const uint32_t c = f.color;
          // The stored colour has red in its low byte, so 0xFF0080FF is written as #FF8000.
          const uint8_t rgb[3] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16)};
          for (int32_t i = 0; i < 3; ++i) {
            hex[1 + 2 * i] = "0123456789ABCDEF"[rgb[i] >> 4];
            hex[2 + 2 * i] = "0123456789ABCDEF"[rgb[i] & 15];
          }
          hex[7] = 0;
          out.PutAttribute("COLOR", hex);
        }
        out.Put(">");
      }
    }
    if (f.url[0]) {
      out.Put("<A HREF=\"");
      out.Put(f.url);
      out.Put("\" TARGET=\"");
      out.Put(f.target);
      out.Put("\">");
    }
    if (f.style & CharFormat::kBold) out.Put("<B>");
    if (f.style & CharFormat::kItalic) out.Put("<I>");
    if (f.style & CharFormat::kUnderline) out.Put("<U>");
  };
  // Remembered up front, because the text must be shaped again after writing. Nothing between here
  // and that call may return early.
  const bool swapped = shaping_;
  if (swapped) RestoreLogical();
  for (int32_t line = 0; line < lines_.Count(); ++line) {
    const TextLine& l = *lines_[line];
    for (int32_t j = 0; j < l.chars.Count(); ++j) {
      const TextChar& c = l.chars[j];
      if (c.format >= formats_.Count()) continue;
      // Opened at the first character and closed at a line end character, so a paragraph wrapped
      // over several lines gets one pair of tags.
      if (!inParagraph) {
        const ParaFormat& para = c.para < paras_.Count() ? paras_[c.para] : newPara_;
        // TEXTFORMAT is closed late, when the next paragraph starts or the text ends, which puts
        // the </TEXTFORMAT> behind the </P> or </LI>.
        if (textFormatOpen) out.Put("</TEXTFORMAT>");
        textFormatOpen = false;
        if (!IsPlain(para)) {
          out.Put("<TEXTFORMAT");
          const struct {
            const char* name;
            int32_t value;
          } values[] = {{"LEFTMARGIN", para.leftMargin}, {"RIGHTMARGIN", para.rightMargin}, {"INDENT", para.indent},
                        {"LEADING", para.leading},       {"BLOCKINDENT", para.blockIndent}};
          for (const auto& v : values)
            if (v.value) {
              out.Put(" ");
              out.Put(v.name);
              out.Put("=\"");
              out.PutNumber(v.value / 20);
              out.Put("\"");
            }
          if (para.tabCount) {
            out.Put(" TABSTOPS=\"");
            for (int32_t t = 0; t < para.tabCount; ++t) {
              if (t) out.Put(",");
              out.PutNumber(para.tabs[t]);
            }
            out.Put("\"");
          }
          out.Put(">");
          textFormatOpen = true;
        }
        bullet = para.bullet != 0;
        if (bullet) {
          out.Put("<LI>");
        } else if (line + 1 < lines_.Count()) {
          // A paragraph beginning on the last line gets no P tag, so a single line is written
          // without one.
          out.Put("<P ALIGN=\"");
          out.Put(para.align == 0 ? "LEFT" : para.align == 1 ? "RIGHT" : para.align == 2 ? "CENTER" : "");
          out.Put("\">");
        }
        inParagraph = true;
      }
      if (c.format != current) {
        if (current >= 0) CloseTags(out, formats_[current]);
        writeOpen(c.format);
        current = c.format;
      }
      if (const TextImage* image = ImageOf(c)) out.Put(image->tag);
      if (IsLineEnd(c.code)) {
        // The line end closes everything and is expressed by the closing tag alone. Resetting
        // current makes the next paragraph state its font in full.
        CloseTags(out, formats_[current]);
        for (; fonts > 0; --fonts) out.Put("</FONT>");
        out.Put(bullet ? "</LI>" : "</P>");
        inParagraph = false;
        current = -1;
        continue;
      }
      // The image's tag was written above and stands for this placeholder.
      if (c.image) continue;
      char bytes[8] = {};
      switch (c.code) {
        case '&': out.Put("&amp;"); continue;
        case '"': out.Put("&quot;"); continue;
        case '\'': out.Put("&apos;"); continue;
        case '<': out.Put("&lt;"); continue;
        case '>': out.Put("&gt;"); continue;
        default: break;
      }
      char16_t units[2] = {c.code, 0};
      int32_t count = 1;
      // A surrogate pair is encoded as one character and the second half skipped: D83D DE00
      // becomes the four bytes F0 9F 98 80.
      if (c.code >= 0xD800 && c.code < 0xDC00 && j + 1 < l.chars.Count() && l.chars[j + 1].code >= 0xDC00 &&
          l.chars[j + 1].code < 0xE000) {
        units[1] = l.chars[++j].code;
        count = 2;
      }
      PlyxStr::EncodeUtf8(units, count, bytes, sizeof(bytes) - 1);
      out.Put(bytes);
    }
  }
  if (current >= 0) CloseTags(out, formats_[current]);
  for (; fonts > 0; --fonts) out.Put("</FONT>");
  if (textFormatOpen) out.Put("</TEXTFORMAT>");
  if (swapped) ShapeText();
  // Null rather than cut-off html, tested only after the shaping is back.
  if (out.failed) return nullptr;
  char* result = static_cast<char*>(MemContext::Alloc(mem_, static_cast<size_t>(out.bytes.Count()) + 1));
  if (!result) return nullptr;
  if (out.bytes.Count()) std::memcpy(result, out.bytes.Data(), static_cast<size_t>(out.bytes.Count()));
  result[out.bytes.Count()] = 0;
  return result;
}

}  // namespace plyx
