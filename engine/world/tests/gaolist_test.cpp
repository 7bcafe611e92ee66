/*
 * Loads GaoList tables built in memory and checks what a list holds before and after its missing
 * members are dropped. An object list asks the preloader for its members while loading, and the
 * test then fills the slots through the recorded out pointers before calling Compact. A key list
 * requests nothing and looks its members up in ResolveKeys, which also compacts. ListPreloader
 * plays the preloader in both cases: it records requests without serving them, so each test
 * decides which members arrive. The last test covers empty, truncated and scrambled files.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "world/gaolist.h"
#include "tablestestsupport.h"
#include "testsupport/physicsint/gaolistwriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

// A preloader that records load requests and knows loaded objects by key.
class ListPreloader : public restest::FakePreloader {
 public:
  struct Request {
    big::Key key;
    // Kept so that a test can write the loaded object into the list's slot itself, long after the
    // load call returned.
    void** out;
    loa::LoadCallback loader;
    uintptr_t user;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback loader, uint32_t, uintptr_t user, bool,
                   big::Key) override {
    m_Requests.push_back({key, out, loader, user});
  }
  void* GetObject(big::Key key) override {
    auto it = m_Loaded.find(key);
    // Null stands for "not loaded"; ResolveKeys drops a member that gets this answer.
    return it == m_Loaded.end() ? nullptr : it->second;
  }
  std::vector<Request> m_Requests;
  std::map<big::Key, void*> m_Loaded;
};

using testsupport::WriteGaoList;

GaoList* ListLoad(big::Key key, bool objects, uintptr_t world = 0) {
  // The loaders get the address of the key inside the request, and the world sits beside it. The
  // first test sees that world come back as the user value of each member request.
  loa::Request request{key, world, nullptr, nullptr};
  return static_cast<GaoList*>(objects ? GaoList::LoadObjects(&request.m_Key) : GaoList::LoadKeys(&request.m_Key));
}

struct ListFixture {
  restest::FakeFileSystem files;
  ListPreloader preloader;
  tabletest::Objects objects;
};

TEST(GaoList, ObjectListRequestsItsMembersAndCompactsOnce) {
  ListFixture f;
  f.files.Add(0x500, WriteGaoList({{0x10, 0x10005}, {0x11, 6}, {0x12, 7}, {0x13, 8}}));
  int world = 0;
  GaoList* list = ListLoad(0x500, true, reinterpret_cast<uintptr_t>(&world));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(f.files.OpenCount(), 0);  // closed again
  ASSERT_EQ(list->GetCount(), 4u);
  EXPECT_EQ(list->GetId(0), 5u);  // only the low 16 bits of the third word
  ASSERT_EQ(f.preloader.m_Requests.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(f.preloader.m_Requests[i].key, 0x10u + i);
    EXPECT_EQ(f.preloader.m_Requests[i].loader, &Gao::Load);
    EXPECT_EQ(f.preloader.m_Requests[i].user, reinterpret_cast<uintptr_t>(&world));
  }
  // The preloader fills the slots: [null, X, null, Y].
  Gao* x = f.objects.Make(0x11, {3});
  Gao* y = f.objects.Make(0x13, {3});
  const std::vector<Gao*> loaded = {nullptr, x, nullptr, y};
  for (uint32_t i = 0; i < 4; ++i) *f.preloader.m_Requests[i].out = loaded[i];

  // Order is not kept: slot 0 takes Y from the end together with its id 8, X stays in slot 1 with
  // id 6, and the remaining null falls off.
  list->Compact();
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetMember(0), y);
  EXPECT_EQ(list->GetMember(1), x);
  EXPECT_EQ(list->GetId(0), 8u);
  EXPECT_EQ(list->GetId(1), 6u);
  // Repeating either call must do nothing, so each object's counters stay at 1 instead of reaching
  // 2.
  list->Compact();
  EXPECT_EQ(tabletest::Objects::First(x, 3)->m_Resolved, 1);
  EXPECT_EQ(tabletest::Objects::First(y, 3)->m_Resolved, 1);
  list->NotifyLoaded();
  list->NotifyLoaded();
  EXPECT_EQ(tabletest::Objects::First(x, 3)->m_Loaded, 1);
  EXPECT_EQ(tabletest::Objects::First(y, 3)->m_Loaded, 1);
  GaoList::Destroy(list);
}

TEST(GaoList, GroupListResolvesItsKeysAndDropsTheMissingOnes) {
  ListFixture f;
  f.files.Add(0x600, WriteGaoList({{0xA, 1}, {0xB, 2}, {0xC, 3}, {0xD, 4}}));
  GaoList* list = ListLoad(0x600, false);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(f.preloader.m_Requests.empty());  // nothing is requested
  Gao* a = f.objects.Make(0xA, {3});
  Gao* c = f.objects.Make(0xC, {3});
  f.preloader.m_Loaded = {{0xA, a}, {0xC, c}};
  int notAnObject = 0;  // a loaded resource of another kind under D's key
  // A non-null answer is therefore not enough for ResolveKeys. Of the four keys, 0xB is absent and
  // 0xD has the wrong kind, which leaves a and c.
  f.preloader.m_Loaded[0xD] = &notAnObject;

  list->ResolveKeys();
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetMember(0), a);
  EXPECT_EQ(list->GetMember(1), c);
  EXPECT_EQ(list->GetId(0), 1u);
  EXPECT_EQ(list->GetId(1), 3u);
  EXPECT_TRUE(list->IsCompacted());
  list->Compact();  // the compaction ran with the resolution
  list->ResolveKeys();
  EXPECT_EQ(tabletest::Objects::First(a, 3)->m_Resolved, 1);
  EXPECT_EQ(tabletest::Objects::First(c, 3)->m_Resolved, 1);
  GaoList::Destroy(list);
}

TEST(GaoList, EmptyTableAndDamagedFiles) {
  ListFixture f;
  f.files.Add(0x700, WriteGaoList({}));
  GaoList* empty = ListLoad(0x700, true);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetCount(), 0u);
  // With no members there is nothing to resolve or notify, yet both state flags must still be set.
  empty->Compact();
  empty->NotifyLoaded();
  EXPECT_TRUE(empty->IsCompacted());
  EXPECT_TRUE(empty->IsNotified());
  GaoList::Destroy(empty);

  EXPECT_EQ(ListLoad(0x7FF, true), nullptr);  // cannot be opened
  // A reference table declared beyond the file's end.
  testsupport::ResourceFileWriter w(testsupport::TypeKey("GOL_"), 1);
  // One reference is written while the declared table size is 12000 bytes, so the load has to fail
  // before any member is requested.
  w.AddRef(0x10, 0, 1).DeclareRefTableSize(12 * 1000);
  f.files.Add(0x701, w.Build());
  EXPECT_EQ(ListLoad(0x701, true), nullptr);
  f.files.Add(0x702, {1, 2, 3});  // shorter than a header
  EXPECT_EQ(ListLoad(0x702, false), nullptr);
  // Refused loads must close their file as well.
  EXPECT_EQ(f.files.OpenCount(), 0);
  EXPECT_TRUE(f.preloader.m_Requests.empty());

  // Scrambled files: each is read or refused, and a list never holds more
  // members than the file has references.
  const std::vector<uint8_t> good = WriteGaoList({{0x10, 1}, {0x11, 2}, {0x12, 3}});
  tabletest::ReadDamagedVariants(good, false, [&](StreamReader& reader) {
    // ListLoad opens files by key, so each variant is copied out of the reader into a file first.
    // A null list is an accepted outcome here.
    std::vector<uint8_t> bytes(reader.GetStream()->GetSize());
    reader.GetStream()->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    f.files.Add(0x703, bytes);
    if (GaoList* list = ListLoad(0x703, false)) {
      EXPECT_LE(list->GetCount(), 3u);
      GaoList::Destroy(list);
    }
  });
}

}  // namespace
