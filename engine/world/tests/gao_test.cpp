/*
 * Checks the engine's world object, Gao, from its allocation to its place in a hierarchy. The
 * first tests create and delete objects by hand and follow their pool blocks, weak handles and
 * printed names. The modifier tests share a fixture that owns its objects; they change an object's
 * modifier list and then compare lookups, merged copies and the flags derived from the modifiers.
 * The last tests run deferred flag records straight through Execute and turn objects with and
 * without a father, comparing matrices within a small tolerance.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "world/gao.h"
#include "world/gaohandle.h"
#include "world/gaopool.h"
#include "world/modifierkindregistry.h"
#include "worldtestsupport.h"

namespace {

// With three objects to a block, a, b and c fill one block and d needs another, hence before + 2.
// The block size is global to the pool, so the old value is put back at the end for the tests that
// follow.
TEST(GaoPool, LowestFreeObjectFirstAndEmptyBlocksFreed) {
  const uint32_t savedSize = gaopool::GetBlockSize();
  gaopool::SetBlockSize(3);
  const uint32_t before = gaopool::GetBlockCount();
  Gao* a = new Gao;
  Gao* b = new Gao;
  Gao* c = new Gao;
  Gao* d = new Gao;  // a second block
  EXPECT_EQ(gaopool::GetBlockCount(), before + 2);
  delete b;
  Gao* again = new Gao;
  EXPECT_EQ(again, b);  // the freed slot is reused before any later one
  delete d;             // last object of its block
  EXPECT_EQ(gaopool::GetBlockCount(), before + 1);
  // `again` has the address of the deleted b, so the list names it once and leaves b out; deleting
  // both would free one slot twice.
  for (Gao* g : {a, again, c}) delete g;
  EXPECT_EQ(gaopool::GetBlockCount(), before);
  gaopool::SetBlockSize(savedSize);
}

TEST(GaoHandle, WeakHoldersOutliveTheObject) {
  Gao* o = new Gao;
  GaoHandle* weak = o->GetHandle();
  EXPECT_TRUE(weak->IsAlive());
  EXPECT_EQ(weak->GetObject(), o);
  GaoHandle* second = o->GetHandle();
  second->ReleaseWeak();  // the object's own reference keeps the block
  // Each GetHandle call adds a weak reference. With the object's own the count was 3, and
  // releasing `second` brings it to 2.
  EXPECT_EQ(weak->GetWeakCount(), 2);
  delete o;
  EXPECT_FALSE(weak->IsAlive());
  weak->ReleaseWeak();  // the last holder deletes the block (checked by the leak checker)
}

// A nonzero m_Key is what gets printed; only with a key of 0 does the name fall back on
// m_SourceKey, marked as a duplicate. Both are padded to eight hex digits.
TEST(GaoNames, KeyOrDuplicateSource) {
  Gao* o = new Gao;
  char buffer[64];
  o->m_Key = 0xAB12;
  EXPECT_STREQ(o->FormatName(buffer, sizeof(buffer)), "Unknown ($k0000AB12)");
  o->m_Key = 0;
  o->m_SourceKey = 0x55;
  EXPECT_STREQ(o->FormatName(buffer, sizeof(buffer)), "Unknown (dup of $k00000055)");
  EXPECT_EQ(o->mu32_ControlFlags, 0xC7Cu);
  delete o;
}

class GaoModifiers : public ::testing::Test {
 protected:
  // Modifiers are destroyed while their owner still exists. Objects go in the order Make created
  // them, so a test that links them must consider which is deleted first.
  void TearDown() override {
    for (Gao* g : objects) {
      g->DestroyAllModifiers();
      delete g;
    }
  }
  Gao* Make() {
    objects.push_back(new Gao);
    return objects.back();
  }
  std::vector<Gao*> objects;
};

TEST_F(GaoModifiers, KindCacheHoldsFourKindsAndEmptiesOnEveryChange) {
  Gao* o = Make();
  for (uint32_t kind = 1; kind <= 6; ++kind) o->AddModifier(new TestModifier(kind));
  // The second argument is the index to search after, with -1 for the whole list. These four
  // lookups are what fills the cache; adding the modifiers did not.
  for (uint32_t kind = 1; kind <= 4; ++kind) EXPECT_EQ(o->FindModifierIndex(kind, -1), int32_t(kind - 1));
  EXPECT_EQ(o->GetKindCacheCount(), 4u);
  // A fifth kind is found by scanning and never cached.
  EXPECT_EQ(o->FindModifierIndex(5, -1), 4);
  EXPECT_EQ(o->GetKindCacheCount(), 4u);
  EXPECT_EQ(o->FindModifierIndex(9, -1), -1);
  // Any insertion empties the cache; answers stay right after the shift.
  o->InsertModifierAt(new TestModifier(6), 0);
  EXPECT_EQ(o->GetKindCacheCount(), 0u);
  EXPECT_EQ(o->FindModifierIndex(1, -1), 1);
  EXPECT_EQ(o->FindModifierIndex(6, -1), 0);
  // The old kind 6 moved from index 5 to 6, and searching after index 0 skips the one just
  // inserted.
  EXPECT_EQ(o->FindModifierIndex(6, 0), 6);
  EXPECT_EQ(o->GetModifier(6, 1), o->GetModifierAt(6));
  // 99 is a value the call must overwrite: `before` receives the number of modifiers of the same
  // kind ahead of this one, here the one at index 0.
  uint32_t before = 99;
  EXPECT_EQ(o->IndexOfModifier(o->GetModifierAt(6), &before), 6);
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(o->CountModifiersOfKind(6), 2u);
}

TEST_F(GaoModifiers, FirstAppliedModifierOfAKind) {
  Gao* o = Make();
  auto* first = new TestModifier(3, 1);
  auto* second = new TestModifier(3, 2);
  o->AddModifier(first);
  o->AddModifier(second);
  first->mu32_Flags &= ~Modifier::kApplied;
  second->mu32_Flags &= ~Modifier::kApplied;
  // The search for the first of a kind passes over modifiers without kApplied, while GetModifier
  // and GetModifierById find them regardless.
  EXPECT_EQ(o->FindFirstModifierOfKind(3), nullptr);
  EXPECT_EQ(o->GetModifier(3, 0), first);
  second->mu32_Flags |= Modifier::kApplied;
  EXPECT_EQ(o->FindFirstModifierOfKind(3), second);
  EXPECT_EQ(o->GetModifierById(3, 2), second);
}

TEST_F(GaoModifiers, MergeAndRemoveMergedCopies) {
  Gao* source = Make();
  Gao* target = Make();
  source->AddModifier(new TestModifier(3, 1, Modifier::kCapApply | Modifier::kCapRender));
  auto* unmergeable = new TestModifier(4, 2);
  unmergeable->mu32_Flags |= Modifier::kNotMergeable;
  source->AddModifier(unmergeable);
  auto* own = new TestModifier(3, 7);
  target->AddModifier(own);

  target->MergeAllModifiers(source, true);
  // Its own modifier plus one copy: the kNotMergeable one was skipped.
  ASSERT_EQ(target->GetModifierCount(), 2u);
  auto* copy = static_cast<TestModifier*>(target->GetModifierById(3, 1));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->mu32_Flags & Modifier::kMerged);
  EXPECT_EQ(copy->mp_Owner, target);
  EXPECT_EQ(copy->reinits, 1);
  EXPECT_EQ(copy->lastUpdate, Modifier::kChangeAll);
  EXPECT_TRUE(target->mu32_ControlFlags & Gao::kCtrlInApplyList);
  EXPECT_TRUE(target->mu32_ControlFlags & Gao::kCtrlRenderCap);

  // A modifier of the same kind and id that is not a merged copy stays.
  own->mu16_Id = 1;
  target->RemoveMergedModifierById(3, 1);  // finds `own` first: not merged, kept
  EXPECT_EQ(target->GetModifierCount(), 2u);
  // Asking for a modifier by kind and id merges it even with kNotMergeable set, so the count rises
  // to 3. That copy is also marked as merged, and RemoveMergedModifiers takes both copies away.
  target->MergeModifierById(source, 4, 2);
  EXPECT_EQ(target->GetModifierCount(), 3u);
  target->RemoveMergedModifiers();
  ASSERT_EQ(target->GetModifierCount(), 1u);
  EXPECT_EQ(target->GetModifierAt(0), own);
  EXPECT_FALSE(target->mu32_ControlFlags & Gao::kCtrlInApplyList);
}

TEST_F(GaoModifiers, CapabilitiesCombineAndOwnPassNeedsEveryApplier) {
  struct Case {
    std::vector<uint32_t> caps;
    uint32_t expected;
  };
  // Capabilities are or-ed together, except that kCapOwnPass is lost as soon as one modifier with
  // kCapApply lacks it, as in the third row. In the fourth row the render modifier does not apply,
  // so it has no say and the bit stays.
  const Case cases[] = {
      {{}, 0},
      {{Modifier::kCapApply | Modifier::kCapOwnPass}, Modifier::kCapApply | Modifier::kCapOwnPass},
      {{Modifier::kCapApply | Modifier::kCapOwnPass, Modifier::kCapApply}, Modifier::kCapApply},
      {{Modifier::kCapOwnPass, Modifier::kCapRender}, Modifier::kCapOwnPass | Modifier::kCapRender},
      {{Modifier::kCapPhysicsMoves, Modifier::kCapViewpoint}, Modifier::kCapPhysicsMoves | Modifier::kCapViewpoint},
  };
  for (const Case& c : cases) {
    Gao* o = Make();
    for (uint32_t caps : c.caps) o->AddModifier(new TestModifier(3, 0, caps));
    EXPECT_EQ(o->GetModifierCapabilities(), c.expected);
    o->RefreshCapabilities();
    EXPECT_EQ((o->mu32_ControlFlags & Gao::kCtrlPhysicsMoves) != 0, (c.expected & Modifier::kCapPhysicsMoves) != 0);
  }
}

TEST_F(GaoModifiers, ReplaceObjectReachesFatherAndModifiers) {
  Gao* oldFather = Make();
  Gao* newFather = Make();
  Gao* child = Make();
  auto* m = new TestModifier(5);
  child->AddModifier(m);
  ASSERT_TRUE(child->CreateHierarchyLink(oldFather, oldFather));
  child->ReplaceObjectRef(oldFather, newFather);
  EXPECT_EQ(child->GetFather(), newFather);
  EXPECT_EQ(child->GetInitFather(), newFather);
  EXPECT_EQ(oldFather->GetChildren(), nullptr);
  ASSERT_EQ(m->replaced.size(), 1u);
  EXPECT_EQ(m->replaced[0].second, newFather);
  // TearDown deletes newFather before child, so the link is cut while both still exist.
  child->RemoveHierarchyLink(false, true);
}

}  // namespace

namespace {

// The header's offset field locates `value`, and `mask` must follow it directly, since the two are
// read as a pair.
struct FlagRecord {
  DeferredCall header;
  uint32_t value, mask;
};

TEST(GaoDeferred, SetFlagsMaskedRecordsOnly) {
  Gao* o = new Gao;
  struct Case {
    uint8_t kind;
    uint32_t selector;
    uint8_t offset;
    uint32_t handled, control, state;
  };
  // Selector 0 addresses the control flags and 1 the state flags. Only bits in the mask change:
  // 0xC7C without 0xF0 is 0xC0C, and adding 0x30 gives 0xC3C. A refused record returns 0 and
  // leaves both words as they were. In the fourth row the offset leaves 4 bytes for a pair that
  // needs 8.
  const Case cases[] = {
      {1, 0, uint8_t(offsetof(FlagRecord, value)), 1, (0xC7Cu & ~0xF0u) | 0x30u, 0},
      {1, 1, uint8_t(offsetof(FlagRecord, value)), 1, 0xC7Cu, 0x30},
      {2, 0, uint8_t(offsetof(FlagRecord, value)), 0, 0xC7Cu, 0},     // another kind
      {1, 0, uint8_t(sizeof(FlagRecord) - 4), 0, 0xC7Cu, 0},         // pair past the record
      {1, 0, 2, 0, 0xC7Cu, 0},                                        // pair inside the header
  };
  for (const Case& c : cases) {
    o->mu32_ControlFlags = 0xC7C;
    o->mu32_StateFlags = 0;
    FlagRecord r{{o, c.selector, c.kind, c.offset, uint16_t(sizeof(FlagRecord))}, 0x30, 0xF0};
    EXPECT_EQ(o->Execute(&r.header), c.handled);
    EXPECT_EQ(o->mu32_ControlFlags, c.control);
    EXPECT_EQ(o->mu32_StateFlags, c.state);
  }
  delete o;
}

TEST(GaoOrientation, AxisSettersConversionsAndRotateUnderAFather) {
  Gao* o = new Gao;
  // The first letter after SetRotation names the axis that the first vector becomes, so X is now
  // (0, 1, 0), and m[0] is the X axis.
  o->SetRotationXZ({0, 1, 0}, {0, 0, 1});
  EXPECT_NEAR(o->GetRotation().m[0][1], 1.0f, 1e-6f);
  o->SetRotationYZ({1, 0, 0}, {0, 0, 1});
  EXPECT_NEAR(o->GetAxisY().x, 1.0f, 1e-6f);
  o->SetRotationZY({0, 1, 0}, {0, 0, 1});
  EXPECT_NEAR(o->GetAxisZ().y, 1.0f, 1e-6f);
  o->SetGlobalMatrix(MakeTransform({0.4f, -0.2f, 0.9f}, {1, 2, 3}, 2.0f), true, true);
  const mth::Vector3 v{0.3f, -1.0f, 2.0f};
  mth::Vector3 global, back;
  o->LocalToGlobalDirection(global, v);
  o->GlobalToLocalDirection(back, global);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], v[i], 1e-5f);
  o->LocalToGlobalVector(global, v);
  EXPECT_NEAR(global.Length(), 2.0f * v.Length(), 1e-4f);  // uniform scale 2
  mth::Matrix44 m;
  o->GetMatrix(m);
  Gao* copy = new Gao;
  copy->SetMatrix(m);
  ExpectTransformNear(copy->GetGlobalMatrix(), o->GetGlobalMatrix());

  Gao* child = new Gao;
  child->SetGlobalPos({4, 0, 0}, true, true);
  ASSERT_TRUE(child->CreateHierarchyLink(o, o));
  // Read after linking, so it is the offset in the father's frame. Rotate must turn the child in
  // place: with a turned father of scale 2, an error in converting between frames would show up as
  // a shifted translation.
  const mth::Vector3 local = child->GetLocalMatrix()->m_Translation;
  child->Rotate({0, 1, 0}, 0.7f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(child->GetLocalMatrix()->m_Translation[i], local[i], 1e-5f);
  // The child goes before its father o.
  delete child;
  delete copy;
  delete o;
}

}  // namespace
