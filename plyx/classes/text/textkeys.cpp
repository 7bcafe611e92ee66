// Keys typed into a focused text field: editing at the caret and moving
// the caret, the selection and the view.
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textutil.h"

namespace plyx {
namespace {

constexpr int32_t kFieldBackspace = 8;
constexpr int32_t kFieldEnter = 13;
constexpr int32_t kFieldPageUp = 33;
constexpr int32_t kFieldPageDown = 34;
constexpr int32_t kFieldEnd = 35;
constexpr int32_t kFieldHome = 36;
constexpr int32_t kFieldLeft = 37;
constexpr int32_t kFieldUp = 38;
constexpr int32_t kFieldRight = 39;
constexpr int32_t kFieldDown = 40;
constexpr int32_t kFieldDelete = 46;

}  // namespace

int32_t EditText::LineStart(int32_t line) const {
  int32_t index = 0;
  for (int32_t i = 0; i < line && i < lines_.Count(); ++i) index += lines_[i]->chars.Count();
  return index;
}

int32_t EditText::LineEnd(int32_t line) const {
  const TextLine& l = *lines_[line];
  // The position before the line end. A wrapped line has none, so its end is the same index as the
  // start of the next line. Unlike in LineStart, the line must exist.
  return LineStart(line) + l.chars.Count() - (l.EndsWithLineEnd() ? 1 : 0);
}

// Extending keeps the anchor, so the selection grows or shrinks from there; otherwise both ends
// meet at the new place.
void EditText::MoveCaret(int32_t to, bool extend) {
  SetSelection(extend ? anchor_ : to, to);
}

// Returns 0 for a key the field does not take, such as typing into a field that is not editable;
// otherwise kKeyHandled, with flags for changed text, a move to a line's start or end, or a paged
// view. Deletions and insertions are judged by comparing Length before and after, since Backspace
// at the start, for one, removes nothing.
uint32_t EditText::TypeKey(int32_t key, const char* text, bool shift) {
  if (lines_.Count() == 0) return 0;
  const int32_t from = anchor_ < caret_ ? anchor_ : caret_;
  const int32_t to = anchor_ < caret_ ? caret_ : anchor_;
  int32_t line = 0, column = 0;
  Locate(caret_, &line, &column);
  uint32_t result = kKeyHandled;
  switch (key) {
    case kFieldBackspace:
    case kFieldDelete: {
      if (!IsEditable()) return 0;
      int32_t a = from, b = to;
      if (a == b) {
        if (key == kFieldBackspace) a = caret_ > 0 ? caret_ - 1 : 0;
        else b = caret_ + 1;
      }
      const int32_t before = Length();
      DeleteRange(a, b);
      caret_ = anchor_ = a < Length() ? a : Length();
      if (Length() != before) result |= kKeyChanged;
      break;
    }
    case kFieldLeft:
    case kFieldRight:
      // Without shift a selection collapses to its side first.
      if (!shift && from != to) MoveCaret(key == kFieldLeft ? from : to, false);
      else MoveCaret(caret_ + (key == kFieldLeft ? -1 : 1), shift);
      break;
    case kFieldHome:
    case kFieldEnd:
      MoveCaret(key == kFieldHome ? LineStart(line) : LineEnd(line), shift);
      result |= kKeyEnds;
      break;
    case kFieldUp:
    case kFieldDown: {
      const int32_t target = line + (key == kFieldUp ? -1 : 1);
      if (target < 0 || target >= lines_.Count()) break;
      const int32_t start = LineStart(target), end = LineEnd(target);
      // Up and down keep the column by character count, not by x: from column 12, a line of 5
      // characters is entered at its end.
      MoveCaret(start + column < end ? start + column : end, shift);
      break;
    }
    case kFieldPageUp:
    case kFieldPageDown: {
      // One view's worth of lines, at least one.
      int32_t shown = 0, height = 0;
      for (int32_t i = scroll_; i < lines_.Count(); ++i) {
        int32_t h = 0;
        LineMetrics(i, nullptr, nullptr, nullptr, &h);
        if (shown > 0 && height + h > area_.ymax - area_.ymin) break;
        height += h;
        ++shown;
      }
      SetScroll(scroll_ + (key == kFieldPageUp ? -shown : shown));
      // Returns before ScrollToCaret, which would pull the view back to the caret's line.
      return result | kKeyPaged;
    }
    default: {
      if (!IsEditable()) return 0;
      static const char kLineEnd[] = "\n";
      const char* typed = key == kFieldEnter ? kLineEnd : text;
      // Control characters and an empty text are refused. The cast matters because UTF-8 bytes
      // from 0x80 up would be negative, and so below 0x20, where char is signed.
      if (!typed || (static_cast<uint8_t>(typed[0]) < 0x20 && key != kFieldEnter)) return 0;
      // Converted before the selection is deleted, so a failure here loses no text.
      char16_t* units = PlyxStr::Utf8ToWide(mem_, typed);
      if (!units) return 0;
      if (to > from) {
        DeleteRange(from, to);
        caret_ = anchor_ = from;
        result |= kKeyChanged;
      }
      int32_t charFormat = 0, paraFormat = 0;
      FormatsAtCaret(true, &charFormat, &paraFormat);
      const int32_t before = Length();
      InsertAtCaret(units, PlyxStr::WideLength(units), charFormat, true);
      PlyxStr::Free(mem_, units);
      if (Length() != before) result |= kKeyChanged;
      break;
    }
  }
  if (result & kKeyChanged) {
    ApplyAutoSize();
    WriteVariable();
  }
  ScrollToCaret();
  return result;
}

bool EditText::TakeScrollChange() {
  const int32_t now[4] = {scroll_, MaxScroll(), hscroll_, MaxHScroll()};
  bool same = true;
  for (int i = 0; i < 4; ++i) same = same && now[i] == reportedScroll_[i];
  if (same) return false;
  // Storing the new values makes a change reported once.
  for (int i = 0; i < 4; ++i) reportedScroll_[i] = now[i];
  return true;
}

}  // namespace plyx
