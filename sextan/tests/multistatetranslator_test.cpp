// Composite multistates: mixed-radix combined stages, registration that is
// kept only while unchanged, pass-through of plain ids, removal, and a
// component that moves to a later composite.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "sextan/multistate/multistatetranslator.h"

namespace Sextan::testing {
namespace {

void Register(MultiStateTranslator& t, uint16_t composite, std::initializer_list<std::pair<uint16_t, uint16_t>> list) {
  NavArray<MultiStatePair> pairs;
  for (const auto& [id, count] : list) pairs.Append(MultiStatePair{id, count});
  t.RegisterTranslation(composite, pairs);
}

TEST(MultiStateTranslatorTest, ComponentsCombineIntoTheCompositeStage) {
  MultiStateTranslator t;
  // A = 10 with 2 stages, B = 11 with 3: strides 3 and 1.
  Register(t, 10, {{10, 2}, {11, 3}});
  EXPECT_TRUE(t.IsComposite(10));
  MultiStateId out = t.Translate({11, 2});
  EXPECT_EQ(out.id, 10);
  EXPECT_EQ(out.stage, 2);
  out = t.Translate({10, 1});
  EXPECT_EQ(out.id, 10);
  EXPECT_EQ(out.stage, 5);
  uint16_t stage = 0;
  ASSERT_TRUE(t.GetComponentStage(10, stage));
  EXPECT_EQ(stage, 1);  // the component's own stage, not the combined one
  EXPECT_FALSE(t.GetComponentStage(12, stage));
  // A plain id passes through.
  out = t.Translate({12, 4});
  EXPECT_EQ(out.id, 12);
  EXPECT_EQ(out.stage, 4);
  NavArray<MultiStatePair> pairs;
  ASSERT_TRUE(t.GetTranslationPairs(10, pairs));
  ASSERT_EQ(pairs.GetCount(), 2u);
  EXPECT_EQ(pairs[1].m_MultiStateId, 11);
  EXPECT_EQ(pairs[1].m_StageCount, 3);
  EXPECT_FALSE(t.GetTranslationPairs(11, pairs));
}

TEST(MultiStateTranslatorTest, RegisteringAgainKeepsOnlyAnUnchangedTranslation) {
  MultiStateTranslator t;
  Register(t, 10, {{10, 2}, {11, 3}});
  Register(t, 10, {{10, 2}, {11, 3}});
  EXPECT_EQ(t.Translate({11, 2}).stage, 2);
  // A stage was set: the same pairs rebuild it with every stage at 0.
  Register(t, 10, {{10, 2}, {11, 3}});
  uint16_t stage = 9;
  ASSERT_TRUE(t.GetComponentStage(11, stage));
  EXPECT_EQ(stage, 0);
  // Removal: the components resolve to themselves again.
  t.RemoveTranslation(10);
  EXPECT_FALSE(t.IsComposite(10));
  const MultiStateId out = t.Translate({11, 1});
  EXPECT_EQ(out.id, 11);
  EXPECT_EQ(out.stage, 1);
}

TEST(MultiStateTranslatorTest, ComponentBelongsToTheCompositeRegisteredLast) {
  MultiStateTranslator t;
  Register(t, 10, {{10, 2}, {11, 3}});
  Register(t, 20, {{20, 2}, {11, 3}});
  EXPECT_EQ(t.Translate({11, 1}).id, 20);
  // Removing the first composite leaves the moved component with the
  // second one.
  t.RemoveTranslation(10);
  const MultiStateId out = t.Translate({11, 2});
  EXPECT_EQ(out.id, 20);
  EXPECT_EQ(out.stage, 2);
  EXPECT_EQ(t.Translate({10, 1}).id, 10);
}

}  // namespace
}  // namespace Sextan::testing
