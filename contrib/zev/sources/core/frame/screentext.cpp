/*
 * Keeps numbered text lines and segments in two growable tables, with the strings packed end to
 * end in one pool of 16-bit characters. Init must succeed before SetLine or AddSegment accepts
 * anything; SetLine picks a slot, reserves a run through ReserveLine and EnsurePool, and copies
 * the text there. InsertText and FreeLine open or close gaps with ShiftPool, which also corrects
 * the offsets of the lines behind. TickLines runs lifetimes down and so frees slots for reuse,
 * while Reset and a change of bank empty the store. A pointer into the pool holds only until the
 * next growth or shift.
 */
#include "core/frame/screentext.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "core/base/fonttable.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "core/base/texture.h"

namespace zev {

namespace {


// Adds kTableStep records to a table. At the limit, or when the allocation fails, it returns false
// and leaves the table and its count as they were. Growth can move the table, so references to
// records must be taken again afterwards.
template <class T>
bool ScreenTextGrow(T** records, uint16_t* count) {
  if (*count >= ScreenText::kMaxRecords) return false;
  const uint16_t grown = static_cast<uint16_t>(*count + ScreenText::kTableStep);
  void* block = mem::GetAllocator()->Realloc(*records, sizeof(T) * grown, mem::kUnknownFile, 0, 0);
  if (block == nullptr) return false;
  *records = static_cast<T*>(block);
  // Zeroed flags are what mark the new records as free slots.
  std::memset(static_cast<void*>(*records + *count), 0, sizeof(T) * ScreenText::kTableStep);
  *count = grown;
  return true;
}

// The offset reached after a markup sequence that starts at a '/'.
int32_t ScreenTextSkipMarkup(const uint16_t* run, int32_t at, int32_t end) {
  // Steps over the opening '/' first, since the loop would otherwise stop on it at once. Markup
  // with no closing '/' ends at the terminator or at the end of the run.
  ++at;
  while (at < end && run[at] != 0 && run[at] != '/') ++at;
  return at < end && run[at] == '/' ? at + 1 : at;
}

}  // namespace

void ScreenText::ForgetBank() {
  // The watcher is cleared only if it is this store, so another watcher of the same list stays in
  // place.
  if (mp_TextBank != nullptr && mp_TextBank->GetWatcher() == this) mp_TextBank->SetWatcher(nullptr);
  mp_TextBank = nullptr;
}

bool ScreenText::Init() {
  if (mu32_Flags & 1) return true;
  *this = ScreenText{};
  mp_Pool = static_cast<uint16_t*>(mem::GetAllocator()->Alloc(kInitialPool * sizeof(uint16_t)));
  mp_Lines = static_cast<TextLine*>(mem::GetAllocator()->Alloc(kInitialLines * sizeof(TextLine)));
  m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  if (mp_Pool == nullptr || mp_Lines == nullptr || m_Mutex == nullptr) {
    // Shutdown does nothing unless bit 0 is set, so the bit is raised here to have it release
    // whichever of the three was obtained.
    mu32_Flags = 1;
    Shutdown();
    return false;
  }
  std::memset(mp_Pool, 0, kInitialPool * sizeof(uint16_t));
  std::memset(static_cast<void*>(mp_Lines), 0, kInitialLines * sizeof(TextLine));
  mu16_PoolCapacity = kInitialPool;
  mu16_LineCount = kInitialLines;
  mu32_Flags = 1;
  mu32_VisibleGroups = 0xFFFFFFFF;
  mf_ReferenceWidth = 640.0f;
  mf_ReferenceHeight = 480.0f;
  return true;
}

void ScreenText::Shutdown() {
  if (!(mu32_Flags & 1)) return;
  // Must come before the members are reset, while mp_TextBank still tells which list points back
  // at this store.
  ForgetBank();
  mem::GetAllocator()->Free(mp_Pool);
  mem::GetAllocator()->Free(mp_Lines);
  mem::GetAllocator()->Free(mp_Segments);
  FreeFonts();
  if (m_Mutex != nullptr) win32::CloseHandle(m_Mutex);
  *this = ScreenText{};
}

// Empties the tables and the pool but keeps their memory and capacity, so table indices stay in
// range though their contents are gone. It also lets go of the bank and the fonts.
int32_t ScreenText::Reset() {
  if (!(mu32_Flags & 1)) return 0;
  Lock();
  std::memset(static_cast<void*>(mp_Lines), 0, sizeof(TextLine) * mu16_LineCount);
  if (mp_Segments != nullptr) std::memset(static_cast<void*>(mp_Segments), 0, sizeof(ScreenSegment) * mu16_SegmentCount);
  mu16_PoolUsed = 0;
  ForgetBank();
  FreeFonts();
  mu32_VisibleGroups = 0xFFFFFFFF;
  mu32_SecondPassGroups = 0;
  mf_ReferenceWidth = 640.0f;
  mf_ReferenceHeight = 480.0f;
  Unlock();
  return 1;
}

// An expired line is no longer shown but still owns its run, so either flag counts; that lets
// FreeLine give back the run of a line that has run out.
bool ScreenText::LineHasText(int32_t index) const {
  return index >= 0 && index < mu16_LineCount && (mp_Lines[index].mu32_Flags & (TextLine::kOwnsRun | TextLine::kShown));
}

// Takes the first slot that is not shown, or grows the table: with 128 lines all shown it becomes
// 160 and the result is 128. The slot is not marked as taken, so a second call before SetLine
// returns the same index.
int32_t ScreenText::AllocLine() {
  for (uint16_t i = 0; i < mu16_LineCount; ++i)
    if (!(mp_Lines[i].mu32_Flags & TextLine::kShown)) return i;
  const uint16_t first = mu16_LineCount;
  return ScreenTextGrow(&mp_Lines, &mu16_LineCount) ? first : -1;
}

int32_t ScreenText::AllocSegment() {
  for (uint16_t i = 0; i < mu16_SegmentCount; ++i)
    if (!(mp_Segments[i].mu32_Flags & TextLine::kShown)) return i;
  const uint16_t first = mu16_SegmentCount;
  return ScreenTextGrow(&mp_Segments, &mu16_SegmentCount) ? first : -1;
}

// Makes room for n more characters without claiming them; mu16_PoolUsed is left to the caller.
// With 4000 used and n of 200, 4200 are needed and the capacity goes from 4096 to 5120.
bool ScreenText::EnsurePool(int32_t n) {
  if (n <= 0) return true;
  uint32_t capacity = mu16_PoolCapacity;
  const uint32_t needed = uint32_t{mu16_PoolUsed} + static_cast<uint32_t>(n);
  // The pool's offsets are 16-bit: it cannot hold more characters.
  if (needed > 0xFFFF) return false;
  while (capacity < needed) capacity += kPoolStep;
  // The last step would reach 65536, one more than the 16-bit capacity field can hold.
  if (capacity > 0xFFFF) capacity = 0xFFFF;
  if (capacity == mu16_PoolCapacity) return true;
  void* block = mem::GetAllocator()->Realloc(mp_Pool, capacity * sizeof(uint16_t), mem::kUnknownFile, 0, 0);
  if (block == nullptr) return false;
  mp_Pool = static_cast<uint16_t*>(block);
  std::memset(mp_Pool + mu16_PoolCapacity, 0, (capacity - mu16_PoolCapacity) * sizeof(uint16_t));
  mu16_PoolCapacity = static_cast<uint16_t>(capacity);
  return true;
}

// Moves everything from at onwards by delta characters. A positive delta opens a gap, for which
// EnsurePool must already have made room; a negative one overwrites the characters just before at.
// With at 30 and delta -10, the tail lands at 20 and runs that began at 30 or later move back by
// 10.
void ScreenText::ShiftPool(int32_t at, int32_t delta) {
  if (delta == 0 || at < 0 || at > mu16_PoolUsed) return;
  Lock();
  if (delta > 0) {
    std::memmove(mp_Pool + at + delta, mp_Pool + at, (mu16_PoolUsed - at) * sizeof(uint16_t));
  } else {
    const int32_t from = at + delta < 0 ? 0 : at + delta;
    std::memmove(mp_Pool + from, mp_Pool + at, (mu16_PoolUsed - at) * sizeof(uint16_t));
    // The move may have been cut short at the start of the pool, so the used count and the offsets
    // follow the distance really moved.
    delta = from - at;
  }
  mu16_PoolUsed = static_cast<uint16_t>(mu16_PoolUsed + delta);
  for (uint16_t i = 0; i < mu16_LineCount; ++i) {
    TextLine& line = mp_Lines[i];
    if ((line.mu32_Flags & TextLine::kOwnsRun) && line.mu16_Offset >= at)
      line.mu16_Offset = static_cast<uint16_t>(line.mu16_Offset + delta);
  }
  Unlock();
}

// Returns the run's length, which may exceed n when the line already owns a longer run, or -1 on
// failure. The length includes room for the terminator.
int32_t ScreenText::ReserveLine(int32_t index, int32_t n) {
  if (index < 0 || index >= mu16_LineCount || n <= 0 || n > 0xFFFF) return -1;
  TextLine& line = mp_Lines[index];
  if (line.mu32_Flags & TextLine::kOwnsRun) {
    if (line.mu16_RunLength >= n) return line.mu16_RunLength;
    const int32_t more = n - line.mu16_RunLength;
    if (!EnsurePool(more)) return -1;
    // The gap opens right behind this run, so the line grows in place and keeps its offset while
    // the runs after it move up.
    ShiftPool(line.mu16_Offset + line.mu16_RunLength, more);
    line.mu16_RunLength = static_cast<uint16_t>(n);
    return n;
  }
  if (!EnsurePool(n)) return -1;
  line.mu16_Offset = mu16_PoolUsed;
  line.mu16_RunLength = static_cast<uint16_t>(n);
  mu16_PoolUsed = static_cast<uint16_t>(mu16_PoolUsed + n);
  line.mu32_Flags |= TextLine::kOwnsRun;
  return n;
}

// Returns the index used, or -1. A line that is still shown is never overwritten: it must expire
// or be freed first. Order and anchor are reset here, so SetOrder and SetAnchor belong after this
// call.
int32_t ScreenText::SetLine(int32_t index, const uint16_t* text, const float position[3], int32_t length,
                            float lifetime, uint8_t group, uint8_t viewport) {
  if (text == nullptr || !(mu32_Flags & 1)) return -1;
  Lock();
  if (index == -1) index = AllocLine();
  int32_t result = -1;
  if (index >= 0 && index < mu16_LineCount && !(mp_Lines[index].mu32_Flags & TextLine::kShown)) {
    int32_t textLength = 0;
    while (text[textLength] != 0) ++textLength;
    if (length <= 0) length = textLength + 1;
    // The copy never runs past the run nor past the caller's text.
    if (ReserveLine(index, length) >= 0) {
      TextLine& line = mp_Lines[index];
      // One place is kept for the terminator: a new run of length 4 takes only the first three
      // characters of a five-letter text. A longer run reused from an earlier line can take more
      // than length asks for.
      const int32_t copy = textLength < line.mu16_RunLength ? textLength : line.mu16_RunLength - 1;
      std::memcpy(mp_Pool + line.mu16_Offset, text, copy * sizeof(uint16_t));
      mp_Pool[line.mu16_Offset + copy] = 0;
      line.mu8_Group = group;
      line.mu8_Viewport = viewport;
      line.mu8_Order = 0;
      line.mf_Lifetime = lifetime;
      line.mp_Anchor = nullptr;
      for (int i = 0; i < 3; ++i) line.maf_Position[i] = position != nullptr ? position[i] : 0.0f;
      // kOwnsRun is kept, as it records that the run belongs to this slot.
      line.mu32_Flags = (line.mu32_Flags & ~(TextLine::kHidden | TextLine::kExpired)) | TextLine::kShown;
      result = index;
    }
  }
  Unlock();
  return result;
}

void ScreenText::FreeLine(int32_t index) {
  Lock();
  if (LineHasText(index)) {
    TextLine& line = mp_Lines[index];
    const bool ownsRun = line.mu32_Flags & TextLine::kOwnsRun;
    line.mu32_Flags = 0;
    // Closes the gap by pulling the later runs over this one: a run at 10 of length 6 calls
    // ShiftPool(16, -6). The run length is cleared only afterwards because both arguments need it.
    if (ownsRun) ShiftPool(line.mu16_Offset + line.mu16_RunLength, -static_cast<int32_t>(line.mu16_RunLength));
    line.mu16_RunLength = 0;
  }
  Unlock();
}

// The result points into the pool itself, so it goes stale once any line's text is reserved,
// inserted or freed.
const uint16_t* ScreenText::GetLineText(int32_t index) {
  return LineHasText(index) && (mp_Lines[index].mu32_Flags & TextLine::kOwnsRun) ? mp_Pool + mp_Lines[index].mu16_Offset
                                                                                  : nullptr;
}

int32_t ScreenText::TextLength(int32_t index) const {
  if (!LineHasText(index) || !(mp_Lines[index].mu32_Flags & TextLine::kOwnsRun)) return 0;
  const TextLine& line = mp_Lines[index];
  int32_t n = 0;
  while (n < line.mu16_RunLength && mp_Pool[line.mu16_Offset + n] != 0) ++n;
  return n;
}

// Mode 1 shows, mode 0 hides, and any other mode only reads the state. A result of 0 means either
// hidden or an index out of range.
int32_t ScreenText::SetLineVisible(int32_t index, int32_t mode) {
  if (index < 0 || index >= mu16_LineCount) return 0;
  Lock();
  TextLine& line = mp_Lines[index];
  int32_t result;
  if (mode == 1) {
    line.mu32_Flags &= ~TextLine::kHidden;
    result = 1;
  } else if (mode == 0) {
    line.mu32_Flags |= TextLine::kHidden;
    result = 0;
  } else {
    result = (line.mu32_Flags & TextLine::kHidden) ? 0 : 1;
  }
  Unlock();
  return result;
}

// Finds the offset of visible character n, counting markup as nothing except a sequence that
// starts with '&', which counts as one character. In "A/c1/B", n of 1 gives 5, the B behind the
// markup. When n is past the last character the result is the end of the text.
int32_t ScreenText::VisibleCharOffset(int32_t index, int32_t n) const {
  const TextLine& line = mp_Lines[index];
  const uint16_t* run = mp_Pool + line.mu16_Offset;
  const int32_t end = line.mu16_RunLength;
  int32_t at = 0, c = 0;
  while (at < end && run[at] != 0) {
    if (run[at] == '/') {
      if (at + 1 < end && run[at + 1] == '&') {
        if (c == n) break;
        ++c;
      }
      at = ScreenTextSkipMarkup(run, at, end);
      continue;
    }
    if (c == n) break;
    ++c;
    ++at;
  }
  return at;
}

// Finds the offset just behind a marker: for marker 2 in "Hi /M2/there" it is 7, the first letter
// of "there". A marker without digits counts as number 0, and -1 means there is no match.
int32_t ScreenText::MarkerOffset(int32_t index, int32_t marker) const {
  const TextLine& line = mp_Lines[index];
  const uint16_t* run = mp_Pool + line.mu16_Offset;
  const int32_t end = line.mu16_RunLength;
  if (end == 0 || run[0] == 0) return -1;
  for (int32_t at = 0; at < end && run[at] != 0;) {
    if (run[at] != '/') {
      ++at;
      continue;
    }
    if (at + 1 < end && (run[at + 1] == 'M' || run[at + 1] == 'm')) {
      int32_t number = 0;
      int32_t p = at + 2;
      while (p < end && run[p] >= '0' && run[p] <= '9') {
        // Further digits are dropped once the number reaches 100000, which keeps it from
        // overflowing.
        if (number < 100000) number = number * 10 + (run[p] - '0');
        ++p;
      }
      // ScreenTextSkipMarkup advances before it looks, so p - 1 makes it start at p, which may
      // already be the closing '/'.
      at = ScreenTextSkipMarkup(run, p - 1, end);
      if (number == marker) return at;
      continue;
    }
    at = ScreenTextSkipMarkup(run, at, end);
  }
  return -1;
}

void ScreenText::InsertText(int32_t index, int32_t position, const uint16_t* text) {
  if (text == nullptr || !LineHasText(index) || !(mp_Lines[index].mu32_Flags & TextLine::kOwnsRun)) return;
  Lock();
  const int32_t length = TextLength(index);
  // The position is coded by range: negative is the end of the text, up to 10000 a visible
  // character, 10001 to 19999 a marker number plus 10000, and from 20000 a raw offset plus 20000.
  // So 10003 means behind marker 3 and 20005 means offset 5.
  int32_t p = position < 0 ? length
              : position <= 10000 ? VisibleCharOffset(index, position)
              : position < 20000 ? MarkerOffset(index, position - 10000)
                                 : position - 20000;
  TextLine& line = mp_Lines[index];
  int32_t k = 0;
  while (text[k] != 0) ++k;
  // The insertion point must lie inside the text (its terminator included),
  // whatever the run's spare room holds.
  if (p >= 0 && p < line.mu16_RunLength && p <= length && k > 0) {
    bool fits = true;
    // The extra 1 is the terminator. "HELLO" in a run of 6 has no room for two more characters, so
    // the run grows to 8; in a run of 10 the tail just moves within it.
    if (line.mu16_RunLength < length + k + 1) {
      fits = line.mu16_RunLength + k <= 0xFFFF && EnsurePool(k);
      if (fits) {
        ShiftPool(line.mu16_Offset + p, k);
        // The shift moved this line's own offset only when p is 0.
        if (p == 0) line.mu16_Offset = static_cast<uint16_t>(line.mu16_Offset - k);
        line.mu16_RunLength = static_cast<uint16_t>(line.mu16_RunLength + k);
      }
    } else {
      uint16_t* run = mp_Pool + line.mu16_Offset;
      std::memmove(run + p + k, run + p, (length - p + 1) * sizeof(uint16_t));
    }
    if (fits) std::memcpy(mp_Pool + line.mu16_Offset + p, text, k * sizeof(uint16_t));
  }
  Unlock();
}

void ScreenText::InsertLineText(int32_t target, int32_t position, int32_t source) {
  if (!LineHasText(source) || !(mp_Lines[source].mu32_Flags & TextLine::kOwnsRun)) return;
  const int32_t run = mp_Lines[source].mu16_RunLength;
  // The source is copied first because InsertText can grow or shift the pool, and that would move
  // the run while it is being read.
  auto* copy = static_cast<uint16_t*>(mem::GetAllocator()->AllocTemp((run + 1) * sizeof(uint16_t), mem::kUnknownFile, 0, 0));
  if (copy == nullptr) return;
  std::memcpy(copy, mp_Pool + mp_Lines[source].mu16_Offset, run * sizeof(uint16_t));
  copy[run] = 0;
  InsertText(target, position, copy);
  mem::GetAllocator()->FreeTemp(copy);
}

void ScreenText::SetOrder(int32_t index, uint8_t order) {
  Lock();
  if (index >= 0 && index < mu16_LineCount) mp_Lines[index].mu8_Order = order;
  Unlock();
}

void ScreenText::SetViewport(int32_t index, uint8_t viewport) {
  Lock();
  if (index >= 0 && index < mu16_LineCount) mp_Lines[index].mu8_Viewport = viewport;
  Unlock();
}

void ScreenText::SetAnchor(int32_t index, const Transform* anchor, uint8_t flags) {
  if (!(mu32_Flags & 1)) return;
  Lock();
  if (index >= 0 && index < mu16_LineCount) {
    mp_Lines[index].mp_Anchor = anchor;
    mp_Lines[index].mu8_AnchorFlags = flags;
  }
  Unlock();
}

uint32_t ScreenText::SetVisibleGroups(uint32_t set, uint32_t clear) {
  Lock();
  // Clear wins where both masks name a group: 0101 with set 0010 and clear 0001 becomes 0110.
  // Passing 0 for both just reads the mask.
  const uint32_t mask = mu32_VisibleGroups = (mu32_VisibleGroups | set) & ~clear;
  Unlock();
  return mask;
}

uint32_t ScreenText::SetSecondPassGroups(uint32_t set, uint32_t clear) {
  Lock();
  const uint32_t mask = mu32_SecondPassGroups = (mu32_SecondPassGroups | set) & ~clear;
  Unlock();
  return mask;
}

// Follows the same slot rules as SetLine: -1 picks a free slot, and a segment still shown is
// refused. The table starts empty, so an explicit index fails until AllocSegment has grown it.
int32_t ScreenText::AddSegment(int32_t index, const float start[3], const float end[3], float width, uint32_t colour,
                               uint8_t font, uint16_t glyph, float lifetime, uint8_t group, uint8_t viewport) {
  if (!(mu32_Flags & 1)) return -1;
  Lock();
  if (index == -1) index = AllocSegment();
  int32_t result = -1;
  if (index >= 0 && index < mu16_SegmentCount && !(mp_Segments[index].mu32_Flags & TextLine::kShown)) {
    ScreenSegment& s = mp_Segments[index];
    for (int i = 0; i < 3; ++i) {
      s.maf_Start[i] = start != nullptr ? start[i] : 0.0f;
      s.maf_End[i] = end != nullptr ? end[i] : 0.0f;
    }
    s.mf_Width = width;
    s.mu32_Colour = colour;
    s.mu8_Font = font;
    s.mu16_Glyph = glyph;
    s.mf_Lifetime = lifetime;
    s.mu8_Group = group;
    s.mu8_Viewport = viewport;
    s.mu8_Order = 0;
    s.mu32_Flags = (s.mu32_Flags & ~(TextLine::kHidden | TextLine::kExpired)) | TextLine::kShown;
    result = index;
  }
  Unlock();
  return result;
}

void ScreenText::TickLines(float seconds) {
  // Written as a negated test so that a NaN is turned away along with zero and negative times.
  if (!(seconds > 0.0f)) return;
  auto age = [seconds](uint32_t& flags, float& lifetime) {
    // kExpired lasts from one tick to the next. A lifetime of 0.5 with ticks of 0.2 expires on the
    // third tick, and the fourth clears the flag. Hidden records age as well.
    flags &= ~TextLine::kExpired;
    if ((flags & TextLine::kShown) && lifetime >= 0.0f) {
      lifetime -= seconds;
      if (lifetime < 0.0f) flags = (flags & ~TextLine::kShown) | TextLine::kExpired;
    }
  };
  // The overlay reads the flags on the render thread under the mutex.
  Lock();
  for (uint16_t i = 0; i < mu16_LineCount; ++i) age(mp_Lines[i].mu32_Flags, mp_Lines[i].mf_Lifetime);
  for (uint16_t i = 0; i < mu16_SegmentCount; ++i) age(mp_Segments[i].mu32_Flags, mp_Segments[i].mf_Lifetime);
  Unlock();
}

void ScreenText::FreeFonts() {
  // Only the array of pointers is freed; the glyph tables themselves belong to the textures they
  // were read from.
  mem::GetAllocator()->Free(mpp_Fonts);
  mpp_Fonts = nullptr;
  mu32_FontCount = 0;
}

FontTable* ScreenText::GetFontGlyphTable(const MaterialList* list, uint32_t i) {
  if (list == nullptr || list->entryCount == 0 || list->entries == nullptr) return nullptr;
  if (i >= list->entryCount) i = list->entryCount - 1u;
  const MultiMaterial* entry = list->entries[i];
  if (entry == nullptr || entry->layerCount == 0 || entry->layers[0] == nullptr) return nullptr;
  MaterialResourceList textures;
  entry->layers[0]->CollectResources(&textures);
  // The first resource of the entry's first layer is taken to be the font texture, so a font
  // material has to list that texture first.
  auto* texture = textures.count > 0 ? static_cast<Texture*>(textures.items[0]) : nullptr;
  if (texture == nullptr || texture->m_font == nullptr) return nullptr;
  texture->m_font->u16_TextureWidth = texture->m_width;
  texture->m_font->u16_TextureHeight = texture->m_height;
  return texture->m_font;
}

int32_t ScreenText::SetTextBank(const MaterialList* list) {
  if (!(mu32_Flags & 1) || list == mp_TextBank) return 0;
  Lock();
  // Reset clears mp_TextBank and detaches from the old list, so the new bank can only be recorded
  // after it. It locks again inside this lock, which the re-entrant mutex permits.
  Reset();
  int32_t found = 0;
  const uint32_t count = list != nullptr ? list->entryCount : 0;
  if (count > 0) {
    mpp_Fonts = static_cast<FontTable**>(mem::GetAllocator()->Alloc(sizeof(FontTable*) * count));
    if (mpp_Fonts != nullptr) {
      mu32_FontCount = count;
      for (uint32_t i = 0; i < count; ++i) {
        // Entries without a glyph table stay in the array as null, so a font index always matches
        // its material entry.
        mpp_Fonts[i] = GetFontGlyphTable(list, i);
        if (mpp_Fonts[i] != nullptr) ++found;
      }
    }
  }
  mp_TextBank = list;
  if (list != nullptr) list->SetWatcher(this);
  Unlock();
  return found;
}

}  // namespace zev
