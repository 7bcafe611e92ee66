// The Events modifier: its file (labels and the object table by version,
// both byte orders, damaged files), references, object replacement,
// duplication, release and the fixed-step frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/modifier_eve.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "testsupport/anim/eventsfilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace {

using anim::EventObjectTable;
using anim::EventTrack;
using anim::EventTrackList;
using anim::Modifier_EVE;
using animtest::EventsFileWriter;

// Collects load requests without answering them: nothing is written through the destination, so a
// player's list slot stays as it was until a test fills it. The address is kept beside the key so
// that a test can check where the list would have arrived.
class EveListRequests final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** destination, loa::LoadCallback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    m_Requests.emplace_back(key, destination);
  }
  std::vector<std::pair<big::Key, void**>> m_Requests;
};

// Reads a file as the preloader hands it to the kind's reader.
Modifier_EVE* EveReadFile(restest::FakeFileSystem& files, const std::vector<uint8_t>& bytes, void* owner) {
  // The bytes go in under one fixed key, the same one the request names. The owner travels as an
  // integer in the request and ReadFile gets only the address of the key inside it, so the request
  // has to live until the call returns. A refused file gives null; otherwise the caller deletes
  // the modifier.
  files.Add(0xE0E0, bytes);
  loa::Request request{0xE0E0, reinterpret_cast<uintptr_t>(owner), nullptr, nullptr};
  return static_cast<Modifier_EVE*>(Modifier_EVE::ReadFile(&request.m_Key));
}

// Reads a body (no common header) in the writer's byte order.
bool EveReadBody(Modifier_EVE& m, std::vector<uint8_t> file, bool swap) {
  // The stream reads from this function's own copy of the bytes, which is gone after the return,
  // so the modifier must not keep pointers into it.
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  big::FileHeader header(false);
  // The header has to be read first: it supplies the version ReadBody needs and leaves the stream
  // at the start of the body.
  if (header.Read(reader) == 0) return false;
  return m.ReadBody(reader, header.GetVersion());
}

// One file and what its table must hold. Entry i of the table has the index indexes[i] and the
// reference values[i], so both vectors have the same length; next is the index the table would
// give out after loading.
struct EveTableCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<uint32_t> indexes;
  std::vector<uint32_t> values;
  uint32_t next;
};

// The callback writes the table between the labels and the trailing part, where the reader expects
// it. It is a plain function pointer, so the lambdas passed in cannot capture anything.
std::vector<uint8_t> EveTableFile(uint32_t version, bool big, void (*table)(EventsFileWriter&)) {
  EventsFileWriter w(version, big, false);
  // Id 7 appears twice, at 0.5 and at 2.0, so that FindLabel can be seen to return the earlier
  // one.
  w.Body(0x1157, {{0.5f, 7}, {1.25f, 9}, {2.0f, 7}});
  table(w);
  return w.Trailing().Build();
}

TEST(EventsModifier, FileVersionsGiveTheirObjectTablesInBothByteOrders) {
  for (bool big : {false, true}) {
    // Built anew for each byte order, since the file bytes depend on it. In the first version 4
    // case the entry with index 9 has type 7 and is not kept, yet its index still counts: the
    // largest of 5, 9 and 2 is 9, so the next index is 10 with only two entries held.
    const EveTableCase cases[] = {
        {"v2 has no table", EveTableFile(2, big, [](EventsFileWriter&) {}), {}, {}, 0},
        {"v3 keys in file order", EveTableFile(3, big, [](EventsFileWriter& w) { w.KeyTable({0xA0, 0xA1, 0xA2}); }),
         {0, 1, 2}, {0xA0, 0xA1, 0xA2}, 3},
        {"v4 largest index plus one; type 7 takes 8 bytes",
         EveTableFile(4, big, [](EventsFileWriter& w) { w.IndexedTable({{5, 1, 0xB5}, {9, 7, 0}, {2, 2, 0x77}}); }),
         {5, 2}, {0xB5, 0x77}, 10},
        {"v4 without entries", EveTableFile(4, big, [](EventsFileWriter& w) { w.IndexedTable({}); }), {}, {}, 1},
    };
    for (const EveTableCase& c : cases) {
      Modifier_EVE m;
      // The same flag makes the writer use big-endian order and the reader swap, which fits a
      // little-endian host.
      ASSERT_TRUE(EveReadBody(m, c.file, big)) << c.name << " big " << big;
      EXPECT_EQ(m.GetTrackListKey(), 0x1157u) << c.name;
      ASSERT_EQ(m.GetLabels().size(), 3u) << c.name;
      EXPECT_FLOAT_EQ(m.GetLabels()[1].m_Time, 1.25f) << c.name;
      ASSERT_NE(m.FindLabel(7), nullptr);
      EXPECT_FLOAT_EQ(m.FindLabel(7)->m_Time, 0.5f) << "the first of two labels with one id";
      EXPECT_EQ(m.FindLabel(8), nullptr);
      // Even a version 2 file leaves an empty table behind after reading, unlike a freshly
      // constructed modifier, which has none.
      ASSERT_NE(m.GetObjectTable(), nullptr) << c.name;
      const auto& entries = m.GetObjectTable()->GetEntries();
      // Must stop the test on a mismatch, because the loop below indexes the expected vectors by
      // the table's size.
      ASSERT_EQ(entries.size(), c.indexes.size()) << c.name;
      for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].m_Key, c.indexes[i]) << c.name;
        EXPECT_EQ(entries[i].m_Reference, c.values[i]) << c.name;
      }
      EXPECT_EQ(m.GetObjectTable()->GetNextIndex(), c.next) << c.name;
    }
  }
}

