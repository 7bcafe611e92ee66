#pragma once
// The model of a text field: its text as lines of characters, each
// character carrying indices into the field's tables of character and
// paragraph formats; editing at the caret, selection and scrolling; the
// layout of the lines (metrics, segments, tabs, indents, bullets,
// alignment and word wrapping) measured through the field's TextRenderer.
#include <cstdint>

#include "plyx/classes/text/charformat.h"
#include "plyx/classes/text/poolarray.h"
#include "plyx/classes/text/textchar.h"
#include "plyx/classes/text/textrecords.h"
#include "plyx/classes/text/textrenderer.h"
#include "plyx/core/render/fixedmath.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
struct CharacterDef;
struct XmlToken;
struct TextFormatRecord;
class SpriteInstance;
struct DisplayNode;

// A measured piece of a line: a run of one format, a tab or an image.
struct TextSegment {
  int32_t count;
  int32_t width;
  int32_t trailing;  // the blanks behind the last segment of a line
};

struct TextLine {
  PoolArray<TextChar> chars;
  PoolArray<TextSegment> segments;
  int32_t imageLeft, imageRight;  // room left for floating images (twips)
  int16_t ascent, descent, leading, height;
  bool metricsValid;
  bool segmentsValid;

  bool EndsWithLineEnd() const {
    const int32_t n = chars.Count();
    return n > 0 && (chars[n - 1].code == 10 || chars[n - 1].code == 13);
  }
};

// An image of html text. Its character stands in the text: an inline
// image's is an image placeholder as wide as the image and its margins, a
// floating image's is a space beside which the following lines of its
// paragraph leave room.
struct TextImage {
  static constexpr uint8_t kAlignLeft = 0;
  static constexpr uint8_t kAlignRight = 1;
  static constexpr uint8_t kAlignMiddle = 2;
  static constexpr uint8_t kAlignTop = 4;
  static constexpr uint8_t kAlignBottom = 8;
  static constexpr uint8_t kFile = 0x4;  // src names an image or movie file
  static constexpr uint8_t kClipMade = 0x8;  // its clip was made (or could not be)
  static constexpr uint8_t kLoaded = 0x10;   // its file arrived in the clip
  static constexpr uint8_t kInText = 0x20;   // its character is in the laid-out text
  // Lengths of tags are bounded so that a few boxes still add up in 32 bits.
  static constexpr int64_t kMaxBoxTwips = 1073741 * 20;

  char* src;
  char* id;
  char* url;  // the link around the image
  char* target;
  char* tag;  // the IMG tag written back as html
  int32_t position;
  int32_t y;  // the top of its box from the text's top (twips of the layout)
  int32_t width, height;  // pixels; 0: the size of what src shows
  int32_t hspace, vspace;  // pixels
  uint8_t align;
  uint8_t flags;
  bool inlineImage;

  // The room the image takes with its margins on each side, in twips.
  int32_t BoxWidth() const { return BoxTwips(width, hspace); }
  int32_t BoxHeight() const { return BoxTwips(height, vspace); }
  static int32_t BoxTwips(int32_t pixels, int32_t space) {
    const int64_t t = (int64_t{pixels} + 2 * int64_t{space}) * 20;
    return static_cast<int32_t>(t > kMaxBoxTwips ? kMaxBoxTwips : (t < -kMaxBoxTwips ? -kMaxBoxTwips : t));
  }
};

class EditText {
 public:
  // The flag word; the low 16 bits are the definition's.
  static constexpr uint32_t kHasFont = 0x1;
  static constexpr uint32_t kHasMaxLength = 0x2;
  static constexpr uint32_t kHasColor = 0x4;
  static constexpr uint32_t kReadOnly = 0x8;
  static constexpr uint32_t kPassword = 0x10;
  static constexpr uint32_t kMultiline = 0x20;
  static constexpr uint32_t kWordWrap = 0x40;
  static constexpr uint32_t kHasText = 0x80;
  static constexpr uint32_t kEmbedFonts = 0x100;
  static constexpr uint32_t kHtml = 0x200;
  static constexpr uint32_t kWasStatic = 0x400;
  static constexpr uint32_t kBorder = 0x800;
  static constexpr uint32_t kNoSelect = 0x1000;
  static constexpr uint32_t kHasLayout = 0x2000;
  static constexpr uint32_t kAutoSize = 0x4000;
  static constexpr uint32_t kBackground = 0x8000;
  static constexpr int32_t kMaxCharFormats = 65536;
  static constexpr int32_t kMaxParaFormats = 256;
  static constexpr int32_t kAreaInset = 40;
  static constexpr int32_t kBulletIndent = 720;

