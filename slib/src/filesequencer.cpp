// The file sequencer: section layout, ordered and random play lists, and
// the step from one child file to the next.
#include "slib/filesequencer.h"

#include <algorithm>

#include "slib/recordalloc.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"

namespace slib {

// Clamps the loop section so that begin <= end < count holds for any non-empty item, and the code
// below relies on this without checking again. The end is clamped first because begin is limited
// by it: with 4 files, a stored begin of 7 and end of 9 both become 3.
SequenceLayout SequenceLayout::Of(const SoundItemDescriptor& item) {
  SequenceLayout layout;
  layout.count = item.mu_FileCount;
  layout.loops = item.mu_FileLoopCount;
  layout.flags = item.mu_ModeFlags;
  // Without files, count - 1 would wrap to the largest 32-bit value and the clamp would do
  // nothing.
  if (!layout.count) return layout;
  layout.end = std::min(item.mu_FileLoopEnd, layout.count - 1);
  layout.begin = std::min(item.mu_FileLoopBegin, layout.end);
  return layout;
}

// When the allocation fails the room is 0, so Add refuses each file instead of writing through
// null.
SequenceList::SequenceList(uint32_t room) : m_pFiles(AllocZeroed<int32_t>(room)), m_Room(m_pFiles ? room : 0) {}

SequenceList::~SequenceList() { FreeBlock(m_pFiles); }

bool SequenceList::Add(int32_t file) {
  if (file < 0 || m_Count >= m_Room) return false;
  m_pFiles[m_Count++] = file;
  return true;
}

// Loads the draw weights from m_pWorking, whereas the Restore methods take them from each file's
// own f_Chance. The two sources may differ, so the calls are not interchangeable.
void SequenceWeights::Reload() {
  if (!Valid()) return;
  for (uint32_t i = 0; i < m_Count; ++i) m_pWeights[i] = m_pWorking[i];
}

void SequenceWeights::Restore(int32_t file) {
  if (Valid() && file >= 0 && static_cast<uint32_t>(file) < m_Count) m_pWeights[file] = m_pFiles[file].f_Chance;
}

void SequenceWeights::RestoreAllBut(int32_t file) {
  if (!Valid()) return;
  for (uint32_t i = 0; i < m_Count; ++i)
    if (static_cast<int32_t>(i) != file) m_pWeights[i] = m_pFiles[i].f_Chance;
}

void SequenceWeights::Zero(int32_t file) {
  if (Valid() && file >= 0 && static_cast<uint32_t>(file) < m_Count) m_pWeights[file] = 0.0f;
}

int32_t SequenceWeights::Pick(uint32_t first, uint32_t end) const {
  if (!Valid()) return -1;
  return SoundContainer::PickWeighted(m_pWeights, first, std::min(end, m_Count));
}

namespace {

void SequenceAddRange(SequenceList& list, uint32_t first, uint32_t last) {
  for (uint32_t i = first; i <= last; ++i) list.Add(static_cast<int32_t>(i));
}

}  // namespace

// Upper bound for what FillOrderedList queues. With 5 files, begin 1, end 3 and 2 loops the room
// is 3 * 3 + 5 + 1 = 15, and 11 entries are used. The product is taken in 64 bits because a large
// loop count would overflow 32, and the cap of 0x100000 entries keeps the allocation bounded.
uint32_t OrderedListRoom(const SequenceLayout& layout) {
  if (layout.Endless()) return EndlessListLength(layout);
  const uint64_t room =
      uint64_t{layout.end - layout.begin + 1} * (uint64_t{layout.loops} + 1) + layout.count + 1;
  return static_cast<uint32_t>(std::min<uint64_t>(room, 0x100000));
}

// The loop count means extra passes, so the section is queued loops + 1 times. 5 files with begin
// 1, end 3 and 2 loops give 0 1 2 3, 1 2 3, 1 2 3, 4, the same order NextOrdered steps through.
void FillOrderedList(const SequenceLayout& layout, SequenceList& list) {
  if (!layout.count) return;
  if (!layout.loops || layout.Endless()) {
    SequenceAddRange(list, 0, layout.count - 1);
    return;
  }
  SequenceAddRange(list, 0, layout.end);
  // The room test ends the passes once the list is full; without it a huge loop count would keep
  // spinning on refused adds.
  for (uint32_t pass = 0; pass < layout.loops && list.Count() < list.Room(); ++pass)
    SequenceAddRange(list, layout.begin, layout.end);
  if (layout.end + 1 < layout.count) SequenceAddRange(list, layout.end + 1, layout.count - 1);
}

uint32_t EndlessListLength(const SequenceLayout& layout) {
  // At least 20 entries, otherwise two per file: 7 files give 20, 15 files give 30. Only the low
  // 16 bits of the count are used, so the result stays below 0x20000.
  return std::max<uint32_t>(20, 2 * (layout.count & 0xFFFF));
}

// Fills two lists for endless play. The first runs from file 0 and wraps from end to begin, so
// files before begin are queued once and files after end not at all. The second starts at begin,
// whichever file the first stopped on.
void FillEndlessLists(const SequenceLayout& layout, SequenceList& first, SequenceList& second) {
  if (!layout.count) return;
  const uint32_t length = EndlessListLength(layout);
  uint32_t file = 0;
  SequenceList* lists[2] = {&first, &second};
  for (SequenceList* list : lists) {
    while (list->Count() < length && list->Count() < list->Room()) {
      list->Add(static_cast<int32_t>(file));
      file = file >= layout.end ? layout.begin : file + 1;
    }
    file = layout.begin;
  }
}

void FillLoopPass(const SequenceLayout& layout, SequenceList& list) {
  if (layout.count) SequenceAddRange(list, layout.begin, layout.end);
}

// Queues what is still to be heard after a stop, starting behind the given file. With 6 files,
// begin 2, end 3, all stop flags set and file 0 in the intro, the list gets 1, then 2 3, then 4 5.
// A range whose start has reached its end adds nothing.
void FillOrderedStop(const SequenceLayout& layout, uint32_t state, int32_t file, SequenceList& list) {
  if (!layout.count || file < 0) return;
  const uint32_t next = static_cast<uint32_t>(file) + 1, n = layout.count, b = layout.begin, e = layout.end;
  const uint32_t f = layout.flags;
  auto range = [&](uint32_t first, uint32_t end) {  // [first, end)
    for (uint32_t i = first; i < end; ++i) list.Add(static_cast<int32_t>(i));
  };
  switch (state) {
    case ChildSequence::kIntro:
      if (f & SequenceLayout::kStopIntro) range(next, b);
      if (f & SequenceLayout::kStopLoopPass) range(b, e + 1);
      if (f & SequenceLayout::kStopOutro) range(e + 1, n);
      break;
    case ChildSequence::kLoop:
      if (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopLoopPass)) range(next, e + 1);
      if (f & SequenceLayout::kStopOutro) range(e + 1, n);
      break;
    case ChildSequence::kOutro:
      if (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopOutro)) range(next, n);
      break;
    default: break;
  }
}