// Reads twice into one modifier. The second file has one label instead of three, and the array
// must shrink in place: size 1, capacity still 3, same address.
TEST(EventsModifier, AShorterLabelCountKeepsTheArray) {
  Modifier_EVE m;
  EventsFileWriter three(2, false, false), one(2, false, false);
  ASSERT_TRUE(EveReadBody(m, three.Body(0, {{1, 1}, {2, 2}, {3, 3}}).Trailing().Build(), false));
  const anim::EventLabel* before = m.GetLabels().data();
  ASSERT_TRUE(EveReadBody(m, one.Body(0, {{4, 4}}).Trailing().Build(), false));
  EXPECT_EQ(m.GetLabels().size(), 1u);
  EXPECT_EQ(m.GetLabels().data(), before);
  EXPECT_EQ(m.GetLabels().capacity(), 3u);
}

TEST(EventsModifier, DamagedFilesAreRefusedWithNothingKeptOrAskedFor) {
  restest::FakeFileSystem files;
  int owner = 0;
  EventsFileWriter w(4);
  const std::vector<uint8_t> whole =
      w.Body(0x1157, {{0.5f, 7}}).IndexedTable({{5, 1, 0xB5}, {6, 7, 0}, {1, 2, 3}}).Trailing().Build();
  {
    // The preloader is not passed to the reader; it receives requests just by being alive. The
    // inner scope ends it before the next one is made, so the damaged files start with an empty
    // request list.
    EveListRequests preloader;
    Modifier_EVE* m = EveReadFile(files, whole, &owner);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mp_Owner, &owner);
    EXPECT_EQ(m->GetFileVersion(), 4u);
    ASSERT_EQ(preloader.m_Requests.size(), 1u);
    EXPECT_EQ(preloader.m_Requests[0].first, 0x1157u);
    // The destination is the player's own slot, so a delivered list needs no copying by the
    // modifier.
    EXPECT_EQ(preloader.m_Requests[0].second, reinterpret_cast<void**>(m->GetPlayer().GetListSlot()));
    delete m;
  }
  EveListRequests preloader;
  // Tries each proper prefix, from the empty file to the one lacking just its last byte. The full
  // length is left out because that file is valid.
  for (size_t len = 0; len < whole.size(); ++len)
    EXPECT_EQ(EveReadFile(files, std::vector<uint8_t>(whole.begin(), whole.begin() + len), &owner), nullptr) << len;
  // Counts far beyond the data, and scrambled bodies: refused or read, never
  // beyond the data (the sanitizer watches) and never a request when refused.
  const size_t body = 32 + 18;  // resource and common headers
  for (uint32_t seed = 1; seed < 400; ++seed) {
    std::vector<uint8_t> bytes = whole;
    // Fixed seeds keep the damage repeatable. The multiplier is odd, so no seed from 1 to 399
    // gives zero modulo 2^32; zero would matter because the xorshift steps below can never leave
    // it.
    uint32_t x = seed * 2654435761u;
    for (int i = 0; i < 4; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // The position is taken modulo the body's length, so the headers stay intact. Steps may hit
      // the same byte or write the value already there, which is why a scrambled file may still be
      // accepted.
      bytes[body + x % (bytes.size() - body)] = static_cast<uint8_t>(x >> 8);
    }
    // Accepted files add their own requests to the shared preloader, so a refusal is checked
    // against the count just before the read, not against zero.
    const size_t asked = preloader.m_Requests.size();
    Modifier_EVE* m = EveReadFile(files, bytes, &owner);
    if (!m) {
      EXPECT_EQ(preloader.m_Requests.size(), asked) << seed;
    }
    delete m;
  }
  EXPECT_EQ(files.OpenCount(), 0) << "every file closed";
  // A label count or an object count beyond the data is refused before
  // anything is allocated.
  EventsFileWriter huge(4);
  // With no labels and no objects, both counts sit at fixed offsets in the body, which the loop
  // below relies on.
  std::vector<uint8_t> many = huge.Body(0x1157, {}).IndexedTable({}).Trailing().Build();
  Modifier_EVE* sound = EveReadFile(files, many, &owner);
  EXPECT_NE(sound, nullptr) << "the file is sound before it is damaged";
  delete sound;
  for (size_t at : {body + 4, body + 8}) {
    std::vector<uint8_t> damaged = many;
    // Four bytes of 0xFF read as 0xFFFFFFFF in either byte order, so the damage does not depend on
    // how the file was written.
    for (size_t i = 0; i < 4; ++i) damaged[at + i] = 0xFF;
    EXPECT_EQ(EveReadFile(files, damaged, &owner), nullptr) << at;
  }
}

