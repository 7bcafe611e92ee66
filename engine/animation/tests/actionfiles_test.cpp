// Action and action-kit files: layouts by version in both byte orders, the
// limits on what files may say, and damaged files that leave nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "animation/actiondata.h"
#include "animation/actiontree.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/actionwriter.h"
#include "testsupport/anim/treewriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using animtest::ActionItemSpec;
using animtest::ActionSpec;
using animtest::KitSpec;

// Records each request (key and destination) instead of loading.
class RequestLog final : public restest::FakePreloader {
 public:
  // Nothing is written to the destination and the callback is not called, so the tests can compare
  // destination addresses while the pointers behind them stay as the loader left them.
  void RequestLoad(big::Key key, void** destination, loa::LoadCallback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    m_Requests.emplace_back(key, destination);
  }
  std::vector<std::pair<big::Key, void**>> m_Requests;
};

// The file is taken by value so that the stream has its own copy of the bytes for the length of
// the load. The tests pass swap as true for files written big-endian.
bool LoadAction(anim::Action* action, std::vector<uint8_t> file, bool swap) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  return anim::Action::Load(action, reader);
}

bool LoadKit(anim::ActionKit* kit, std::vector<uint8_t> file, bool swap) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  return anim::ActionKit::Load(kit, reader);
}

// The values are picked so that a wrong read shows. Percentage 150 and frequency 0.75 give
// different speeds, 0x8001 would turn into 0x0180 with its bytes swapped, and flags 0x27 include
// the bits 1 and 2 that older formats lose.
ActionItemSpec TwoTransitionItem() {
  ActionItemSpec item;
  item.m_AnimationKey = 0xA001;
  // The order is target action, via action, blend frames, flags, as the checks on the loaded
  // transitions show.
  item.m_Transitions = {{3, 0xFFFF, 12, 0x27}, {0xFFFE, 5, 0, 0x01}};
  item.m_CustomBits = 0x8001;
  item.m_RangeIndex = 2;
  item.m_RepeatCount = 3;
  item.m_BlendOutFrames = 9;
  item.m_Percentage = 150;
  item.m_Frequency = 0.75f;
  return item;
}

TEST(ActionFiles, LayoutsByVersionInBothByteOrders) {
  struct Case {
    const char* what;
    uint32_t header;
    bool marker;
    uint32_t format;
    // Headers 58 to 60 serve as the format themselves. With header 57 or 40 the format comes from
    // the marker, and it is 0 without one; 0x10004 gives 4 because only the low 16 bits count.
    uint16_t expectFormat;
    uint8_t expectFlags;       // action flags read
    // The stored index is 2. Format 3 already has the action flags but still gives range 0, while
    // format 4 gives both.
    uint8_t expectRange;       // range index read
    // Format 0 takes the speed from the percentage, 150 / 100 = 1.5; the later formats here take
    // the stored frequency, 0.75.
    float expectSpeed;
    // Clearing bits 1 and 2 (mask 0x06) turns 0x27 into 0x21; only formats 59 and 60 keep them.
    uint8_t expectTransition;  // the first transition's flags
    uint8_t expectLoop;
  } cases[] = {
      {"current", 60, false, 0, 60, 0x4, 2, 0.75f, 0x27, 1},
      {"59 keeps transition bits 1 and 2", 59, false, 0, 59, 0x4, 2, 0.75f, 0x27, 1},
      {"58 clears them", 58, false, 0, 58, 0x4, 2, 0.75f, 0x21, 1},
      {"57 without marker: no flags, percentage speed", 57, false, 0, 0, 0, 0, 1.5f, 0x21, 1},
      {"57 with marker and format 3", 57, true, 3, 3, 0x4, 0, 0.75f, 0x21, 1},
      {"57 with marker and format 0", 57, true, 0, 0, 0, 0, 1.5f, 0x21, 1},
      {"marker format uses its low half", 40, true, 0x10004, 4, 0x4, 2, 0.75f, 0x21, 1},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Requests reach the log without it being handed to the loader, so it has to exist before
      // the load. Declared ahead of the action, it is also destroyed after it.
      RequestLog preloader;
      ActionSpec spec;
      spec.m_HeaderVersion = c.header;
      spec.m_Marker = c.marker;
      spec.m_FormatVersion = c.format;
      spec.m_LoopItem = 1;
      spec.m_ActionFlags = 0x4;
      // The second item keeps its defaults, which covers an item without animation, transitions or
      // sub-tree.
      spec.m_Items = {TwoTransitionItem(), ActionItemSpec{}};
      spec.m_BigEndian = big;
      anim::Action action;
      ASSERT_TRUE(LoadAction(&action, animtest::WriteActionFile(spec), big));
      EXPECT_EQ(action.formatVersion, c.expectFormat);
      EXPECT_EQ(action.actionFlags, c.expectFlags);
      EXPECT_EQ(action.loopItem, c.expectLoop);
      ASSERT_EQ(action.itemCount, 2);
      const anim::ActionItem& item = action.items[0];
      EXPECT_EQ(item.customBits, 0x8001);
      EXPECT_EQ(item.rangeIndex, c.expectRange);
      EXPECT_EQ(item.repeatCount, 3);
      EXPECT_EQ(item.blendOutFrames, 9);
      EXPECT_FLOAT_EQ(item.frequencyMultiplier, c.expectSpeed);
      ASSERT_EQ(item.transitionCount, 2);
      EXPECT_EQ(item.transitions[0].targetAction, 3);
      EXPECT_EQ(item.transitions[0].viaAction, 0xFFFF);
      EXPECT_EQ(item.transitions[0].blendFrames, 12);
      EXPECT_EQ(item.transitions[0].transitionFlags, c.expectTransition);
      EXPECT_EQ(item.transitions[1].targetAction, 0xFFFE);
      EXPECT_EQ(item.transitions[1].viaAction, 5);
      EXPECT_EQ(action.items[1].transitionCount, 0);
      // No transitions means no array at all, not an empty one.
      EXPECT_EQ(action.items[1].transitions, nullptr);
      // Only the item with an animation asks for one, into its own place.
      ASSERT_EQ(preloader.m_Requests.size(), 1u);
      EXPECT_EQ(preloader.m_Requests[0].first, 0xA001u);
      EXPECT_EQ(preloader.m_Requests[0].second, reinterpret_cast<void**>(&action.items[0].animation));
    }
  }
}

