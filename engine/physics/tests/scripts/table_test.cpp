// Object tables: shape tables of every layout, damaged tables refused, the
// resolution of their stored references, and the TBL_ functions.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "enginephysics/objecttables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "script/modifier_tbl.h"
#include "testsupport/physicsint/gaolistwriter.h"
#include "testsupport/physicsint/tablewriter.h"
#include "testsupport/resource/recordchecks.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/tableshape.h"

namespace {

using script::Modifier_TBL;
using script::TableShapeList;
using testsupport::ShapeLinkRecord;

// Lets TablePtr give a table back through the engine's own function, so a test that fails early
// does not leak it.
struct TableDeleter {
  void operator()(TableShapeList* t) const { physics::FreeShapeTable(t); }
};
using TablePtr = std::unique_ptr<TableShapeList, TableDeleter>;

// The length may be shorter than the bytes. It limits both the reader and the size announced to
// the loader, which is how the tests cut a table short.
TablePtr ReadTable(std::vector<uint8_t>& bytes, bool swap, uint32_t headerVersion, size_t length) {
  restest::Reading r(bytes, swap, length);
  return TablePtr(physics::ReadShapeTable(r.reader, headerVersion, static_cast<uint32_t>(length)));
}

TEST(ShapeTables, EveryLayoutInBothByteOrders) {
  struct Case {
    uint32_t header, version;
    bool marked;
  };
  // Version 7 files may carry their real version behind a marker.
  const Case cases[] = {{5, 5, false}, {7, 7, false}, {7, 9, true}, {8, 8, false}, {9, 9, false}};
  for (bool big : restest::kByteOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "header " << c.header << " version " << c.version << (big ? " big" : ""));
      restest::Bytes b(big);
      // Two shapes, the first with two links and the second empty, stored with flags 0x3. Bit 0x1
      // is dropped on load, so a table saved as resolved is resolved again in this run, while 0x2
      // survives.
      testsupport::WriteShapeTableBody(b.W(), c.version, {{{3, 7, 40}, {4, 8, 41}}, {}}, 0x3, c.marked);
      std::vector<uint8_t>& bytes = b.Take();
      TablePtr table = ReadTable(bytes, big, c.header, bytes.size());
      ASSERT_NE(table, nullptr);
      EXPECT_EQ(table->mu32_Version, c.version);
      EXPECT_EQ(table->mu16_Flags, 0x2) << "the resolved bit is cleared on load";
      ASSERT_EQ(table->mu32_Count, 2u);
      ASSERT_EQ(table->mp_Shapes[0].linkCount, 2u);
      EXPECT_EQ(table->mp_Shapes[1].linkCount, 0u);
      const TableLink& link = table->mp_Shapes[0].links[1];
      EXPECT_EQ(link.m_channel, 4u);
      EXPECT_EQ(link.m_memberId, 41u);
      if (c.version >= 9) {
        EXPECT_EQ(link.m_offset.m[0][0], 1.0f) << "a stored matrix";
      } else {
        // The matrix is computed from the stored parts, hence the tolerance; the position ends up
        // in row 3.
        EXPECT_NEAR(link.m_offset.m[3][1], 20.0f, 1e-5f) << "a rotation and a position";
      }
    }
  }
}

TEST(ShapeTables, DamagedTablesAreRefused) {
  for (bool big : restest::kByteOrders) {
    restest::Bytes b(big);
    testsupport::WriteShapeTableBody(b.W(), 9, {{{3, 7, 40}}, {{5, 1, 2}, {6, 2, 3}}});
    std::vector<uint8_t>& bytes = b.Take();
    // Cuts at each length from 0 to one byte short, so no field may be treated as optional at the
    // end.
    for (size_t length = 0; length < bytes.size(); ++length)
      EXPECT_EQ(ReadTable(bytes, big, 9, length), nullptr) << "cut after " << length;
    // No result is expected from these variants; reading them must merely end properly, and a
    // table that does come out is freed.
    restest::ReadDamagedVariants(bytes, big, [&](StreamReader& reader) {
      physics::FreeShapeTable(physics::ReadShapeTable(reader, 9, static_cast<uint32_t>(bytes.size())));
    });
    // A shape count the bytes cannot hold.
    std::vector<uint8_t> many = bytes;
    // Picks the high byte of a leading 16-bit count in either byte order, so 2 shapes become
    // 0x4002, that is 16386.
    many[big ? 0 : 1] = 0x40;
    EXPECT_EQ(ReadTable(many, big, 9, many.size()), nullptr);
  }
}