// Without an object index the track acts on the modifier's owner; otherwise the number is matched
// against the indexes in the object table. The caller gets a raw pointer and passes it on to a
// list.
EventTrack* EveCommentTrack(std::initializer_list<uint16_t> frames, uint32_t object = EventTrack::kOwnObject) {
  EventTrack* t = EventTrack::Create(EventTrack::kComment, static_cast<uint16_t>(frames.size()));
  uint16_t i = 0;
  for (uint16_t f : frames) t->GetKey(i++)->m_Time = f;
  t->m_ObjectIndex = object;
  return t;
}

// The preloader is a fixture member, so it outlives the modifiers, which are locals of the test
// bodies and may still release their list when they are destroyed.
class EventsPlay : public ::testing::Test {
 protected:
  // A list as the preloader delivers it into the player's slot.
  EventTrackList* Deliver(Modifier_EVE& m, std::initializer_list<EventTrack*> tracks) {
    auto* list = new EventTrackList;
    list->m_Tracks = tracks;
    list->m_FrameDuration = 0.1f;
    // This one reference stands for the load itself. ResolveReferences gives it up once the player
    // has taken its own.
    preloader_.SetRefCount(list, 1);
    *m.GetPlayer().GetListSlot() = list;
    return list;
  }
  EveListRequests preloader_;
};

TEST_F(EventsPlay, ResolvedReferencesBindTheListAndTheTablesObjects) {
  Modifier_EVE fresh;
  EXPECT_EQ(fresh.mu32_Kind, 13u);
  EXPECT_EQ(fresh.GetObjectTable(), nullptr);
  EXPECT_TRUE(fresh.GetLabels().empty());
  // Stepping and resolving must both cope with a modifier that has read no file and received no
  // list.
  fresh.Step(0.25f);
  fresh.ResolveReferences();
  EXPECT_EQ(fresh.GetPlayer().GetTrackList(), nullptr) << "no list, nothing bound";

  Gao owner, target, replacement, stranger;
  Modifier_EVE m;
  m.Create(&owner, &m);
  EventsFileWriter w(4, false, false);
  ASSERT_TRUE(EveReadBody(m, w.Body(0x1157, {}).IndexedTable({{3, 1, 0xA3}}).Trailing().Build(), false));
  // Has to come before ResolveReferences, since the player's states take their objects from the
  // table at that point. The second track asks for index 3 and finds this entry by its index,
  // although it is at position 0.
  m.GetObjectTable()->GetEntries()[0].m_pObject = &target;  // as the world resolves key 0xA3
  EventTrackList* list = Deliver(m, {EveCommentTrack({0, 10, 20}), EveCommentTrack({0, 30}, 3)});
  m.ResolveReferences();
  EXPECT_EQ(m.GetPlayer().GetTrackList(), list);
  EXPECT_EQ(preloader_.GetRefCount(list), 1) << "the load's reference went, the player's stays";
  ASSERT_EQ(m.GetPlayer().GetStateCount(), 2u);
  EXPECT_EQ(m.GetPlayer().GetState(0).m_pObject, &owner);
  EXPECT_EQ(m.GetPlayer().GetState(1).m_pObject, &target);

  // The apply pass steps it once per fixed step, by the step.
  m.Apply(0.25f);
  EXPECT_FLOAT_EQ(m.GetPlayer().TrackTime(0), 0.25f);
  m.Apply(0.25f);
  EXPECT_FLOAT_EQ(m.GetPlayer().TrackTime(0), 0.5f);

  // Replacing an object the table does not hold does not restart.
  m.ReplaceObject(&stranger, &replacement);
  EXPECT_FLOAT_EQ(m.GetPlayer().TrackTime(0), 0.5f);
  m.ReplaceObject(&target, &replacement);
  EXPECT_FLOAT_EQ(m.GetPlayer().TrackTime(0), 0.0f) << "a table entry changed: restarted";
  EXPECT_EQ(m.GetObjectTable()->GetEntries()[0].m_pObject, &replacement);
  EXPECT_EQ(m.GetPlayer().GetState(1).m_pObject, &replacement);
}