  // A field of a DefineEditText character of root's dictionary, or, with
  // a null definition, a field made by script with the given bounds (in
  // twips). Null when out of memory.
  static EditText* Create(PlayerCore* player, SpriteInstance* root, const CharacterDef* def, const FixedRect* bounds);
  static void Destroy(EditText* field);

  // The display node showing the field; binds the field to its variable.
  void Attach(DisplayNode* node);
  DisplayNode* Node() const { return node_; }
  // Shows the bound variable's value when it changed; a variable that
  // does not exist yet takes the field's text. Nothing without a binding.
  void RefreshFromVariable();
  // Writes the field's htmlText value into its bound variable (nothing
  // without a binding).
  void WriteVariable();
  // Binds the field to the named variable (empty: unbound) and shows its
  // value; false when out of memory (the binding is then unchanged).
  bool BindVariable(const char* name);
  EditText* NextBound() const { return nextBound_; }
  void SetNextBound(EditText* next) { nextBound_ = next; }

  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t bits, bool on);
  const EditTextRecord& Record() const { return record_; }

  // Formats.
  CharFormat& NewTextFormat() { return newFormat_; }
  TextRenderer& Renderer() { return renderer_; }
  ParaFormat& NewParaFormat() { return newPara_; }
  int32_t FindCharFormat(const CharFormat& format);
  int32_t FindParaFormat(const ParaFormat& format);
  int32_t CharFormatCount() const { return formats_.Count(); }
  int32_t ParaFormatCount() const { return paras_.Count(); }
  const CharFormat& CharFormatAt(int32_t i) const { return formats_[i]; }
  const ParaFormat& ParaFormatAt(int32_t i) const { return paras_[i]; }
  // Sets the format for new text from the definition.
  void DefaultFormat();
  int32_t FontLanguage() const;

  // Text. Insertion goes through the filter of device fonts, embedded
  // fonts and single-line fields (typed: the typing rules apply); false
  // when nothing could be inserted (no room, maxChars, a full format
  // table).
  bool InsertAtCaret(const char16_t* units, int32_t count, int32_t charFormat, bool typed);
  // Replaces the selection by UTF-8 text in the formats at the caret.
  bool ReplaceSelection(const char* text, bool caretFormat);
  // Replaces all the text (line ends 13 become 10); a field with a style
  // sheet reads it as html.
  bool SetText(const char* text);
  // Replaces all the text by the reading of an HTML text: the formats its
  // tags give; a malformed tag ends the reading, keeping what was read.
  // Unless forced, a text equal to what HtmlText answers changes nothing.
  // With keepImages the image records (and their clips) are reused in
  // order by the image tags read outside [keepStart, keepEnd); the rest
  // go with their clips.
  bool SetHtml(const char* html, bool force = false, bool keepImages = false, int32_t keepStart = 0,
               int32_t keepEnd = 0);
  // What scripts read as htmlText: the html last given while a style sheet
  // is attached, the html of the text in an html field, else the text. A
  // new string (PlyxStr::Free), null when out of memory.
  char* HtmlText();
  // The HTML of the whole text; a new string (PlyxStr::Free), null when out
  // of memory.
  char* GetHtml();
  void DeleteRange(int32_t begin, int32_t end);
  // The text of [begin, end) (end -1: to the end) as UTF-8, line feeds
  // written as separator; the caller frees it with PlyxStr::Free. Null
  // when out of memory.
  char* TextOf(int32_t begin, int32_t end, const char* separator = "\n") const;
  int32_t Length() const;
  void SetSelection(int32_t anchor, int32_t caret);
  int32_t Caret() const { return caret_; }
  int32_t Anchor() const { return anchor_; }
  void SetMaxChars(int32_t n) { maxChars_ = n; }
  int32_t MaxChars() const { return maxChars_; }
  // Border and background colours: r, g, b, a from the low byte.
  uint32_t BorderColor() const { return borderColor_; }
  uint32_t BackgroundColor() const { return backgroundColor_; }
  void SetBorderColor(uint32_t rgba) { borderColor_ = rgba; }
  void SetBackgroundColor(uint32_t rgba) { backgroundColor_ = rgba; }
  // The pointer wheel scrolls only fields that allow it (new fields do).
  bool WheelEnabled() const { return wheelEnabled_; }
  void SetWheelEnabled(bool on) { wheelEnabled_ = on; }
  // Gives the characters of [begin, end) copies of their formats with the
  // given changes applied (equal results share one table entry) and lays
  // the text out again. False when a format table is full.
  bool ApplyFormats(int32_t begin, int32_t end, const TextFormatRecord& format);
  // The formats typed text takes.
  void FormatsAtCaret(bool useCaret, int32_t* charFormat, int32_t* paraFormat);

  // Style sheets: the attached value (an object of the style-sheet class
  // applies; anything else is kept but applies nothing). Attaching reads
  // the text again as html, so that the sheet applies.
  void SetStyleSheet(const ScriptValue& value);
  const ScriptValue& StyleSheet() const { return styleSheet_; }
  bool HasStyleSheet() const { return styleSheet_.GetObject() != nullptr; }
  // Applies the sheet's entry for a tag (asTag) or a class (".name") to
  // the formats for new text; display gets the entry's display. False when
  // there is no such entry.
  bool ApplyStyle(const char* name, bool asTag, int32_t* display);
  // Runs of white space in html text read as one space.
  void SetCondenseWhite(bool on) { condenseWhite_ = on; }
  bool CondenseWhite() const { return condenseWhite_; }

  // The images of the html text, in document order.
  int32_t ImageCount() const { return images_.Count(); }
  const TextImage& Image(int32_t i) const { return *images_[i]; }
  // The clip of an image: the child of the field's node named by the
  // image's id; null until made, or once it has gone.
  DisplayNode* ImageClip(const TextImage& image) const;
  // Makes the clips of images named by a linkage name (attached from the
  // field's movie, sized by the tag or sizing it) and places every clip
  // at its image; a clip shows only while its image is in view.
  void PlaceImages();
  // A movie loaded into one of the field's image clips read its header:
  // the file image named by the clip's name takes its natural size in
  // pixels (unless the tag gave both, which then scale the clip), the
  // clip gets bounds of that size and the text is laid out again. False
  // when no file image names the clip.
  bool ImageLoaded(DisplayNode* clip, int32_t naturalWidth, int32_t naturalHeight);

  // Lines and layout.
  int32_t LineCount() const { return lines_.Count(); }
  const TextLine& Line(int32_t i) const { return *lines_[i]; }
  void Relayout(int32_t fromLine);
  void SetTextArea(const FixedRect& bounds);
  const FixedRect& TextArea() const { return area_; }
  void SetDeviceScale(int32_t x, int32_t y);
  // The device scale from the matrices of the field's node and its
  // ancestors (lengths of the matrix columns); metrics measured at another
  // scale are dropped.
  void UpdateTransform();
  void ForgetMetrics();
  void LineMetrics(int32_t line, int32_t* ascent, int32_t* descent, int32_t* leading, int32_t* height);
  // The x of character `to` of a line (twips, field space), with or
  // without the alignment shift; on a right-to-left line the x of its
  // right edge, decreasing along the line.
  int32_t CharX(int32_t line, int32_t to, bool aligned = true);
  int32_t CharAtX(int32_t line, int32_t x);
  // The left offset (indent on a paragraph's first line, block indent,
  // bullet) of a line.
  int32_t LeftOffset(int32_t line);
  const PoolArray<TextSegment>& LineSegments(int32_t line);
  bool IsBreakAt(int32_t index) const;

  // Auto size (0 none, 1 left, 2 centre, 3 right): after every change of
  // the text the bounds fit it; the named edge (or the centre) stays.
  void SetAutoSize(int32_t mode);
  int32_t AutoSize() const { return autoSize_; }
  const FixedRect& Bounds() const { return bounds_; }
  // The height of the first count lines.
  int32_t SumLineHeights(int32_t count);

  // Scrolling.
  int32_t MaxScroll();
  int32_t MaxHScroll();
  int32_t TextWidth();
  int32_t TextHeight();
  int32_t Scroll() const { return scroll_; }
  void SetScroll(int32_t line);
  void ScrollLines(int32_t n) { SetScroll(scroll_ + n); }
  int32_t HScroll() const { return hscroll_; }
  void SetHScroll(int32_t twips);
  // Moves the first visible line and the horizontal scroll so that the
  // caret shows.
  void ScrollToCaret();

  // Selecting with the pointer (field space, twips). A press inside the
  // field starts a drag; while it lasts HandleMouse moves the caret to the
  // point (the anchor stays) and AutoScroll, with the pointer outside the
  // text area, scrolls a step at most every 100 ms and extends the
  // selection. A field that cannot be selected ignores all of it.
  int32_t CharAtPoint(int32_t x, int32_t y);
  void BeginDrag(int32_t x, int32_t y);
  void EndDrag() { dragging_ = false; }
  bool Dragging() const { return dragging_; }
  void HandleMouse(int32_t x, int32_t y);
  // True when the field scrolled.
  bool AutoScroll(int32_t x, int32_t y);

  // Right to left.
  void SetRightToLeft(int32_t mode);
  int32_t RightToLeft() const { return rtl_; }

  // The link under a point of the field's space: the link of an image
  // there, else of the character there (html fields only); null when none.
  // An image without a link hides the text's link under it. target gets
  // the link's window (null when empty).
  const char* LinkAt(int32_t x, int32_t y, const char** target);
  // The first image, in document order, whose box (the image with its
  // margins, strictly inside) holds the point of the field's space; null
  // when none. A floating image's box lies at the text area's left edge
  // (right edge when aligned right), an inline image's at its character.
  const TextImage* ImageAt(int32_t x, int32_t y);

  // Draws the field in one renderer pass: background and border, then the
  // visible lines with the selection highlighted. With caret set (the field
  // takes typed keys) an editable field without a selection shows its
  // caret: a one-pixel line over the caret's line in the colour typed text
  // would take. It does not blink.
  void Draw(TextCanvas& canvas, bool caret = false);

  // A key typed into the focused field: text replaces the selection
  // (typed rule), Backspace and Delete remove, the arrows, Home, End and
  // the page keys move the caret or the view (shift extends the
  // selection); read-only fields only move. What happened, as kKey bits.
  static constexpr uint32_t kKeyHandled = 0x1;
  static constexpr uint32_t kKeyChanged = 0x2;  // the text changed
  static constexpr uint32_t kKeyPaged = 0x4;    // page up or down moved the view
  static constexpr uint32_t kKeyEnds = 0x8;     // Home or End moved the caret
  uint32_t TypeKey(int32_t keyCode, const char* text, bool shift);
  // The scroll positions and limits changed since they were last
  // reported; they are then taken as reported.
  bool TakeScrollChange();
  // One onScroller waits on the action queue at a time: setting the mark
  // answers whether it was clear.
  bool MarkScrollEvent() {
    const bool was = scrollEventQueued_;
    scrollEventQueued_ = true;
    return !was;
  }
  void ClearScrollEvent() { scrollEventQueued_ = false; }
  int32_t LineAtY(int32_t y);

 private:
  EditText() = default;
  bool Init(PlayerCore* player, SpriteInstance* root, const CharacterDef* def, const FixedRect* bounds);
  void FreeAll();
  TextLine* NewLine();
  void FreeLine(TextLine* line);
  bool InsertLine(int32_t at, TextLine* line);
  void Locate(int32_t index, int32_t* line, int32_t* column) const;
  void Invalidate(TextLine* line);
  void MergeFrom(int32_t line);
  void SplitAt(int32_t line, int32_t at);
  void WrapLine(int32_t line, int32_t* averageWidth);
  bool Filter(uint16_t code, bool typed, uint16_t* out);
  int32_t Scaled(int32_t value, bool horizontal) const;
  int32_t LineStartX(int32_t line);
  // The x of character `to` of a line without the alignment shift; xs,
  // when given, gets the x of each character before it.
  int32_t WalkLine(int32_t line, int32_t to, int32_t* xs);
  // The x of a character in the line's left-to-right flow (what wrapping
  // and widths measure, in either direction).
  int32_t FlowX(int32_t line, int32_t to);
  // A flow x as shown on a right-to-left line.
  int32_t Mirror(int32_t line, int32_t flowX);
  void DrawLine(TextCanvas& canvas, int32_t line, int32_t top, int32_t firstIndex);
  void DrawCaret(TextCanvas& canvas);
  // A length of the layout in the field's own space: device-font layouts
  // measure at the device scale.
  int32_t ToField(int32_t length, bool horizontal) const;
  int32_t AlignShift(int32_t line);
  int32_t LineWidthNoBlanks(int32_t line);
  int32_t TabEnd(int32_t line, int32_t x, CharFormat* format);
  int32_t CharAdvance(const TextChar& c);
  const ParaFormat& ParaOf(int32_t line) const;
  void ShapeText();
  void Clear();
  bool InsertTagChar(uint16_t code);
  void RestoreLogical();
  bool IsEditable() const { return !(flags_ & kReadOnly); }
  // The index of a line's first character and of its end (before a final
  // line end).
  int32_t LineStart(int32_t line) const;
  int32_t LineEnd(int32_t line) const;
  void MoveCaret(int32_t to, bool extend);
  // The record of an img tag at the caret, appended to the images; its
  // 1-based number, 0 when it is ignored.
  int32_t ReadImage(const XmlToken& token);
  void FreeImages();
  void FreeImage(TextImage* image);
  // The old image records while html is read again with keep images.
  void KeepImages(int32_t start, int32_t end);
  void DropKeptImages();
  // Removes the clips of the images (before the text is read again).
  void UnloadImageClips();
  void UnloadImageClip(const TextImage& image);
  bool LoadImage(TextImage* image);
  void PositionImage(const TextImage& image);
  TextImage* ImageOf(const TextChar& c) const;
  // The paragraph's margins, or a floating image's room when larger.
  int32_t LeftMargin(int32_t line);
  int32_t RightMargin(int32_t line);
  // A final empty line counts only while the field can be typed into.
  bool SkipsEmptyLastLine() const { return !IsEditable() || HasStyleSheet(); }
  void ApplyAutoSize();
  bool ResolveVariable(SpriteInstance** clip, const char** name);

  PlayerCore* player_ = nullptr;
  MemContext* mem_ = nullptr;
  SpriteInstance* root_ = nullptr;
  const CharacterDef* def_ = nullptr;
  EditTextRecord record_;
  TextRenderer renderer_;
  uint32_t flags_ = 0;
  CharFormat newFormat_;
  ParaFormat newPara_;
  PoolArray<CharFormat> formats_;
  PoolArray<ParaFormat> paras_;
  PoolArray<TextLine*> lines_;
  PoolArray<TextChar> logical_;
  FixedRect bounds_;
  FixedRect area_;
  int32_t xScale_ = 65536;
  int32_t yScale_ = 65536;
  int32_t anchor_ = 0;
  int32_t caret_ = 0;
  int32_t maxChars_ = 0;
  uint32_t borderColor_ = 0xFF000000u;
  uint32_t backgroundColor_ = 0xFFFFFFFFu;
  bool wheelEnabled_ = true;
  int32_t scroll_ = 0;
  int32_t hscroll_ = 0;
  int32_t rtl_ = 0;
  int32_t letterSpacing_ = 0;
  bool shaping_ = false;
  DisplayNode* node_ = nullptr;
  EditText* nextBound_ = nullptr;
  char* shownValue_ = nullptr;  // the variable's text last shown or written
  char* scriptVariable_ = nullptr;  // a variable name set by script (owned)
  bool bound_ = false;
  ScriptValue styleSheet_;
  char* htmlSource_ = nullptr;  // kept while a style sheet is attached
  bool condenseWhite_ = false;
  int32_t autoSize_ = 0;
  int32_t lastAutoScrollMs_ = 0;
  bool dragging_ = false;
  PoolArray<TextImage*> images_;
  bool placingImages_ = false;
  PoolArray<TextImage*> keptImages_;
  int32_t keptNext_ = 0;
  int32_t keepStart_ = 0, keepEnd_ = 0;
  bool keeping_ = false;
  int32_t reportedScroll_[4] = {0, 0, 0, 0};  // scroll, maxscroll, hscroll, maxhscroll
  bool scrollEventQueued_ = false;
};

}  // namespace plyx