TEST(ActionFiles, SubTreesLoopItemsAndItemLimits) {
  restest::FakePreloader preloader;
  animtest::TreeSpec tree;
  tree.m_FormatVersion = 60;
  tree.m_HeaderVersion = 60;
  animtest::TreeNodeSpec mix;
  mix.m_Kind = 5;
  mix.m_StoredId = 1;
  // The mix node claims one child, and the node stored right after it becomes that child.
  mix.m_ChildCount = 1;
  mix.m_Weights = {1.0f};
  animtest::TreeNodeSpec empty;
  empty.m_Kind = 7;
  empty.m_StoredId = 2;
  tree.m_Nodes = {mix, empty};
  ActionSpec spec;
  spec.m_Items.resize(2);
  // The stored tree's bytes are embedded in the second item only, so the first must come back with
  // a null sub-tree.
  spec.m_Items[1].m_Tree = animtest::WriteStoredTree(tree);
  spec.m_LoopItem = 2;  // past the items: no loop
  anim::Action action;
  ASSERT_TRUE(LoadAction(&action, animtest::WriteActionFile(spec), false));
  EXPECT_EQ(action.loopItem, anim::kNoItem);
  EXPECT_EQ(action.items[0].subTree, nullptr);
  ASSERT_NE(action.items[1].subTree, nullptr);
  ASSERT_NE(action.items[1].subTree->GetRoot(), nullptr);
  EXPECT_EQ(action.items[1].subTree->GetRoot()->GetKind(), anim::kNodeMix);
  EXPECT_EQ(action.items[1].subTree->GetRoot()->GetChildren().size(), 1u);

  // Seven items do not fit an action.
  spec.m_Items.resize(7);
  anim::Action seven;
  EXPECT_FALSE(LoadAction(&seven, animtest::WriteActionFile(spec), false));
  // The count stays 0 instead of stopping at the limit: the file is refused as a whole, not cut
  // down to the items that fit.
  EXPECT_EQ(seven.itemCount, 0);
}

TEST(ActionFiles, DamagedActionFilesLeaveNothing) {
  ActionSpec spec;
  spec.m_LoopItem = 0;
  spec.m_Items = {TwoTransitionItem(), TwoTransitionItem()};
  spec.m_Items[1].m_Tree = animtest::WriteStoredTree({});
  // The two headers lead to different layouts, so both reading paths meet the damage.
  for (uint32_t header : {60u, 57u}) {
    spec.m_HeaderVersion = header;
    const std::vector<uint8_t> file = animtest::WriteActionFile(spec);
    // Covers each proper prefix, from the empty file to one byte short. Since the first item has
    // an animation key, an empty log proves that requests wait until the whole file has been read.
    for (size_t len = 0; len < file.size(); ++len) {
      RequestLog preloader;
      anim::Action action;
      EXPECT_FALSE(LoadAction(&action, std::vector<uint8_t>(file.begin(), file.begin() + len), false)) << len;
      EXPECT_EQ(action.itemCount, 0) << len;
      EXPECT_TRUE(preloader.m_Requests.empty()) << len;
    }
    // Scrambled bodies: refused whole, or read within the file's bytes.
    std::mt19937 random(header);
    // The generator is seeded with the header version, so each run damages the same bytes and a
    // failure can be repeated.
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = file;
      // The first 24 bytes stay as written. Four writes may hit one byte twice or store the value
      // already there, so a round can still load, and both outcomes are accepted below.
      for (int k = 0; k < 4; ++k) damaged[24 + random() % (damaged.size() - 24)] = static_cast<uint8_t>(random());
      RequestLog preloader;
      anim::Action action;
      if (!LoadAction(&action, damaged, false)) {
        EXPECT_EQ(action.itemCount, 0);
        EXPECT_TRUE(preloader.m_Requests.empty());
      } else {
        EXPECT_LE(action.itemCount, anim::kMaxActionItems);
        // A damaged loop index must end up as none or as a real item, since it is used to index
        // the items.
        EXPECT_TRUE(action.loopItem == anim::kNoItem || action.loopItem < action.itemCount);
      }
    }
  }
}