TEST_F(EventsPlay, DuplicatesShareTheListAndOwnTheirTables) {
  Gao owner, target, other;
  Modifier_EVE m;
  m.Create(&owner, &m);
  EventsFileWriter w(4, false, false);
  ASSERT_TRUE(EveReadBody(
      m, w.Body(0x1157, {{0.5f, 1}, {1.0f, 2}, {1.5f, 3}}).IndexedTable({{3, 1, 0xA3}, {4, 2, 0x99}}).Trailing().Build(),
      false));
  // Only the first entry is resolved. The second keeps its bare reference 0x99, so the copy is
  // checked for both kinds of content.
  m.GetObjectTable()->GetEntries()[0].m_pObject = &target;
  EventTrackList* list = Deliver(m, {EveCommentTrack({0, 10}, 3)});
  m.ResolveReferences();

  auto* copy = static_cast<Modifier_EVE*>(m.Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->mu32_Kind, 13u);
  EXPECT_EQ(copy->mp_Owner, &other);
  EXPECT_EQ(copy->GetLabels().size(), 3u);
  EXPECT_EQ(copy->GetLabels().capacity(), 3u);
  EXPECT_FLOAT_EQ(copy->GetLabels()[2].m_Time, 1.5f);
  ASSERT_NE(copy->GetObjectTable(), nullptr);
  // Separate tables let an object be replaced in one modifier without changing the other, while
  // the track list stays shared and counted once per player.
  EXPECT_NE(copy->GetObjectTable(), m.GetObjectTable());
  ASSERT_EQ(copy->GetObjectTable()->GetEntries().size(), 2u);
  EXPECT_EQ(copy->GetObjectTable()->GetEntries()[0].m_pObject, &target);
  EXPECT_EQ(copy->GetObjectTable()->GetEntries()[1].m_Reference, 0x99u);
  EXPECT_EQ(copy->GetPlayer().GetTrackList(), list);
  EXPECT_EQ(copy->GetPlayer().GetOwner(), &other);
  EXPECT_EQ(preloader_.GetRefCount(list), 2);
  // The heap copy passes true and is not touched again, while modifiers on the stack pass false.
  // Its player gives up one reference, leaving the original's.
  copy->Unregister(true);
  EXPECT_EQ(preloader_.GetRefCount(list), 1);
}

TEST_F(EventsPlay, UnregisteringWithoutStatesKeepsThePlayerAndFreesTheTable) {
  Gao owner;
  Modifier_EVE m;
  m.Create(&owner, &m);
  EventsFileWriter w(3, false, false);
  ASSERT_TRUE(EveReadBody(m, w.Body(0x1157, {}).KeyTable({1, 2}).Trailing().Build(), false));
  // A list without tracks gives a bound player with zero states, the case in which Unregister
  // frees the table but leaves the list bound.
  EventTrackList* empty = Deliver(m, {});
  m.ResolveReferences();
  ASSERT_EQ(m.GetPlayer().GetStateCount(), 0u);
  m.Unregister(false);
  EXPECT_EQ(m.GetObjectTable(), nullptr);
  EXPECT_EQ(m.GetPlayer().GetTrackList(), empty) << "no states: the player is not stopped";

  Modifier_EVE playing;
  playing.Create(&owner, &playing);
  EventTrackList* list = Deliver(playing, {EveCommentTrack({0, 10})});
  playing.ResolveReferences();
  // With one state the player is stopped: it lets go of the list, and the last reference goes with
  // it.
  playing.Unregister(false);
  EXPECT_EQ(playing.GetPlayer().GetTrackList(), nullptr);
  EXPECT_EQ(preloader_.GetRefCount(list), 0);
}

}  // namespace
