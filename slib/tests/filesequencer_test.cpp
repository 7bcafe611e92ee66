// The file sequencer: ordered and random play lists, the child-per-file
// steps with their stops, and the cross-fade schedule.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "slib/filesequencer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundrandom.h"

namespace {

using slib::ChildSequence;
using slib::SequenceLayout;
using slib::SequenceList;
using slib::SequenceWeights;

// Checks play lists of file indices, built from a count, a loop range, a loop count and flag bits,
// against hand-written sequences or properties any draw must satisfy. A layout goes either to
// functions that fill a whole SequenceList or to a ChildSequence that hands out one file per call,
// and several tests put both through the same layout. SeqFiles and SeqRun turn the two forms into
// plain vectors for comparison. Random tests set the shared random cursor and take weights from
// the fixture, whose vectors back the weights object, so a test must finish with one Weights
// result before asking for another.
SequenceLayout SeqLayout(uint32_t n, uint32_t b, uint32_t e, uint32_t c, uint32_t flags = 0) {
  SequenceLayout l;
  l.count = n;
  l.begin = b;
  l.end = e;
  l.loops = c;
  l.flags = flags;
  return l;
}

// Copies the indices out in play order, so that a failed comparison prints both sequences whole.
std::vector<int32_t> SeqFiles(const SequenceList& list) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < list.Count(); ++i) out.push_back(list[i]);
  return out;
}

// Every file a child sequence gives until it ends (bounded).
std::vector<int32_t> SeqRun(ChildSequence& s, uint32_t limit = 64) {
  std::vector<int32_t> out;
  // A negative index marks the end of the sequence. The limit is tested after Next has run, so a
  // run cut at 10 files has already moved the sequence on to its eleventh.
  for (int32_t f = s.Start(); f >= 0 && out.size() < limit; f = s.Next()) out.push_back(f);
  return out;
}

// Weights of n files, each of the given chance, and the random cursor
// restored after the test.
class FileSequencerTest : public ::testing::Test {
 protected:
  // The cursor is shared by the whole process, so a seed set in one test would otherwise change
  // the draws of later ones.
  void SetUp() override { m_SavedCursor = slib::GetSoundRandomCursor(); }
  void TearDown() override { slib::SetSoundRandomCursor(m_SavedCursor); }
  // The result is given raw pointers into the three fixture vectors. Each call overwrites them,
  // which also puts back weights that earlier draws used up.
  SequenceWeights Weights(std::vector<float> chances) {
    m_Files.assign(chances.size(), slib::SoundFileDesc());
    for (size_t i = 0; i < chances.size(); ++i) m_Files[i].f_Chance = chances[i];
    m_Working = chances;
    m_Weights.assign(chances.size(), 0.0f);
    return SequenceWeights(m_Weights.data(), m_Working.data(), m_Files.data(), static_cast<uint32_t>(chances.size()));
  }
  std::vector<slib::SoundFileDesc> m_Files;
  std::vector<float> m_Working, m_Weights;
  uint32_t m_SavedCursor = 0;
};

// The loop count is the number of extra passes. With 5 files, loop 1 to 2 and count 2, the intro
// is 0, the pair 1, 2 plays three times and 3, 4 follow as the outro. In the last row the loop is
// file 3 alone and there is no outro.
TEST_F(FileSequencerTest, OrderedListsLayIntroLoopAndOutro) {
  struct Case {
    uint32_t n, b, e, c;
    std::vector<int32_t> files;
  } cases[] = {
      {5, 1, 2, 2, {0, 1, 2, 1, 2, 1, 2, 3, 4}},
      {5, 1, 2, 0, {0, 1, 2, 3, 4}},
      {3, 0, 2, 1, {0, 1, 2, 0, 1, 2}},
      {4, 3, 3, 2, {0, 1, 2, 3, 3, 3}},
  };
  for (const Case& k : cases) {
    const SequenceLayout l = SeqLayout(k.n, k.b, k.e, k.c);
    SequenceList list(slib::OrderedListRoom(l));
    slib::FillOrderedList(l, list);
    EXPECT_EQ(SeqFiles(list), k.files) << k.n << " " << k.b << " " << k.e << " " << k.c;
    // The child-per-file ordered mode walks the same files, then ends.
    ChildSequence child(l, nullptr);
    EXPECT_EQ(SeqRun(child), k.files);
  }
}