// Picks the opening file and resets the draw history. It does not queue the file, and it must run
// before FillStart, which gives up while m_Current is negative. With loops and a non-zero begin,
// the pick comes from the files before the loop section.
int32_t RandomListFiller::First() {
  const SequenceLayout& l = m_Layout;
  m_Weights.Reload();
  if (!l.loops)
    m_Current = m_Weights.Pick(0, l.count);
  else if (l.begin)
    m_Current = m_Weights.Pick(0, l.begin);
  else
    m_Current = m_Weights.Pick(0, l.end + 1);
  m_Previous = -1;
  return m_Current;
}

// One draw in [first, end): the file just queued is spared, the one
// before it given back its chance.
int32_t RandomListFiller::Step(uint32_t first, uint32_t end, SequenceList& list) {
  const SequenceLayout& l = m_Layout;
  if (l.Spares() && !l.loops) {
    // Drawing from all files: only the file just queued is spared.
    m_Weights.Zero(m_Current);
  } else if (l.Spares()) {
    // A loop section of one file past index 0 keeps its weight, since zeroing it would leave the
    // draw nothing to choose from.
    if (!(l.begin && l.begin == l.end)) m_Weights.Zero(m_Current);
    if (m_Previous != -1) m_Weights.Restore(m_Previous);
  }
  int32_t pick = m_Weights.Pick(first, end);
  if (pick < 0) {
    // Every weight spent: one reload, and when even that leaves nothing
    // the caller ends its list.
    m_Weights.Reload();
    // The reload also gives back the weight zeroed above, so this second draw may repeat the file
    // just queued.
    pick = m_Weights.Pick(first, end);
    if (pick < 0) return -1;
  }
  m_Previous = m_Current;
  m_Current = pick;
  list.Add(pick);
  // Without loops, this rules out only direct repeats. Lacking the flag, a spared file stays at
  // zero until the reload above, so the files are used up before one returns.
  if (l.flags & SequenceLayout::kNoRepeat) m_Weights.Restore(m_Previous);
  return pick;
}

