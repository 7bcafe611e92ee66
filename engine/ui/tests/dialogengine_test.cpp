/*
 * Drives the dialog engine over small text lists and checks which entries a context offers and how
 * that set changes. Tests that need entries add them as files, resolve the list and only then
 * create a context. From there the cycle is list, validate, list again: a listing shows what can
 * be said now, and validating an entry says it. The effect on later listings comes from memory the
 * engine singleton keeps by entry id, not from the file. That engine and the random state are
 * shared by the process, so the fixture sets both up for each test.
 */
#include <gtest/gtest.h>

#include <set>

#include "dialogfixture.h"

namespace {

using testsupport::TxdEntry;
using testsupport::TxdFile;
using uitest::DialogTest;
using uitest::Entry;

// An entry written without this bit stays out of the listings until another entry's enables names
// it.
constexpr uint32_t kOn = DialogEntry::kEnabledByDefault;

TEST_F(DialogTest, ASpentEntryNeverReturnsAndACooldownHoldsForItsFrameTime) {
  TxdFile f;
  TxdEntry once = Entry(1, kOn | DialogEntry::kOnce);
  TxdEntry cooled = Entry(2, kOn);
  cooled.cooldown = 2.0f;
  f.entries = {once, cooled};
  Add(f, 0xA);
  Resolve();
  DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
  EXPECT_EQ(List(context), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(dialogs::Validate(&m_List, context, Value(1)), 1);
  EXPECT_EQ(dialogs::Validate(&m_List, context, Value(2)), 1);
  EXPECT_TRUE(List(context).empty());
  DialogEngine& engine = DialogEngine::Get();
  // The two ticks add up to 1.99, just short of the cooldown of 2.0; the 0.02 below brings the sum
  // to 2.01 and entry 2 returns. Entry 1 keeps a timer of -1 that no amount of ticking changes,
  // which is how a spent entry differs from a cooling one.
  engine.Tick(1.0f);
  engine.Tick(0.99f);
  EXPECT_TRUE(List(context).empty());
  engine.Tick(0.02f);
  EXPECT_EQ(List(context), (std::vector<uint32_t>{2}));
  engine.Tick(1000.0f);
  EXPECT_EQ(engine.GetMemory(1).mf_Timer, -1.0f);
  EXPECT_EQ(List(context), (std::vector<uint32_t>{2}));
}

// A sticky node over two leaves, with the given pick rule, under nothing.
TxdFile NodeFile(uint32_t rule) {
  TxdFile f;
  f.entries = {Entry(10, kOn | DialogEntry::kSticky | rule, {11, 12}), Entry(11, kOn), Entry(12, kOn)};
  // Only child 12 has category 3, so a filter on 3 tells the two children apart and a filter on
  // any other number can't select 12.
  f.entries[2].category = 3;
  return f;
}

TEST_F(DialogTest, NoRepetitionRulesStopOrStartOverWhenEveryChildWasSaid) {
  for (uint32_t rule : {DialogEntry::kRandomStopWhenDone, DialogEntry::kRandomCycle}) {
    SCOPED_TRACE(rule);
    // SetUp runs once per test, not once per rule, so the engine and the files are set up again
    // here. The list holds raw pointers to files that m_Files owns, which is why it is emptied
    // first.
    DialogEngine::Get().Init();
    m_List.m_Files.clear();
    m_Files.clear();
    Add(NodeFile(rule), 0xB);
    Resolve();
    DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
    const DialogEntry* node = dialogs::FindById(&m_List, 10);
    ASSERT_EQ(dialogs::Validate(&m_List, context, Value(10)), 1);
    EXPECT_EQ(context->mu32_Current, 10u);
    std::set<uint32_t> said;
    // Two passes, one for each child of the node. The context has to stay on node 10 after a child
    // is validated, or the second listing would not be drawn from the same children.
    for (int i = 0; i < 2; ++i) {
      std::vector<uint32_t> listed = List(context);
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(said.count(listed[0]), 0u) << "a child is not picked twice in one round";
      said.insert(listed[0]);
      ASSERT_EQ(dialogs::Validate(&m_List, context, Value(listed[0])), 1);
      EXPECT_EQ(context->mu32_Current, 10u);  // sticky
    }
    EXPECT_EQ(DialogEngine::Get().GetState(10), 3);
    // The parent's availability sees no child left for either rule.
    EXPECT_EQ(dialogs::IsValidable(&m_List, context, node, true), 0);
    // Availability and listing answer differently for a finished cycle: the node counts as
    // unavailable from outside, yet a context already standing on it is offered a child again.
    // With the stopping rule both come out empty.
    if (rule == DialogEntry::kRandomStopWhenDone) {
      EXPECT_TRUE(List(context).empty());
    } else {
      EXPECT_EQ(List(context).size(), 1u);
    }
  }
}

TEST_F(DialogTest, ANodeWithARuleListsAtMostOneChildWhateverTheMaximumAndCategory) {
  // The final 0u is a node without a rule, the contrast to the others. For categories 9, -1 and 3
  // it lists 0, 2 and 1 children, while a node with a rule lists 1 each time.
  for (uint32_t rule : {DialogEntry::kRandom, DialogEntry::kRandomNotLast, DialogEntry::kRandomCycle,
                        DialogEntry::kRandomStopWhenDone, DialogEntry::kSequential, 0u}) {
    SCOPED_TRACE(rule);
    DialogEngine::Get().Init();
    m_List.m_Files.clear();
    m_Files.clear();
    Add(NodeFile(rule), 0xB);
    Resolve();
    DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
    ASSERT_EQ(dialogs::Validate(&m_List, context, Value(10)), 1);
    // Category 9 matches no child: only the rule-less node filters by it.
    const size_t expected = rule ? 1u : 0u;
    EXPECT_EQ(List(context, 9, 16).size(), expected);
    EXPECT_EQ(List(context, -1, 16).size(), rule ? 1u : 2u);
    const std::vector<uint32_t> filtered = List(context, 3, 16);
    // A rule picks without regard to the category, so 11 is a valid answer here although only 12
    // has category 3.
    if (rule) {
      ASSERT_EQ(filtered.size(), 1u);
      EXPECT_TRUE(filtered[0] == 11 || filtered[0] == 12);
    } else {
      EXPECT_EQ(filtered, std::vector<uint32_t>{12});
    }
  }
}

TEST_F(DialogTest, ASequentialNodeWalksItsChildrenInOrder) {
  Add(NodeFile(DialogEntry::kSequential), 0xB);
  Resolve();
  DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
  ASSERT_EQ(dialogs::Validate(&m_List, context, Value(10)), 1);
  // Validating the node reset its own pick memory to 0: child 1 is next.
  EXPECT_EQ(List(context), std::vector<uint32_t>{12});
  ASSERT_EQ(dialogs::Validate(&m_List, context, Value(12)), 1);
  // The walk wraps: after index 1 (entry 12), the last of two children, comes index 0 (entry 11)
  // again.
  EXPECT_EQ(List(context), std::vector<uint32_t>{11});
  ASSERT_EQ(dialogs::Validate(&m_List, context, Value(11)), 1);
  EXPECT_EQ(List(context), std::vector<uint32_t>{12});
}

TEST_F(DialogTest, EnablesDisablesAndMissingLinksAreSkipped) {
  TxdFile f;
  TxdEntry opener = Entry(1, kOn);
  opener.enables = {2, 99};   // 99 names no entry
  opener.disables = {3, 98};
  TxdEntry broken = Entry(4, kOn, {97});  // its only child is missing
  f.entries = {opener, Entry(2, 0), Entry(3, kOn), broken};
  Add(f, 0xC);
  Resolve();
  DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
  // Entry 2 is missing because it starts disabled, entry 4 because a node whose only child can't
  // be found has nothing to lead to. Validating 1 then swaps 3 for 2, and the unknown ids 99 and
  // 98 don't stop the valid ones beside them.
  EXPECT_EQ(List(context), (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(dialogs::Validate(&m_List, context, Value(1)), 1);
  EXPECT_EQ(List(context), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(dialogs::FindById(&m_List, 99), nullptr);
}

TEST_F(DialogTest, ContextsCoverTheirFilesOnly) {
  TxdFile a, b;
  a.entries = {Entry(1, kOn)};
  b.entries = {Entry(2, kOn)};
  Add(a, 0xA1);
  Add(b, 0xB2);
  Resolve();
  // No file has the key 0x5555. It is dropped without failing the creation, so the context ends up
  // with one file for two keys.
  const big::Key keys[] = {0xB2, 0x5555};
  DialogContext* context = DialogEngine::Get().CreateContext(&m_List, keys, 2);
  ASSERT_EQ(context->m_Files.size(), 1u);
  EXPECT_FALSE(context->mb_SharesFiles);
  EXPECT_EQ(List(context), std::vector<uint32_t>{2});
  EXPECT_EQ(dialogs::Validate(&m_List, context, Value(1)), 0);
  // A refused validation leaves no trace: the state still reads -1, as for an entry never used.
  EXPECT_EQ(DialogEngine::Get().GetMemory(1).mi32_State, -1);
  // 5 differs from the untouched -1, so a reset that wrongly reached entry 1 would show.
  DialogEngine::Get().SetState(1, 5);
  dialogs::RandomReset(&m_List, context, Value(1));
  EXPECT_EQ(DialogEngine::Get().GetState(1), 5) << "a reset outside the context's files does nothing";
  EXPECT_EQ(dialogs::Validate(&m_List, context, Value(2)), 1);
}

TEST_F(DialogTest, AGlobalEntryVisibleInTheContextsFilesIsListedTwice) {
  TxdFile f;
  f.entries = {Entry(7, kOn | DialogEntry::kGlobal), Entry(8, kOn)};
  Add(f, 0xD);
  Resolve();
  DialogContext* context = DialogEngine::Get().CreateContext(&m_List, nullptr, 0);
  // Entry 7 comes once as a global entry and once from the context's own file, so callers must
  // expect duplicates. Each copy uses up a place: with a maximum of 2, entry 8 no longer fits.
  EXPECT_EQ(List(context), (std::vector<uint32_t>{7, 7, 8}));
  EXPECT_EQ(List(context, -1, 2), (std::vector<uint32_t>{7, 7})) << "the maximum is kept";
}

TEST_F(DialogTest, ContextStackKeepsTheDefaultAndMovesTheLastIntoAHole) {
  DialogEngine& engine = DialogEngine::Get();
  ASSERT_EQ(engine.GetContextCount(), 1u);
  DialogContext* def = engine.GetContext(0);
  EXPECT_EQ(def->mp_Owner, nullptr);
  EXPECT_EQ(engine.CreateContext(nullptr, nullptr, 0), def);
  EXPECT_EQ(engine.DestroyContext(def), 0);
  DialogContext* a = engine.CreateContext(&m_List, nullptr, 0);
  DialogContext* b = engine.CreateContext(&m_List, nullptr, 0);
  DialogContext* c = engine.CreateContext(&m_List, nullptr, 0);
  // The default, a, b and c hold indices 0 to 3 and these five take 4 to 8, which makes 9 contexts
  // with the last at index 8.
  for (int i = 0; i < 5; ++i) engine.CreateContext(&m_List, nullptr, 0);  // past the first 4 slots
  ASSERT_EQ(engine.GetContextCount(), 9u);
  DialogContext* last = engine.GetContext(8);
  // Destroying b moves the context at index 8 into index 2. Pointers to the remaining contexts
  // stay good, but an index held across a destroy may name another context.
  EXPECT_EQ(engine.DestroyContext(b), 1);
  EXPECT_EQ(engine.GetContext(2), last);
  EXPECT_EQ(engine.GetContext(1), a);
  EXPECT_EQ(engine.GetContext(3), c);
  EXPECT_EQ(engine.GetContextCount(), 8u);
  // Unlike DestroyContext, Reset removes the default too, so the next context created takes index
  // 0.
  engine.Reset();
  EXPECT_EQ(engine.GetContextCount(), 0u);
  DialogContext* owned = engine.CreateContext(&m_List, nullptr, 0);
  EXPECT_EQ(engine.GetContext(0), owned);
}

TEST_F(DialogTest, AlternativesPickTextsByTheirRule) {
  TxdFile f;
  TxdEntry line = Entry(1, kOn | DialogEntry::kTextFromAlternative | DialogEntry::kSequential);
  line.alternatives = {2, 3, 4};
  TxdEntry noText = Entry(5, kOn);
  // A text key of 0 counts as no text, so this entry gives the same count as an id that doesn't
  // exist.
  noText.texts[0] = 0;
  TxdEntry cycle = Entry(6, kOn | DialogEntry::kTextFromAlternative | DialogEntry::kAlternativeCycle);
  cycle.alternatives = {2, 3};
  f.entries = {line, Entry(2, 0), Entry(3, 0), Entry(4, 0), noText, cycle};
  Add(f, 0xE);
  Resolve();
  big::Key out[4];
  // Entry gives each text the key 0x7000 plus its id, so these are alternatives 2, 3, 4 and then 2
  // again. Nothing was validated beforehand, so the walk begins at the first one, and the
  // alternatives supply texts although they are not enabled.
  for (uint32_t expected : {0x7002u, 0x7003u, 0x7004u, 0x7002u}) {
    EXPECT_EQ(dialogs::GetTextList(&m_List, 1, out), 1u);
    EXPECT_EQ(out[0], expected);
  }
  EXPECT_EQ(dialogs::GetTextList(&m_List, 5, out), 0u);
  EXPECT_EQ(dialogs::GetTextList(&m_List, 404, out), 0u);
  // A round without repetition, and a new round never starts with the
  // alternative that ended the last.
  std::set<big::Key> round;
  big::Key last = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(dialogs::GetTextList(&m_List, 6, out), 1u);
    round.insert(out[0]);
    last = out[0];
  }
  EXPECT_EQ(round.size(), 2u);
  ASSERT_EQ(dialogs::GetTextList(&m_List, 6, out), 1u);
  EXPECT_NE(out[0], last);
}

TEST(QuickRandom, RepeatsItsSequenceAfterAReset) {
  const uint32_t saved = mth::FastRandom::GetState();
  mth::FastRandom::SetState(42);
  std::vector<uint32_t> first;
  for (int i = 0; i < 8; ++i) first.push_back(mth::FastRandom::Next());
  mth::FastRandom::SetState(42);
  for (uint32_t v : first) EXPECT_EQ(mth::FastRandom::Next(), v);
  EXPECT_EQ(first[0], 61304u);  // (42 x 3877 + 29573) & 0x1FFFF = 61335; 61335 ^ (61335 >> 8)
  // No fixture restores the state for a plain TEST. The checks above are EXPECTs, which carry on
  // after a failure; an ASSERT would return before this line.
  mth::FastRandom::SetState(saved);
}

}  // namespace