// A preloader that knows objects by key and records what is asked of it.
class KeyedPreloader : public restest::FakePreloader {
 public:
  struct Request {
    big::Key key;
    void** out;
    loa::LoadCallback loader;
    uintptr_t user;
  };
  // Only records the request. Nothing is loaded and nothing is written to out, so the test decides
  // when a load completes and with what.
  void RequestLoad(big::Key key, void** out, loa::LoadCallback loader, uint32_t, uintptr_t user, bool,
                   big::Key) override {
    m_Requests.push_back({key, out, loader, user});
  }
  // An unknown key gives null, as for an object that is not loaded.
  void* GetObject(big::Key key) override {
    auto it = m_Objects.find(key);
    return it == m_Objects.end() ? nullptr : it->second;
  }
  std::map<big::Key, void*> m_Objects;
  std::vector<Request> m_Requests;
};

class ObjectTableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The loads' references are the test's: give the data back by hand.
    *table.ShapesSlot() = nullptr;
    *table.TemplatesSlot() = nullptr;
    // Both slots are empty by now, so Clear meets neither the shapes nor the group; the group is
    // destroyed through the fixture's own pointer.
    table.Clear();
    GaoList::Destroy(group);
  }
  // Group ids 7 and 8 for the two members.
  void MakeGroup() {
    group = GaoList::Create(2);
    group->AddMember(&memberA, 7);
    group->AddMember(&memberB, 8);
    *table.TemplatesSlot() = group;
  }
  KeyedPreloader preloader;
  Gao memberA, memberB, outsider;
  GaoList* group = nullptr;
  Modifier_TBL table;
};