// Entries already in the list count towards its length, so a caller may queue the result of First
// before calling this.
void RandomListFiller::FillStart(SequenceList& first, SequenceList& second) {
  const SequenceLayout& l = m_Layout;
  if (!l.count || m_Current < 0) return;
  if (!l.loops) {
    while (first.Count() < l.count && first.Count() < first.Room())
      if (Step(0, l.count, first) < 0) break;
    return;
  }
  if (!l.Endless()) {
    // A full list ends the passes: a loop count near the 32-bit limit
    // would otherwise draw for a very long time.
    for (uint32_t pass = 0; pass < l.loops && first.Count() < first.Room(); ++pass) {
      // One pass of a finite loop is a single draw, not a run through the section: 3 loops queue 3
      // files here.
      if (Step(l.begin, l.end + 1, first) < 0) break;
      if (l.Spares()) m_Weights.RestoreAllBut(m_Previous);
    }
    if (l.end + 1 < l.count) {
      // The outro is drawn directly, so it leaves m_Current and m_Previous on the loop files.
      const int32_t outro = m_Weights.Pick(l.end + 1, l.count);
      if (outro >= 0) first.Add(outro);
    }
    return;
  }
  const uint32_t length = std::min<uint32_t>(EndlessListLength(l), first.Room());
  const uint32_t pass = l.end + 1 - l.begin;
  // List length at which the first pass ends. With begin 2 and end 4 a pass is 3 draws, and
  // weights come back when the first list holds 4, 7, 10 and so on; the extra one accounts for an
  // intro file at the head.
  uint32_t mark = pass + (l.begin ? 1 : 0);
  SequenceList* lists[2] = {&first, &second};
  for (SequenceList* list : lists) {
    const uint32_t limit = std::min(length, list->Room());
    while (list->Count() < limit) {
      while (list->Count() < mark && list->Count() < limit)
        if (Step(l.begin, l.end + 1, *list) < 0) return;
      if (l.Spares()) m_Weights.RestoreAllBut(m_Previous);
      mark += pass;
    }
  }
  // The file before the current one may still be at zero; giving its chance back leaves no stale
  // zero for the next user of the weights.
  m_Weights.Restore(m_Previous);
}

// Continues from the m_Current and m_Previous of the last fill, so that sparing also works across
// the border between two lists. Layouts that are not endless get nothing.
void RandomListFiller::FillRefill(SequenceList& list) {
  const SequenceLayout& l = m_Layout;
  if (!l.count || !l.Endless()) return;
  const uint32_t limit = std::min(EndlessListLength(l), list.Room());
  const uint32_t pass = l.end + 1 - l.begin;
  while (list.Count() < limit) {
    for (uint32_t i = 0; i < pass && list.Count() < limit; ++i)
      if (Step(l.begin, l.end + 1, list) < 0) {
        m_Weights.Restore(m_Previous);
        return;
      }
    if (l.Spares()) m_Weights.RestoreAllBut(m_Previous);
  }
  m_Weights.Restore(m_Previous);
}

int32_t RandomListFiller::PickOutro() {
  const SequenceLayout& l = m_Layout;
  const int32_t pick = m_Weights.Pick(l.end + 1, l.count);
  // The whole outro section is zeroed, not just the pick, so the AddSpent calls in
  // FillFinishingStop cannot add a second outro file.
  for (uint32_t i = l.end + 1; i < l.count; ++i) m_Weights.Zero(static_cast<int32_t>(i));
  return pick;
}

int32_t RandomListFiller::AddSpent(uint32_t first, uint32_t end, SequenceList& list) {
  const int32_t pick = m_Weights.Pick(first, end);
  if (pick >= 0) {
    list.Add(pick);
    m_Weights.Zero(pick);
  }
  return pick;
}