// With 5 files and loop 1 to 3, file 0 is heard once and file 4 never comes up. The second list is
// a follow-on, so it opens at the loop begin, 1, and not at the intro.
TEST_F(FileSequencerTest, EndlessOrderedListsKeepLoopingFromTheLoopBegin) {
  const SequenceLayout l = SeqLayout(5, 1, 3, SequenceLayout::kEndless);
  SequenceList first(slib::OrderedListRoom(l)), second(slib::OrderedListRoom(l)), pass(8);
  slib::FillEndlessLists(l, first, second);
  ASSERT_EQ(first.Count(), 20u);
  ASSERT_EQ(second.Count(), 20u);
  const std::vector<int32_t> head = {0, 1, 2, 3, 1, 2, 3, 1};
  const std::vector<int32_t> firstFiles = SeqFiles(first);
  EXPECT_EQ(std::vector<int32_t>(firstFiles.begin(), firstFiles.begin() + 8), head);
  EXPECT_EQ(second[0], 1);
  for (uint32_t i = 1; i < 20; ++i) {
    EXPECT_GE(first[i], 1);
    EXPECT_LE(first[i], 3);
  }
  slib::FillLoopPass(l, pass);
  EXPECT_EQ(SeqFiles(pass), (std::vector<int32_t>{1, 2, 3}));
  ChildSequence child(l, nullptr);
  // The limit is what ends this run, because an endless sequence gives no negative index by
  // itself.
  EXPECT_EQ(SeqRun(child, 10), (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

// Here the intro is 0 to 1, the loop 2 to 3 and the outro 4 to 5. Bit 0x10 keeps the rest of the
// intro, 0x20 one run through the loop and 0x40 the outro. The playing file is left out, so 0x50
// at file 0 gives 1, 4, 5. A section already passed is not played again, and the loop count of 3
// has no effect on a stop.
TEST_F(FileSequencerTest, OrderedStopsRunOutThroughTheSectionsTheirBitsName) {
  struct Case {
    uint32_t flags, state;
    int32_t file;
    std::vector<int32_t> list;
  } cases[] = {
      {0x10, ChildSequence::kIntro, 0, {1}},
      {0x20, ChildSequence::kIntro, 0, {2, 3}},
      {0x50, ChildSequence::kIntro, 0, {1, 4, 5}},
      {0x20, ChildSequence::kLoop, 2, {3}},
      {0x40, ChildSequence::kLoop, 2, {4, 5}},
      {0x00, ChildSequence::kLoop, 2, {}},
      {0x40, ChildSequence::kOutro, 4, {5}},
      {0x20, ChildSequence::kOutro, 4, {}},
  };
  for (const Case& k : cases) {
    const SequenceLayout l = SeqLayout(6, 2, 3, 3, k.flags);
    // Twelve places are more than any row needs, so a list that came out too long would show up
    // instead of being cut to fit.
    SequenceList list(12);
    slib::FillOrderedStop(l, k.state, k.file, list);
    EXPECT_EQ(SeqFiles(list), k.list) << std::hex << k.flags << " state " << k.state;
  }
}

// Flags 0x140 join the finishing bit 0x100 with the outro bit 0x40. The stop arrives on file 1 of
// the second pass, and file 2 of that pass is skipped.
TEST_F(FileSequencerTest, FinishingStopInTheLoopPlaysTheOutroOnly) {
  const SequenceLayout l = SeqLayout(5, 1, 2, SequenceLayout::kEndless, 0x140);
  ChildSequence s(l, nullptr);
  // Each call moves the sequence on. A braced list evaluates its elements from left to right, so
  // the order of these calls is guaranteed.
  std::vector<int32_t> files = {s.Start(), s.Next(), s.Next(), s.Next()};
  EXPECT_EQ(files, (std::vector<int32_t>{0, 1, 2, 1}));
  EXPECT_EQ(s.State(), ChildSequence::kLoop);
  EXPECT_EQ(s.StopNext(), 3);
  EXPECT_EQ(s.StopNext(), 4);
  EXPECT_EQ(s.StopNext(), -1);
  // Without the outro bit the stop ends with the current file.
  const SequenceLayout bare = SeqLayout(5, 1, 2, SequenceLayout::kEndless, 0x100);
  ChildSequence t(bare, nullptr);
  t.Start();
  t.Next();
  EXPECT_EQ(t.StopNext(), -1);
}

// The loop covers all five files and the loop count is 0, so one pass is a permutation of them.
// The property has to hold wherever the random cursor starts, hence several seeds.
TEST_F(FileSequencerTest, RandomListWithoutRepeatsPlaysEveryFileOnce) {
  for (uint32_t seed : {0u, 7u, 301u, 1999u}) {
    slib::SetSoundRandomCursor(seed);
    SequenceWeights w = Weights({1, 1, 1, 1, 1});
    const SequenceLayout l = SeqLayout(5, 0, 4, 0, 0x4);
    slib::RandomListFiller filler(l, w);
    SequenceList first(20), second(20);
    // The caller adds the opening file itself. FillStart then appends the other four to the same
    // list, which is why the count ends at five.
    ASSERT_TRUE(first.Add(filler.First()));
    filler.FillStart(first, second);
    const std::vector<int32_t> files = SeqFiles(first);
    EXPECT_EQ(files.size(), 5u);
    EXPECT_EQ(std::set<int32_t>(files.begin(), files.end()).size(), 5u) << seed;
    // A finite sequence that fits in the first list leaves the follow-on list empty.
    EXPECT_EQ(second.Count(), 0u);
  }
}

TEST_F(FileSequencerTest, RandomFillEndsInsteadOfSpinningWhenNoWeightIsLeft) {
  // A file of chance 0 and the no-repeat-until-all bit: after two draws
  // nothing has weight; the fill reloads once and completes.
  slib::SetSoundRandomCursor(11);
  SequenceWeights w = Weights({1, 1, 0});
  const SequenceLayout l = SeqLayout(3, 0, 2, 0, 0x4);
  slib::RandomListFiller filler(l, w);
  SequenceList first(8), second(8);
  ASSERT_TRUE(first.Add(filler.First()));
  filler.FillStart(first, second);
  ASSERT_EQ(first.Count(), 3u);
  // The first two draws use up files 0 and 1 in some order. The third comes after the reload and
  // may be either of them, but file 2 has chance 0 and stays out.
  EXPECT_NE(first[0], first[1]);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_NE(first[i], 2);
  // Every chance 0: no first file, and an endless fill returns at once.
  SequenceWeights none = Weights({0, 0, 0});
  const SequenceLayout endless = SeqLayout(3, 0, 2, SequenceLayout::kEndless, 0x4);
  slib::RandomListFiller empty(endless, none);
  SequenceList a(40), b(40);
  // -1 stands for no file at all, so it is not added to the list as the other tests do with First.
  EXPECT_EQ(empty.First(), -1);
  empty.FillStart(a, b);
  empty.FillRefill(a);
  EXPECT_EQ(a.Count(), 0u);
  EXPECT_EQ(b.Count(), 0u);
}

// With bit 0x2 the loop count is a number of single draws, not of extra passes. Count 3 over files
// 1 to 2 gives intro 0, three draws and outro 3, so five files in total.
TEST_F(FileSequencerTest, RandomLoopCountDrawsOneFilePerPass) {
  for (uint32_t seed : {3u, 90u, 777u}) {
    slib::SetSoundRandomCursor(seed);
    SequenceWeights w = Weights({1, 1, 1, 1});
    const SequenceLayout l = SeqLayout(4, 1, 2, 3, 0x2);
    slib::RandomListFiller filler(l, w);
    SequenceList first(32), second(32);
    ASSERT_EQ(filler.First(), 0);
    first.Add(0);
    filler.FillStart(first, second);
    ASSERT_EQ(first.Count(), 5u) << seed;  // intro, three passes, outro
    for (uint32_t i = 1; i < 4; ++i) {
      EXPECT_TRUE(first[i] == 1 || first[i] == 2);
      // The first loop draw follows the intro, so the comparison starts at the second. With two
      // candidates and no immediate repeat the draws alternate, as 1, 2, 1 or 2, 1, 2.
      if (i > 1) {
        EXPECT_NE(first[i], first[i - 1]) << "no immediate repeat";
      }
    }
    EXPECT_EQ(first[4], 3);
    // A loop count near the 32-bit limit stops drawing once the list is full.
    const SequenceLayout huge = SeqLayout(4, 1, 2, 0xFFFFFFFEu, 0x2);
    slib::RandomListFiller hugeFiller(huge, w);
    SequenceList bounded(16), unused(16);
    bounded.Add(hugeFiller.First());
    // One place of the sixteen is taken, so fifteen draws fill the list. A fill that obeyed the
    // count alone would go on for about four billion draws.
    hugeFiller.FillStart(bounded, unused);
    EXPECT_EQ(bounded.Count(), 16u);
    // The child-per-file random mode: intro, C loop files, outro.
    SequenceWeights cw = Weights({1, 1, 1, 1});
    ChildSequence child(l, &cw);
    const std::vector<int32_t> run = SeqRun(child);
    ASSERT_EQ(run.size(), 5u);
    EXPECT_EQ(run.front(), 0);
    EXPECT_EQ(run.back(), 3);
  }
}

// The first four files are a permutation of the loop. The fifth comes after the weights are
// reloaded, and the reload must not bring back the file that has just played.
TEST_F(FileSequencerTest, RandomChildrenPlayTheWholeLoopBeforeARepeat) {
  for (uint32_t seed : {5u, 64u, 1200u}) {
    slib::SetSoundRandomCursor(seed);
    SequenceWeights w = Weights({1, 1, 1, 1});
    const SequenceLayout l = SeqLayout(4, 0, 3, SequenceLayout::kEndless, 0x4);
    ChildSequence s(l, &w);
    const std::vector<int32_t> run = SeqRun(s, 9);
    ASSERT_EQ(run.size(), 9u);
    EXPECT_EQ(std::set<int32_t>(run.begin(), run.begin() + 4).size(), 4u) << seed;
    EXPECT_NE(run[4], run[3]) << seed;
  }
}

// The second and third values are both taken from the first: 10 - 2 - 2 = 6. When the fade is
// longer than the file, 1 - 0 - 2 would be negative, and the delay stays at a small positive value
// instead.
TEST_F(FileSequencerTest, CrossFadeStartsTheNextFileAFadeBeforeTheEnd) {
  EXPECT_FLOAT_EQ(slib::CrossFadeDelay(10.0f, 0.0f, 2.0f), 8.0f);
  EXPECT_FLOAT_EQ(slib::CrossFadeDelay(10.0f, 2.0f, 2.0f), 6.0f);
  EXPECT_FLOAT_EQ(slib::CrossFadeDelay(1.0f, 0.0f, 2.0f), 0.0001f);
}

}  // namespace

namespace {

// Which section each drawn file of a random stop list came from: 'i'
// intro, 'l' loop section, 'o' outro (n = 6, intro 0, loop 1-3, outro 4-5).
std::string SeqSections(const SequenceList& list) {
  std::string out;
  // The limits 1 and 3 are tied to the layout of the random stop test, so changing that layout
  // means changing this line too.
  for (uint32_t i = 0; i < list.Count(); ++i) out += list[i] < 1 ? 'i' : list[i] <= 3 ? 'l' : 'o';
  return out;
}

}  // namespace

// A random stop cannot be compared file by file, so each row gives the expected order of sections
// as letters. Finishing with 0x64 inside the loop expects two loop files and one outro file, while
// cutting draws one file for each section it plays.
TEST_F(FileSequencerTest, RandomStopsDrawTheRunOutFromTheSectionsTheirBitsName) {
  struct StopRow {
    bool finishing;
    uint32_t state;
    uint32_t flags;
    const char* sections;
  };
  const StopRow rows[] = {
      // Finishing: the outro bit alone draws one outro file.
      {true, ChildSequence::kLoop, 0x40, "o"},
      // A loop pass: two loop files (not the same one twice), then the outro.
      {true, ChildSequence::kLoop, 0x64, "llo"},
      {true, ChildSequence::kIntro, 0x24, "ll"},
      {true, ChildSequence::kOutro, 0x40, "o"},
      // Nothing named: nothing follows the file being played.
      {true, ChildSequence::kOutro, 0x20, ""},
      {true, ChildSequence::kWhole, 0x0, ""},
      // Cutting: one draw per section named.
      {false, ChildSequence::kIntro, 0x60, "lo"},
      {false, ChildSequence::kLoop, 0x20, "l"},
      {false, ChildSequence::kOutro, 0x10, "o"},
      {false, ChildSequence::kLoop, 0x10, ""},
  };
  for (uint32_t seed : {3u, 250u}) {
    for (const StopRow& r : rows) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " state " << r.state << " flags " << r.flags);
      slib::SetSoundRandomCursor(seed);
      // Weights are rebuilt for every row, because draws made for the previous row have changed
      // them.
      SequenceWeights w = Weights({1, 1, 1, 1, 1, 1});
      const SequenceLayout l = SeqLayout(6, 1, 3, SequenceLayout::kEndless, r.flags);
      slib::RandomListFiller filler(l, w);
      SequenceList list(30);
      if (r.finishing)
        filler.FillFinishingStop(r.state, list);
      else
        filler.FillCuttingStop(r.state, list);
      EXPECT_EQ(SeqSections(list), r.sections);
      // The prefix test also guards the two index reads, since lists with fewer than two files do
      // not reach them.
      if (SeqSections(list).rfind("ll", 0) == 0) {
        EXPECT_NE(list[0], list[1]);
      }
    }
  }
}
