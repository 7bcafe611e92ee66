// Value handles and element records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/valuehandle.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;

// Members are destroyed after TearDown runs, so the memory host in mem is still there to count
// blocks once the player is deleted. Handles local to a test body are gone by then, and a block
// they kept would show in the count.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    player = new PlyxApiPlayerImpl(nullptr);
    Load();
  }
  void TearDown() override {
    delete player;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0) << "every block comes back";
  }
  void Load() {
    // The stage is 16000 by 12000 twips, that is 800 by 600 pixels, and 30 << 8 is 30 frames a
    // second in 8.8 fixed point.
    movie = authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
                .ShowFrame().End().Finish();
    ASSERT_GE(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  }
  MemContext* CoreMemory() { return player->Movie()->Core()->Player()->Context(); }

  testsupport::ScopedPlyxMemHost mem{0};
  PlyxApiPlayerImpl* player = nullptr;
  std::vector<uint8_t> movie;
};

TEST_F(Handles, ValuesAnswerTheirTypeAndAreGoneWithTheirMovie) {
  ScriptValue three;
  three.SetChars(CoreMemory(), "3");
  PlyxValueHandle text(player, &three);
  // Clearing the source before the reads proves that the handle keeps its own value.
  three.Clear();
  double number = -1.0;
  EXPECT_EQ(text.GetNumber(&number), PlyxResult::kWrongType) << "no conversion";
  int32_t type = 0;
  EXPECT_EQ(text.GetType(&type), 0);
  EXPECT_EQ(type, 3);

  PlyxWideString wide(player->Memory());
  ASSERT_EQ(text.GetString(&wide), 0);
  EXPECT_EQ(std::u16string(wide.CStr()), u"3");
  wide.Release();

  PlyxValueHandle words(player, nullptr);
  // A handle made from a null value starts undefined, so it has no string to give until SetString
  // changes its type.
  EXPECT_EQ(words.GetString(&wide), PlyxResult::kWrongType);
  ASSERT_EQ(words.SetString(u"\u00e9t\u00e9"), 0);
  ASSERT_EQ(words.GetString(&wide), 0);
  EXPECT_EQ(std::u16string(wide.CStr()), u"\u00e9t\u00e9") << "UTF-16 in and out";
  wide.Release();

  PlyxValueHandle value(player, nullptr);
  EXPECT_EQ(value.GetType(&type), 0);
  EXPECT_EQ(type, 0) << "undefined";
  EXPECT_EQ(value.SetNumber(2.5), 0);
  EXPECT_EQ(value.GetNumber(&number), 0);
  EXPECT_EQ(number, 2.5);
  bool flag = false;
  EXPECT_EQ(value.GetBoolean(&flag), PlyxResult::kWrongType);
  EXPECT_EQ(value.SetBoolean(true), 0);
  EXPECT_EQ(value.GetBoolean(&flag), 0);
  EXPECT_TRUE(flag);

  // A new load replaces the movie: the handles made before are harmless.
  Load();
  // The handles still point at a live player, so kGone has to come from the change of movie. Only
  // a handle made after the load works again.
  EXPECT_EQ(value.GetNumber(&number), PlyxResult::kGone);
  EXPECT_EQ(value.SetNumber(1.0), PlyxResult::kGone);
  EXPECT_EQ(text.GetType(&type), PlyxResult::kGone);
  PlyxValueHandle fresh(player, nullptr);
  EXPECT_EQ(fresh.SetNumber(4.0), 0);
}

// Slots start as a, b, c. Dropping a empties slot 0, finding c moves it there and empties slot 2,
// and d then fills slot 2, so the count stays 3.
TEST_F(Handles, ARegistryHitMovesToTheFirstFreeSlot) {
  PlyxElementRegistry& registry = player->Elements();
  PlyxElementRecord* a = registry.Find(player, u"a", true);
  PlyxElementRecord* b = registry.Find(player, u"b", true);
  PlyxElementRecord* c = registry.Find(player, u"c", true);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(registry.Find(player, u"b", false), b);
  EXPECT_EQ(registry.Find(player, u"zz", false), nullptr);
  // Find adds no use of its own, so a Retain and Release pair takes the count from 0 to 1 and
  // back, which drops the record.
  a->Retain();
  a->Release();  // its last use: gone, its slot freed
  EXPECT_EQ(registry.SlotRecord(0), nullptr);
  EXPECT_EQ(registry.Find(player, u"c", false), c);
  EXPECT_EQ(registry.SlotRecord(0), c) << "moved into the free slot";
  EXPECT_EQ(registry.SlotRecord(2), nullptr);
  // A new name takes the first free slot.
  PlyxElementRecord* d = registry.Find(player, u"d", true);
  EXPECT_EQ(registry.SlotRecord(2), d);
  EXPECT_EQ(registry.SlotCount(), 3u);
  for (PlyxElementRecord* r : {b, c, d}) {
    r->Retain();
    r->Release();
  }
}

// Two things hold a record: its use count and an attached clip. The clip is attached before
// Release, because a count of zero with no clip would drop the record; DetachNamed then removes
// the last hold.
TEST_F(Handles, ARecordWithAClipOutlivesItsLastUse) {
  PlyxElementRecord* record = player->Elements().Find(player, u"clip", true);
  ASSERT_NE(record, nullptr);
  auto* clip = reinterpret_cast<SpriteInstance*>(player);  // only compared, never read
  record->Retain();
  record->AttachNamed(clip);
  record->Release();
  EXPECT_EQ(player->Elements().Find(player, u"clip", false), record) << "still attached";
  EXPECT_EQ(record->UseCount(), 0u);
  record->DetachNamed();
  EXPECT_EQ(player->Elements().Find(player, u"clip", false), nullptr);
}

}  // namespace