// Builds the list for a stop that lets the current entry finish. With begin 2, end 3, 6 files and
// both the loop pass and outro flags set, an intro stop can give 2, 3, then one of 4 or 5. With
// the outro flag alone it gives one outro file.
void RandomListFiller::FillFinishingStop(uint32_t state, SequenceList& list) {
  const SequenceLayout& l = m_Layout;
  const uint32_t f = l.flags;
  if (!l.count) return;
  m_Weights.Reload();
  const bool loopPass = f & SequenceLayout::kStopLoopPass, outro = f & SequenceLayout::kStopOutro;
  int32_t first = -1;
  if (state == ChildSequence::kIntro || state == ChildSequence::kLoop) {
    if (loopPass) {
      first = m_Weights.Pick(l.begin, l.end + 1);
      if (first >= 0 && l.Spares()) m_Weights.Zero(first);
    }
    if (first < 0 && outro) first = PickOutro();
  } else if (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopOutro)) {
    first = PickOutro();
  }
  // Without a file to follow, the list ends after the entry being played
  // (rather than playing the last queued file once more).
  if (first < 0) return;
  list.Add(first);
  m_Weights.Zero(first);
  if (state == ChildSequence::kIntro || state == ChildSequence::kLoop) {
    if (loopPass) {
      const int32_t pick = m_Weights.Pick(l.begin, l.end + 1);
      if (pick >= 0) {
        list.Add(pick);
        if (l.Spares()) m_Weights.Zero(pick);
        if (f & SequenceLayout::kNoRepeat) m_Weights.Restore(first);
      }
    }
    if (outro) AddSpent(l.end + 1, l.count, list);
  } else if (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopOutro)) {
    AddSpent(l.end + 1, l.count, list);
  }
}

// Shorter than the finishing stop: at most one loop file, drawn through Step so that the playing
// file can be spared, and one outro file.
void RandomListFiller::FillCuttingStop(uint32_t state, SequenceList& list) {
  const SequenceLayout& l = m_Layout;
  const uint32_t f = l.flags;
  if (!l.count) return;
  m_Weights.Reload();
  if (state == ChildSequence::kIntro || state == ChildSequence::kLoop) {
    // No file has index -1, so this restores all weights from f_Chance, replacing what Reload just
    // loaded.
    if (state == ChildSequence::kLoop && (f & SequenceLayout::kStopLoopPass)) m_Weights.RestoreAllBut(-1);
    if ((f & SequenceLayout::kStopLoopPass) && l.begin <= l.end) Step(l.begin, l.end + 1, list);
    if (f & SequenceLayout::kStopOutro) AddSpent(l.end + 1, l.count, list);
  } else if (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopOutro)) {
    AddSpent(l.end + 1, l.count, list);
  }
}

// Range check for the chosen file. A bad index, including -1 from a failed draw, sets m_Current to
// -1, and Next and StopNext then keep returning -1 until Start runs again.
int32_t ChildSequence::Take(int32_t file) {
  m_Current = file >= 0 && static_cast<uint32_t>(file) < m_Layout.count ? file : -1;
  if (m_Current >= 0 && m_Random && m_Layout.Spares()) m_Weights.Zero(m_Current);
  return m_Current;
}

int32_t ChildSequence::Draw(uint32_t first, uint32_t end) { return m_Random ? m_Weights.Pick(first, end) : -1; }

int32_t ChildSequence::Start() {
  const SequenceLayout& l = m_Layout;
  m_Passes = 0;
  if (!l.count) return m_Current = -1;
  if (!m_Random) {
    m_State = l.loops ? (l.begin ? kIntro : kLoop) : kWhole;
    return Take(0);
  }
  m_Weights.Reload();
  if (!l.loops) {
    // The opening draw counts as the first pass, so 3 files give 3 plays: Next allows passes 2 and
    // 3 and ends at 4.
    m_Passes = 1;
    m_State = kWhole;
    return Take(Draw(0, l.count));
  }
  m_State = l.begin ? kIntro : kLoop;
  return Take(Draw(0, l.begin ? l.begin : l.end + 1));
}

int32_t ChildSequence::Next() {
  if (m_Current < 0) return -1;
  return m_Random ? NextRandom() : NextOrdered();
}