// Turns each destination back into a slot number by its distance from the start of kit.actions.
// Keys travel as pointer values only for comparison and are never dereferenced.
std::vector<std::pair<uint32_t, void*>> RequestedSlots(const RequestLog& log, anim::ActionKit& kit) {
  std::vector<std::pair<uint32_t, void*>> out;
  for (const auto& [key, destination] : log.m_Requests)
    out.emplace_back(static_cast<uint32_t>(reinterpret_cast<anim::Action**>(destination) - kit.actions),
                     reinterpret_cast<void*>(static_cast<uintptr_t>(key)));
  return out;
}

TEST(ActionFiles, KitsFillSlotsByVersion) {
  using Slots = std::vector<std::pair<uint32_t, void*>>;
  auto key = [](uint32_t k) { return reinterpret_cast<void*>(static_cast<uintptr_t>(k)); };
  // Each reference is key, second word, third word. Key 0 asks for nothing in any version, and
  // 1000 lies just past the last slot, 999. Version 0 ignores the third word, so 0xB3 still lands
  // in slot 2 there.
  const std::vector<animtest::KitRefSpec> refs = {{0xB1, 0, 7}, {0, 0, 8}, {0xB3, 0, 1000}, {0xB4, 0, 12}};
  struct Case {
    const char* what;
    uint32_t version;
    // Matters in the version 5 cases: 1 stops after the first of the four references, while 40 is
    // limited to the four that exist.
    int32_t bodyCount;
    // Records the loader has to step over; the expected slots are the same with or without them.
    uint32_t skipped;
    Slots expected;
  } cases[] = {
      {"version 0: slot i from reference i", 0, -1, 0, {{0, key(0xB1)}, {2, key(0xB3)}, {3, key(0xB4)}}},
      {"version 1: the third word, slots past 999 skipped", 1, -1, 0, {{7, key(0xB1)}, {12, key(0xB4)}}},
      {"version 3 with skipped records", 3, -1, 2, {{7, key(0xB1)}, {12, key(0xB4)}}},
      {"version 5: the body's count", 5, 1, 1, {{7, key(0xB1)}}},
      {"version 5: a count past the table", 5, 40, 0, {{7, key(0xB1)}, {12, key(0xB4)}}},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      RequestLog preloader;
      KitSpec spec;
      spec.m_Version = c.version;
      spec.m_Refs = refs;
      spec.m_BodyRefCount = c.bodyCount;
      spec.m_SkippedRecords = c.skipped;
      spec.m_BigEndian = big;
      anim::ActionKit kit;
      ASSERT_TRUE(LoadKit(&kit, animtest::WriteKitFile(spec), big));
      // The comparison includes order, so requests must follow the order of the references.
      EXPECT_EQ(RequestedSlots(preloader, kit), c.expected);
    }
  }
  // Two references to one slot ask once.
  RequestLog preloader;
  KitSpec spec;
  spec.m_Refs = {{0xC1, 0, 4}, {0xC2, 0, 4}};
  anim::ActionKit kit;
  ASSERT_TRUE(LoadKit(&kit, animtest::WriteKitFile(spec), false));
  // The first reference wins. The log never fills the slot, so a test for a non-null pointer alone
  // would not notice the second one.
  EXPECT_EQ(RequestedSlots(preloader, kit), (Slots{{4, key(0xC1)}}));
}

TEST(ActionFiles, DamagedKitFilesRequestNothing) {
  KitSpec spec;
  spec.m_Refs = {{0xB1, 0, 7}, {0xB4, 0, 12}};
  // One skipped record puts some of the cuts below inside a record as well as inside the
  // references.
  spec.m_SkippedRecords = 1;
  const std::vector<uint8_t> file = animtest::WriteKitFile(spec);
  for (size_t len = 0; len < file.size(); ++len) {
    RequestLog preloader;
    anim::ActionKit kit;
    EXPECT_FALSE(LoadKit(&kit, std::vector<uint8_t>(file.begin(), file.begin() + len), false)) << len;
    EXPECT_TRUE(preloader.m_Requests.empty()) << len;
  }
  // A record count that cannot fit is refused before anything is read.
  spec.m_SkippedRecords = 0;
  std::vector<uint8_t> lying = animtest::WriteKitFile(spec);
  // The true count is 0, so this one byte makes it 255, which would need 255 * 260 = 66300 bytes,
  // far more than the file has.
  lying[32 + 8] = 0xFF;  // behind the 32-byte header: the record count's low byte: 255 records of 260 bytes
  RequestLog preloader;
  anim::ActionKit kit;
  EXPECT_FALSE(LoadKit(&kit, lying, false));
  EXPECT_TRUE(preloader.m_Requests.empty());
}

}  // namespace
