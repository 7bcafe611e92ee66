#pragma once
// The file sequencer of the sequenced container modes: which files follow
// one another when an item plays its files as intro [0, B), loop section
// [B, E] and outro (E, n), in order or by weighted draws.
//
// The play-list modes (ordered 2, random 3) lay whole lists of file
// indexes out ahead for one wave player; the child-per-file modes (ordered
// 5, random 6, and the cross-fading 9) step from the file that just ended
// to the next. Stopping lets the sequence run out through the sections the
// item's stop bits name. Nothing here touches a voice: the container turns
// the files into children or play-list entries.
#include <cstdint>

namespace slib {

class SoundItemDescriptor;
struct SoundFileDesc;

struct SequenceLayout {
  static constexpr uint32_t kEndless = 0xFFFFFFFFu;
  // Stop bits of the item's mode flags.
  static constexpr uint32_t kNoRepeat = 0x2;
  static constexpr uint32_t kNoRepeatUntilAll = 0x4;
  static constexpr uint32_t kCuttingRestart = 0x8;
  static constexpr uint32_t kStopIntro = 0x10;
  static constexpr uint32_t kStopLoopPass = 0x20;
  static constexpr uint32_t kStopOutro = 0x40;

  // The item's counts, with the loop bounds kept inside the files (a loop
  // end past the last file ends at the last file, a begin past the end
  // starts at the end).
  static SequenceLayout Of(const SoundItemDescriptor& item);
  bool Endless() const { return loops == kEndless; }
  bool Spares() const { return flags & (kNoRepeat | kNoRepeatUntilAll); }

  uint32_t count = 0;
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t loops = 0;  // passes after the first; kEndless loops for ever
  uint32_t flags = 0;
};

// File indexes in a block of fixed room; files past the room are dropped.
class SequenceList {
 public:
  explicit SequenceList(uint32_t room);
  ~SequenceList();
  SequenceList(const SequenceList&) = delete;
  SequenceList& operator=(const SequenceList&) = delete;

  bool Add(int32_t file);
  void Clear() { m_Count = 0; }
  uint32_t Count() const { return m_Count; }
  uint32_t Room() const { return m_Room; }
  int32_t operator[](uint32_t i) const { return i < m_Count ? m_pFiles[i] : -1; }

 private:
  int32_t* m_pFiles = nullptr;
  uint32_t m_Count = 0;
  uint32_t m_Room = 0;
};

// The working weights of one instance: reloaded from the item's chances,
// a file given back its own chance, spared files held at 0.
class SequenceWeights {
 public:
  SequenceWeights() = default;
  // weights: the instance's copy; working: what a reload copies from;
  // files: each file's own chance.
  SequenceWeights(float* weights, const float* working, const SoundFileDesc* files, uint32_t count)
      : m_pWeights(weights), m_pWorking(working), m_pFiles(files), m_Count(count) {}

  void Reload();
  void Restore(int32_t file);
  void RestoreAllBut(int32_t file);
  void Zero(int32_t file);
  // -1 when nothing in [first, end) has weight.
  int32_t Pick(uint32_t first, uint32_t end) const;
  bool Valid() const { return m_pWeights && m_pWorking && m_pFiles && m_Count; }

 private:
  float* m_pWeights = nullptr;
  const float* m_pWorking = nullptr;
  const SoundFileDesc* m_pFiles = nullptr;
  uint32_t m_Count = 0;
};

// Ordered play lists (mode 2).
// The whole sequence of a finite loop count: intro, loop section 1 + loops
// times, outro. Room: LoopedLength(layout).
uint32_t OrderedListRoom(const SequenceLayout& layout);
void FillOrderedList(const SequenceLayout& layout, SequenceList& list);
// The endless start: the first list runs from file 0 through the loop
// section until it holds max(20, 2n) files, the second from B likewise.
uint32_t EndlessListLength(const SequenceLayout& layout);
void FillEndlessLists(const SequenceLayout& layout, SequenceList& first, SequenceList& second);
// One loop pass, queued when the player has moved to the other list.
void FillLoopPass(const SequenceLayout& layout, SequenceList& list);
// What a stop lets follow the file being played (marker state 1 intro,
// 2 loop section, 3 outro), by the stop bits.
void FillOrderedStop(const SequenceLayout& layout, uint32_t state, int32_t file, SequenceList& list);

// Random play lists (mode 3). When the weights leave nothing to draw the
// fill reloads them once, then ends the list instead of spinning.
class RandomListFiller {
 public:
  RandomListFiller(const SequenceLayout& layout, SequenceWeights& weights) : m_Layout(layout), m_Weights(weights) {}
  // The first file: from the intro, the loop section when there is no
  // intro, or all files without a loop count. -1 when none can be drawn.
  int32_t First();
  // The lists that follow the first file (already added by the caller).
  void FillStart(SequenceList& first, SequenceList& second);
  // A refill of the list the player has left, for an endless loop.
  void FillRefill(SequenceList& list);
  // What a stop lets follow the file being played, drawn from the
  // sections the stop bits name (marker state 1 intro, 2 loop section,
  // 3 outro; 0, without sections, counts as the outro). The weights are
  // reloaded first. A finishing stop's empty list means nothing follows.
  void FillFinishingStop(uint32_t state, SequenceList& list);
  void FillCuttingStop(uint32_t state, SequenceList& list);
  int32_t Current() const { return m_Current; }

 private:
  int32_t Step(uint32_t first, uint32_t end, SequenceList& list);
  // A draw from the outro after which no outro file is drawn again.
  int32_t PickOutro();
  // A draw added to the list with its weight spent; -1 when none.
  int32_t AddSpent(uint32_t first, uint32_t end, SequenceList& list);
  const SequenceLayout& m_Layout;
  SequenceWeights& m_Weights;
  int32_t m_Current = -1;
  int32_t m_Previous = -1;
};

// Child-per-file sequences (modes 5, 6 and the choices of 9).
class ChildSequence {
 public:
  enum State : uint32_t { kWhole = 0, kIntro = 1, kLoop = 2, kOutro = 3 };

  ChildSequence() = default;
  // Without weights the files follow in order.
  ChildSequence(const SequenceLayout& layout, const SequenceWeights* weights)
      : m_Layout(layout), m_Weights(weights ? *weights : SequenceWeights()), m_Random(weights != nullptr) {}
  // The first file; -1 when none.
  int32_t Start();
  // The file after the one that ended; -1 ends the sequence.
  int32_t Next();
  // While stopping: the file that lets the sequence run out; -1 none.
  int32_t StopNext();
  int32_t Current() const { return m_Current; }
  uint32_t State() const { return m_State; }

 private:
  int32_t NextOrdered();
  int32_t NextRandom();
  int32_t Take(int32_t file);
  int32_t Draw(uint32_t first, uint32_t end);
  SequenceLayout m_Layout;
  SequenceWeights m_Weights;
  bool m_Random = false;
  int32_t m_Current = -1;
  uint32_t m_State = kWhole;
  uint32_t m_Passes = 0;
};

// Seconds until the next file of a cross-fading sequence starts: the
// current file's duration less the time it has played and the fade's
// length, never below a tenth of a millisecond.
float CrossFadeDelay(float duration, float elapsed, float fade);

}  // namespace slib