TEST_F(ObjectTableTest, StoredTableBodyIsReadWholeOrRefused) {
  for (bool big : restest::kByteOrders) {
    restest::Bytes b(big);
    // Four 32-bit fields make 16 bytes, so the loop below refuses lengths 0 to 15. Both keys are
    // 0, so the body names neither a group nor a shape table.
    b.W().U32(0).U32(0).U32(2).U32(1);  // group, shape table, start shape, skeleton rank
    std::vector<uint8_t>& bytes = b.Take();
    for (size_t length = 0; length < bytes.size(); ++length) {
      restest::Reading r(bytes, big, length);
      EXPECT_FALSE(physics::ReadObjectTableBody(&table, r.reader, static_cast<uint32_t>(length))) << length;
    }
    restest::Reading r(bytes, big);
    ASSERT_TRUE(physics::ReadObjectTableBody(&table, r.reader, static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(table.mi32_StartShape, 2);
    EXPECT_EQ(table.mi32_SkeletonIndex, 1);
  }
}

TEST_F(ObjectTableTest, AStoredGroupListGivesTheTableItsMembers) {
  // The table names its group by key; the group is an object list file
  // whose members load as objects, two of three found. Resolution keeps
  // the found ones with their group ids and marks them as table members.
  restest::FakeFileSystem files;
  files.Add(0x900, testsupport::WriteGaoList({{0x100, 7}, {0x101, 8}, {0x102, 9}}));
  files.Add(0x901, {1, 2, 3});  // a group file cut short
  for (const big::Key groupKey : {big::Key{0x900}, big::Key{0x901}}) {
    SCOPED_TRACE(testing::Message() << std::hex << groupKey);
    // The second pass counts its requests from zero again.
    preloader.m_Requests.clear();
    restest::Bytes b(false);
    b.W().U32(groupKey).U32(0).U32(0).U32(0);  // group, no shape table, start shape, skeleton rank
    std::vector<uint8_t>& bytes = b.Take();
    restest::Reading r(bytes, false);
    ASSERT_TRUE(physics::ReadObjectTableBody(&table, r.reader, static_cast<uint32_t>(bytes.size())));
    // One request for the group alone, since the shape table's key is 0.
    ASSERT_EQ(preloader.m_Requests.size(), 1u);
    const KeyedPreloader::Request groupLoad = preloader.m_Requests[0];
    EXPECT_EQ(groupLoad.key, groupKey);
    // The load writes straight into the table's slot, so completing it is what gives the table its
    // group.
    EXPECT_EQ(groupLoad.out, reinterpret_cast<void**>(table.TemplatesSlot()));
    // The loader receives just the address of the key, but that key sits inside a full request
    // carrying the user value recorded with the load.
    loa::Request request{groupKey, groupLoad.user, nullptr, nullptr};
    group = static_cast<GaoList*>(groupLoad.loader(&request.m_Key));
    *groupLoad.out = group;
    if (groupKey == 0x901) {
      EXPECT_EQ(group, nullptr) << "refused";
      EXPECT_EQ(preloader.m_Requests.size(), 1u) << "no member asked for";
      // Resolving a table whose group failed to load must simply return; there is nothing to
      // compare afterwards.
      physics::ResolveObjectTable(&table);
      continue;
    }
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(preloader.m_Requests.size(), 4u) << "one load per member";
    // The object for key 0x101 is reported missing, so the entry with id 8 has to disappear from
    // the group.
    Gao* found[3] = {&memberA, nullptr, &memberB};
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(preloader.m_Requests[1 + i].key, 0x100u + i);
      *preloader.m_Requests[1 + i].out = found[i];
    }
    physics::ResolveObjectTable(&table);
    ASSERT_EQ(table.GetTemplates(), group);
    ASSERT_EQ(group->GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      const Gao* member = group->GetMember(i);
      // The order after removal is not assumed. What counts is that ids stay with their objects: 7
      // with memberA and 9 with memberB, not renumbered.
      EXPECT_TRUE(member == &memberA || member == &memberB);
      EXPECT_EQ(group->GetId(i), member == &memberA ? 7u : 9u);
      EXPECT_TRUE(member->mu32_ControlFlags & 0x4000000u);
    }
    EXPECT_FALSE(outsider.mu32_ControlFlags & 0x4000000u);
    *table.TemplatesSlot() = nullptr;
    // The pointer is cleared along with the slot, so that TearDown does not destroy the same list
    // again.
    GaoList::Destroy(group);
    group = nullptr;
  }
}

TEST_F(ObjectTableTest, StoredReferencesResolveOnce) {
  MakeGroup();
  // Key 0x100 leads to a group member and 0x200 to an object that exists but is not in the group.
  preloader.m_Objects = {{0x100, &memberB}, {0x200, &outsider}};
  for (uint32_t v : {0u, 2u}) {
    SCOPED_TRACE(testing::Message() << "version " << v);
    restest::Bytes b(false);
    // Version 0 stores keys, version 2 group indices.
    const std::vector<ShapeLinkRecord> links =
        v == 0 ? std::vector<ShapeLinkRecord>{{1, 0, 0x100}, {1, 0, 0x200}, {1, 0, 0}}
               : std::vector<ShapeLinkRecord>{{1, 0, 1}, {1, 0, 5}, {1, 0, 0xFFFFFFFFu}};
    testsupport::WriteShapeTableBody(b.W(), v, {links});
    std::vector<uint8_t>& bytes = b.Take();
    // Ownership stays here; the modifier's slot just borrows the pointer and is emptied before the
    // pass ends.
    TablePtr shapes = ReadTable(bytes, false, v, bytes.size());
    ASSERT_NE(shapes, nullptr);
    *table.ShapesSlot() = shapes.get();
    physics::ResolveObjectTable(&table);
    const TableLink* l = shapes->mp_Shapes[0].links;
    EXPECT_EQ(l[0].m_memberId, 8u) << "a member's group id";
    EXPECT_EQ(l[1].m_memberId, 0xFFFFFFFFu) << "an object outside the group, or an index past it";
    EXPECT_EQ(l[2].m_memberId, 0xFFFFFFFFu);
    // No link names memberA, so being in the group is enough to be marked.
    EXPECT_TRUE(memberA.mu32_ControlFlags & 0x4000000u);
    EXPECT_TRUE(shapes->mu16_Flags & 0x1);
    // A second modifier sharing the table resolves nothing again.
    shapes->mp_Shapes[0].links[0].m_memberId = 1;
    // In the version 2 pass, 1 is also a valid index, so a second resolution would turn it into 8.
    // The set bit 0x1 prevents that.
    physics::ResolveObjectTable(&table);
    EXPECT_EQ(l[0].m_memberId, 1u);
    *table.ShapesSlot() = nullptr;
  }
}

TEST_F(ObjectTableTest, LibraryFunctionsRefuseUnknownLinksAndKeepToTheCapacity) {
  Gao a, b, c;
  EXPECT_EQ(physics::TBL_LinkCreate(&table, 12, &a), -1) << "no skeleton knows the channel";
  EXPECT_EQ(table.GetEntries().size(), 0u);
  // Links made on the modifier itself, without the skeleton lookup that refused the call above.
  const int32_t ids[3] = {table.LinkObject(1, &a), table.LinkObject(2, &b), table.LinkObject(3, &c)};
  EXPECT_EQ(physics::TBL_LinkExists(&table, ids[1]), 1);
  EXPECT_EQ(physics::TBL_LinkExists(&table, 77), 0);
  EXPECT_EQ(physics::TBL_NumShapeObjsGet(&table), 3);

  // Filled with a known pointer, so that a slot left alone can be told from one written or
  // cleared.
  Gao* out[4] = {&a, &a, &a, &a};
  // Three objects are linked but there is room for two, so the result is the number written and
  // not the number linked.
  EXPECT_EQ(physics::TBL_ShapeObjsGet(&table, out, 2), 2);
  EXPECT_NE(out[0], nullptr);
  EXPECT_NE(out[1], nullptr);
  // The order of the objects is left open; they just have to be different ones.
  EXPECT_NE(out[0], out[1]);
  EXPECT_EQ(out[2], &a) << "nothing written past the capacity";
  // With room for four, three are written and the last slot turns from &a to null.
  EXPECT_EQ(physics::TBL_ShapeObjsGet(&table, out, 4), 3);
  EXPECT_EQ(out[3], nullptr) << "the capacity is cleared first";

  mth::Matrix44 offset = mth::Matrix44::Identity();
  offset.m[3][2] = 4.0f;
  physics::TBL_LinkOffsetSet(&table, ids[2], offset);
  // Setting the offset of an unknown id must be ignored.
  physics::TBL_LinkOffsetSet(&table, 77, mth::Matrix44());
  mth::Matrix44 read = mth::Matrix44::Identity();
  physics::TBL_LinkOffsetGet(&table, ids[2], &read);
  // The matrix started as the identity with 0 in this place, so the 4 was read from the link.
  EXPECT_EQ(read.m[3][2], 4.0f);
  mth::Matrix44 untouched = mth::Matrix44::Identity();
  physics::TBL_LinkOffsetGet(&table, 77, &untouched);
  EXPECT_EQ(untouched.m[3][2], 0.0f) << "an unknown link reads nothing";
  physics::TBL_LinkDestroy(&table, ids[0]);
  EXPECT_EQ(physics::TBL_LinkExists(&table, ids[0]), 0);
  // No shape table is attached, so there is no current shape.
  EXPECT_EQ(physics::TBL_CurrentShapeGet(&table), -1);
  // The linked objects are locals and die before the fixture's table, so the two links still left
  // are dropped while they are alive.
  table.UnlinkAll();
}

}  // namespace