int32_t ChildSequence::NextOrdered() {
  const SequenceLayout& l = m_Layout;
  uint32_t next = static_cast<uint32_t>(m_Current) + 1;
  if (l.Endless()) {
    if (next > l.end) next = l.begin;
    if (next >= l.begin) m_State = kLoop;
  } else if (l.loops) {
    if (m_State == kIntro) {
      if (next >= l.begin) m_State = kLoop;
    } else if (m_State == kLoop && next > l.end) {
      next = l.begin;
      // Counted each time the section ends, so 2 loops return to begin twice and the third end
      // leads into the outro.
      if (++m_Passes > l.loops) {
        next = l.end + 1;
        m_State = kOutro;
      }
    }
  }
  return Take(next < l.count ? static_cast<int32_t>(next) : -1);
}

int32_t ChildSequence::NextRandom() {
  const SequenceLayout& l = m_Layout;
  const int32_t ended = m_Current;
  switch (m_State) {
    case kWhole:
      if (++m_Passes > l.count) return m_Current = -1;
      return Take(Draw(0, l.count));
    case kIntro: m_State = kLoop; return Take(Draw(l.begin, l.end + 1));
    case kLoop: {
      // The file that just ended is counted. With 3 loops, three loop files play before the outro,
      // whether or not an intro came first, since without one Start has drawn the first of them.
      // Endless play skips the counter.
      if (!l.Endless() && ++m_Passes >= l.loops) {
        if (l.end + 1 >= l.count) return m_Current = -1;
        m_State = kOutro;
        return Take(Draw(l.end + 1, l.count));
      }
      int32_t pick = Draw(l.begin, l.end + 1);
      if (pick < 0) {
        m_Weights.RestoreAllBut(-1);
        // Unlike the reload in Step, the refreshed weights still bar the file that just ended,
        // unless it is the only one in the section.
        if (l.Spares() && l.begin != l.end) m_Weights.Zero(ended);
        pick = Draw(l.begin, l.end + 1);
      }
      return Take(pick);
    }
    default: return m_Current = -1;
  }
}

// Call it repeatedly after a stop; m_State carries the progress from section to section. In order,
// with 6 files, begin 2, end 3, all stop flags and file 0 playing in the intro, it returns 1, 2,
// 3, 4, 5 and then -1. At random it gives at most one loop file and one outro file.
int32_t ChildSequence::StopNext() {
  const SequenceLayout& l = m_Layout;
  if (m_Current < 0) return -1;
  const uint32_t f = l.flags;
  if (!m_Random) {
    const uint32_t next = static_cast<uint32_t>(m_Current) + 1;
    switch (m_State) {
      case kIntro:
        if ((f & SequenceLayout::kStopIntro) && next < l.begin) return Take(static_cast<int32_t>(next));
        if (f & SequenceLayout::kStopLoopPass) {
          m_State = kLoop;
          return Take(static_cast<int32_t>(l.begin));
        }
        break;
      case kLoop:
        if ((f & (SequenceLayout::kStopIntro | SequenceLayout::kStopLoopPass)) && next <= l.end)
          return Take(static_cast<int32_t>(next));
        break;
      case kOutro:
        return (f & (SequenceLayout::kStopIntro | SequenceLayout::kStopOutro)) && next < l.count
                   ? Take(static_cast<int32_t>(next))
                   : (m_Current = -1);
      default: return m_Current = -1;
    }
  } else if (m_State == kIntro && (f & SequenceLayout::kStopLoopPass)) {
    // The state moves on before the draw, so a failed draw falls through to the outro below.
    m_State = kLoop;
    const int32_t pick = Draw(l.begin, l.end + 1);
    if (pick >= 0) return Take(pick);
  } else if (m_State != kIntro && m_State != kLoop) {
    return m_Current = -1;
  }
  if ((f & SequenceLayout::kStopOutro) && l.end + 1 < l.count) {
    m_State = kOutro;
    return Take(m_Random ? Draw(l.end + 1, l.count) : static_cast<int32_t>(l.end + 1));
  }
  return m_Current = -1;
}

// Time left before the fade must begin: 10 long, 2 elapsed and a fade of 3 give 5. If that moment
// has passed, as with 4, 2 and 3, a tiny positive delay is returned instead of -1.
float CrossFadeDelay(float duration, float elapsed, float fade) {
  const float delay = duration - elapsed - fade;
  return delay < 0.0f ? 0.0001f : delay;
}

}  // namespace slib
