/*
 * Checks the play lists of tracks at three levels: the byte format of the lists, the order in
 * which cursors hand out their items, and the loading and release of whole resources. Stubs stand
 * in for the services behind them: the random source returns a predictable draw, the preloader
 * records requests or serves them on the spot, and the track library counts loads and releases.
 * Helpers build the same list bodies both as bare bytes, for the reader tests in both byte orders,
 * and as complete files, for the resource tests. A stub has to be alive before the code that
 * requests through it runs, so the tests create the stubs first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/tests/animfake.h"
#include "kernel/big/fileheader.h"
#include "animation/trackplaylist.h"
#include "soundsharedtestsupport.h"
#include "storage/math/randomseed.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

// Draws low + (high - 1 - low) every time, and logs each draw.
class PlayRandomStub : public mth::RandomSeedInterface {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<mth::RandomSeedInterface>(this, id); }
  uint32_t GetSeed() override { return 0; }
  void Seed(uint32_t) override {}
  uint32_t GetIndex() override { return 0; }
  void SetIndex(uint32_t) override {}
  uint32_t GetStateSize() override { return 0; }
  void SaveState(uint32_t*) override {}
  void LoadState(const uint32_t*) override {}
  // The upper bound is exclusive, so high - 1 is the largest legal draw. A shuffle that exchanges
  // position i with the drawn one therefore swaps with the last position each time, which makes
  // the expected orders below computable by hand.
  uint32_t RandomInt(uint32_t low, uint32_t high) override {
    m_Draws.push_back({low, high});
    return high - 1;
  }
  float RandomFloat(float low, float) override { return low; }
  std::vector<std::pair<uint32_t, uint32_t>> m_Draws;
};
class PlayRandom final : public ksvc::Registered<PlayRandom, PlayRandomStub> {
 public:
  static constexpr const char* kImplementationName = "soundsharedtest::Random";
};

// A preloader that either records requests or serves them at once.
class PlayPreloader : public restest::FakePreloader {
 public:
  // The out pointer is kept so that a test can fill the target later, as a finished load would. It
  // may be written only while the list item it points into still exists.
  struct Request {
    big::Key key;
    void** out;
    loa::LoadCallback loader;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback loader, uint32_t, uintptr_t user, bool,
                   big::Key) override {
    m_Requests.push_back({key, out, loader});
    if (m_Serve) {
      // The key is handed over as a member of a complete Request. That object is local, so this
      // works only because the loader runs to its end before the call returns.
      loa::Request request{key, user, out, loader};
      *out = loader(&request.m_Key);
    }
  }
  std::vector<Request> m_Requests;
  // While off, *out stays untouched and requests only pile up, so tests can check their order.
  // While on, loads nest inside RequestLoad, which the depth test depends on.
  bool m_Serve = false;
};

// Track lists: each load gives the same marker; a load may load the play
// list key again (a play list that names itself through its track list).
class PlayTrackStub : public animfake::LibraryStub {
 public:
  // With a loop key set, the play list is loaded again before this load returns, so recursion ends
  // only when the nested load gives null. Nested results are collected because nothing else holds
  // them and the test has to destroy them.
  anim::TrackListHandle* LoadTrackList(big::Key key) override {
    ++m_Loads;
    if (m_LoopKey != big::InvalidKey) {
      void* nested = nullptr;
      loa::g_pInterface->RequestLoad(m_LoopKey, &nested, &TrackPlayListResource::Load, 0, 0, true, big::InvalidKey);
      if (nested) m_Nested.push_back(static_cast<TrackPlayListResource*>(nested));
    }
    return key == 0xDEAD ? nullptr : Marker();
  }
  // Counts only handles this stub gave out, so a release with null or a foreign pointer does not
  // raise the number.
  void ReleaseTrackList(anim::TrackListHandle* trackList) override {
    if (trackList == Marker()) ++m_Releases;
  }
  // Only the address matters: it is an opaque handle that can be compared, and nothing here reads
  // a track list through it.
  anim::TrackListHandle* Marker() { return reinterpret_cast<anim::TrackListHandle*>(&m_Marker); }
  int m_Marker = 0;
  int m_Loads = 0;
  int m_Releases = 0;
  big::Key m_LoopKey = big::InvalidKey;
  std::vector<TrackPlayListResource*> m_Nested;
};
class PlayTracks final : public ksvc::Registered<PlayTracks, PlayTrackStub> {
 public:
  static constexpr const char* kImplementationName = "soundsharedtest::Tracks";
};

// A play list after its kind: count, items {key, repeat}, loop, first index.
void PlayListBody(testsupport::ResourceFileWriter& w, uint32_t items, uint32_t loop, int32_t first = -2) {
  w.U32(items);
  // Keys and repeat counts both differ per item, so a mixed-up field shows: three items are
  // {0x100, 1}, {0x101, 2} and {0x102, 3}.
  for (uint32_t i = 0; i < items; ++i) w.U32(0x100 + i).U32(i + 1);
  w.U32(loop);
  // The default -2 means that no word is written, as a sequential list has none. Any other value
  // is written, -1 included, so a shuffled list always needs an explicit argument.
  if (first != -2) w.I32(first);
}

// The kind is written apart from the body, so a file can carry a kind that does not fit its body,
// or one that is not known at all.
std::vector<uint8_t> PlayListFile(uint32_t kind, uint32_t items, uint32_t loop, int32_t first = -2) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("TPL_"), 1);
  w.U32(kind);
  PlayListBody(w, items, loop, first);
  return w.Build();
}

big::FileHeader& PlayEmptyHeader() {
  static big::FileHeader header;
  return header;
}

// A list read from bytes in one byte order.
template <class List>
struct PlayRead {
  // The read happens in the constructor and its outcome is kept in ok and consumed, so a test has
  // to check ok before it relies on the list.
  PlayRead(bool big, uint32_t items, uint32_t loop, int32_t first = -2) : bytes(big) {
    PlayListBody(bytes.W(), items, loop, first);
    sstest::Reading r(bytes.Take(), big);
    ok = list.Read(r.reader, PlayEmptyHeader());
    consumed = r.Consumed();
  }
  sstest::Bytes bytes;
  List list;
  bool ok = false;
  uint32_t consumed = 0;
};

// Turns the items a cursor returns into their positions, as pointers would say little in a failed
// test. The result has nexts + 1 entries since it starts with First, and -1 stands for null or for
// an item not in the list.
std::vector<int> PlayIndices(const TrackPlayList& list, TrackPlayListCursor& cursor, int nexts) {
  std::vector<int> out;
  auto index = [&](TrackPlayListItem* item) {
    for (uint32_t i = 0; i < list.GetCount(); ++i)
      if (list.GetItem(i) == item) return static_cast<int>(i);
    return -1;
  };
  out.push_back(index(cursor.First()));
  for (int i = 0; i < nexts; ++i) out.push_back(index(cursor.Next()));
  return out;
}

TEST(TrackPlayList, SequentialCursorLoopsOrStops) {
  PlayPreloader preloader;
  for (bool big : sstest::kByteOrders) {
    PlayRead<TrackPlayList> looping(big, 3, 1);
    ASSERT_TRUE(looping.ok);
    // 32 bytes in all: the count, three pairs of key and repeat count, and the loop word.
    EXPECT_EQ(looping.consumed, 4u + 3 * 8 + 4);
    EXPECT_EQ(looping.list.GetItem(2)->mu32_RepeatCount, 3u);
    TrackPlayListCursor cursor(&looping.list);
    cursor.Reset();
    EXPECT_EQ(PlayIndices(looping.list, cursor, 5), (std::vector<int>{0, 1, 2, 0, 1, 2}));

    // This cursor gets no Reset, so constructing it and calling First has to be enough. After the
    // last item Next keeps giving null, hence two -1 entries and not a restart.
    PlayRead<TrackPlayList> once(big, 3, 0);
    TrackPlayListCursor onceCursor(&once.list);
    EXPECT_EQ(PlayIndices(once.list, onceCursor, 4), (std::vector<int>{0, 1, 2, -1, -1}));
  }
  // Every item's track list was requested, in order, with the track-list loader.
  ASSERT_EQ(preloader.m_Requests.size(), 12u);
  // The 12 requests are two byte orders times two lists times three items. Index 2 is the third
  // item of the first list, whose key is 0x100 + 2.
  EXPECT_EQ(preloader.m_Requests[2].key, 0x102u);
  EXPECT_EQ(preloader.m_Requests[2].loader, &TrackPlayListItem::LoadTrackList);
}

TEST(TrackPlayList, ShuffledCursorPutsTheFirstIndexFirst) {
  ksvc::ScopedService<PlayRandom> random("mth::RandomSeedInterface");
  ASSERT_NE(random.Get(), nullptr);
  for (bool big : sstest::kByteOrders) {
    random->m_Draws.clear();
    PlayRead<ShuffledTrackPlayList> four(big, 4, 1, 2);
    ASSERT_TRUE(four.ok);
    // 44 bytes: the count, four items of 8 bytes, the loop word and the first index, which a
    // sequential list does not have.
    EXPECT_EQ(four.consumed, 4u + 4 * 8 + 8);
    EXPECT_EQ(four.list.mi32_FirstIndex, 2);
    ShuffledTrackPlayListCursor cursor(&four.list);
    cursor.Reset();
    // [2, 1, 0, 3] before the exchanges of positions 1 to 3.
    EXPECT_EQ(random->m_Draws, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}, {2, 4}}));
    // Position 0 is fixed by the first index. The draw from {1, 4} gives 3 and turns [2, 1, 0, 3]
    // into [2, 3, 0, 1]; the draw from {2, 4} gives 3 again and makes it [2, 3, 1, 0].
    EXPECT_EQ(PlayIndices(four.list, cursor, 3), (std::vector<int>{2, 3, 1, 0}));
    cursor.Next();  // the wrap-around draws a new order
    EXPECT_EQ(random->m_Draws.size(), 4u);
  }
  // One item draws nothing; a first index not below the count is none.
  random->m_Draws.clear();
  PlayRead<ShuffledTrackPlayList> one(false, 1, 1, 0);
  ShuffledTrackPlayListCursor oneCursor(&one.list);
  oneCursor.Reset();
  // The list loops, so its only item comes back on each Next, and even the wrap-around has nothing
  // to draw.
  EXPECT_EQ(PlayIndices(one.list, oneCursor, 2), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(random->m_Draws.empty());
  PlayRead<ShuffledTrackPlayList> outside(false, 3, 0, 3);
  ShuffledTrackPlayListCursor outsideCursor(&outside.list);
  outsideCursor.Reset();
  // Without a valid first index position 0 takes part in the shuffle too, so the first range
  // starts at 0 and not at 1.
  EXPECT_EQ(random->m_Draws.front(), (std::pair<uint32_t, uint32_t>{0, 3}));
  // Both draws give 2: [0, 1, 2] becomes [2, 1, 0] and then [2, 0, 1]. The loop word is 0, so the
  // fourth step gives null.
  EXPECT_EQ(PlayIndices(outside.list, outsideCursor, 3), (std::vector<int>{2, 0, 1, -1}));
}

// Both lists have the loop word set, so a cursor that wrapped without looking at the count would
// reach for an item 0 that does not exist.
TEST(TrackPlayList, EmptyListsGiveNothing) {
  PlayRead<TrackPlayList> empty(false, 0, 1);
  PlayRead<ShuffledTrackPlayList> emptyShuffled(false, 0, 1, -1);
  TrackPlayListCursor a(&empty.list);
  ShuffledTrackPlayListCursor b(&emptyShuffled.list);
  a.Reset();
  b.Reset();
  EXPECT_EQ(a.First(), nullptr);
  EXPECT_EQ(a.Next(), nullptr);
  EXPECT_EQ(b.First(), nullptr);
  EXPECT_EQ(b.Next(), nullptr);
}

// A state-kit entry: name size, length and text, the word from version 1,
// the play-list key.
std::vector<uint8_t>& PlayEntryBytes(sstest::Bytes& b, uint32_t size, const std::string& text, bool word,
                                     big::Key key) {
  // The declared name size and the stored text length are independent, so tests can make them
  // disagree. The returned reference leads into b, which has to outlive its use.
  b.W().U32(size).U32(static_cast<uint32_t>(text.size())).Bytes(text.data(), text.size());
  if (word) b.W().U32(0x5151);
  b.W().U32(key);
  return b.Take();
}

struct PlayHeader {
  // The version reaches the entry reader only through a file header, so a file with that version
  // is built and its header parsed. The stream and reader are needed only for this, while the
  // bytes stay with the struct.
  explicit PlayHeader(uint32_t version) : file(testsupport::ResourceFileWriter(0, version).Build()) {
    MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    StreamReader reader(&stream, false);
    header.Read(reader);
  }
  std::vector<uint8_t> file;
  big::FileHeader header;
};

TEST(StateKitEntry, NamesWordsAndKeysByVersion) {
  PlayPreloader preloader;
  const PlayHeader v0(0), v1(1);
  for (bool big : sstest::kByteOrders) {
    sstest::Bytes b0(big);
    sstest::Reading r0(PlayEntryBytes(b0, 4, "Walk", false, 0x900), big);
    StateKitEntry e0;
    ASSERT_TRUE(e0.Read(r0.reader, v0.header));
    EXPECT_STREQ(e0.mp_Name, "Walk");
    EXPECT_EQ(e0.mu32_Word, 0u);
    EXPECT_EQ(r0.Consumed(), 4u + 4 + 4 + 4);

    // Nine stored bytes under a size of 4: the first four characters.
    sstest::Bytes b1(big);
    // All nine characters have to be consumed although four are kept; otherwise the word and the
    // key would be read out of the middle of the text. The sum is 4 + 4 + 9 + 4 + 4 = 25 bytes.
    sstest::Reading r1(PlayEntryBytes(b1, 4, "Runningxx", true, 0), big);
    StateKitEntry e1;
    ASSERT_TRUE(e1.Read(r1.reader, v1.header));
    EXPECT_STREQ(e1.mp_Name, "Runn");
    EXPECT_EQ(e1.mu32_Word, 0x5151u);
    EXPECT_EQ(r1.Consumed(), r1.stream.GetSize());

    sstest::Bytes b2(big);
    // The explicit length of 5 keeps the zero and the two letters after it in the string; a plain
    // literal would end at "Id".
    sstest::Reading r2(PlayEntryBytes(b2, 8, std::string("Id\0le", 5), true, 0x901), big);
    StateKitEntry e2;
    ASSERT_TRUE(e2.Read(r2.reader, v1.header));
    EXPECT_STREQ(e2.mp_Name, "Id");  // up to the first zero
    e0.Release();
    e1.Release();
    e2.Release();
  }
  // The keys are requested as read, the invalid key included.
  ASSERT_EQ(preloader.m_Requests.size(), 6u);
  // Six requests come from three entries in each of two byte orders. The second one is e1, whose
  // stored key 0 is the invalid key.
  EXPECT_EQ(preloader.m_Requests[0].key, 0x900u);
  EXPECT_EQ(preloader.m_Requests[1].key, big::InvalidKey);
  EXPECT_EQ(preloader.m_Requests[0].loader, &TrackPlayListResource::Load);
}

TEST(StateKitEntry, DamagedEntriesAreRefused) {
  PlayPreloader preloader;
  const PlayHeader v1(1);
  // A huge name size with a short text allocates nothing big.
  sstest::Bytes big(false);
  sstest::Reading rb(PlayEntryBytes(big, 0xFFFFFFFFu, "Jump", true, 0x902), false);
  StateKitEntry e;
  ASSERT_TRUE(e.Read(rb.reader, v1.header));
  EXPECT_STREQ(e.mp_Name, "Jump");
  e.Release();
  // A text length beyond the stream.
  sstest::Bytes longer(true);
  // The text claims 1000 bytes but only four follow.
  longer.W().U32(4).U32(1000).U32(0x41414141);
  sstest::Reading rl(longer.Take(), true);
  StateKitEntry el;
  EXPECT_FALSE(el.Read(rl.reader, v1.header));
  // Release is called after a failed Read as well, so a refused entry must be left in a state that
  // can be released.
  el.Release();
  sstest::Bytes b(true);
  std::vector<uint8_t>& bytes = PlayEntryBytes(b, 6, "Crouch", true, 0x903);
  // The entry read successfully above has already made a request, so the count is compared with
  // this value and not with zero.
  const size_t before = preloader.m_Requests.size();
  sstest::ExpectEveryTruncationRefused(bytes, true, [&](StreamReader& reader) {
    StateKitEntry t;
    const bool ok = t.Read(reader, v1.header);
    t.Release();
    return ok;
  });
  EXPECT_EQ(preloader.m_Requests.size(), before);  // nothing requested for a refused entry
  // Some damaged variants still read successfully. What has to hold for them is that the name is
  // terminated and no longer than the whole input.
  sstest::ReadDamagedVariants(bytes, true, [&](StreamReader& reader) {
    StateKitEntry t;
    if (t.Read(reader, v1.header)) {
      EXPECT_LE(std::strlen(t.mp_Name), bytes.size());
    }
    t.Release();
  });
}

TEST(TrackPlayListResource, LoadsByKindAndReleasesWithTheLastReference) {
  restest::FakeFileSystem files;
  PlayPreloader preloader;
  ksvc::ScopedService<PlayTracks> tracks("anim::LibraryInterface");
  files.Add(0x10, PlayListFile(0, 2, 1));
  files.Add(0x11, PlayListFile(1, 3, 0, 1));
  // Kind 7 is not a known kind: the resource still loads, but without a play list. Key 0x13 below
  // has no file at all and gives null instead.
  files.Add(0x12, PlayListFile(7, 2, 1));
  big::Key key = 0x10;
  auto* sequential = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key));
  ASSERT_NE(sequential, nullptr);
  EXPECT_EQ(sequential->mu32_Kind, 0u);
  ASSERT_NE(sequential->mp_PlayList, nullptr);
  EXPECT_EQ(sequential->mp_PlayList->GetCount(), 2u);
  key = 0x11;
  auto* shuffled = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key));
  ASSERT_NE(shuffled, nullptr);
  EXPECT_EQ(static_cast<ShuffledTrackPlayList*>(shuffled->mp_PlayList)->mi32_FirstIndex, 1);
  EXPECT_EQ(shuffled->mp_PlayList->mu32_Loop, 0u);
  key = 0x12;
  auto* unknown = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key));
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->mp_PlayList, nullptr);
  key = 0x13;
  EXPECT_EQ(TrackPlayListResource::Load(&key), nullptr);
  EXPECT_EQ(files.OpenCount(), 0);

  // The preloader filled the items' track lists; the last reference of the
  // resource gives them back.
  for (const PlayPreloader::Request& r : preloader.m_Requests) *r.out = &tracks->m_Marker;
  // With the registration and the extra reference, the first Release only counts down. The second
  // one destroys the resource and gives back its two track lists.
  preloader.Register(0x10, sequential);
  preloader.AddRef(sequential);
  TrackPlayListResource::Release(sequential);
  EXPECT_EQ(tracks->m_Releases, 0);
  TrackPlayListResource::Release(sequential);
  EXPECT_EQ(tracks->m_Releases, 2);
  // This one was never registered, so a single Release destroys it and its three track lists bring
  // the total to 2 + 3 = 5.
  TrackPlayListResource::Release(shuffled);
  EXPECT_EQ(tracks->m_Releases, 5);
  TrackPlayListResource::Release(unknown);
}

TEST(TrackPlayListResource, DamagedResourcesAreRefusedBeforeAnyRequest) {
  restest::FakeFileSystem files;
  PlayPreloader preloader;
  testsupport::ResourceFileWriter huge(testsupport::TypeKey("TPL_"), 1);
  // 0x20000000 items of 8 bytes make 0x100000000 bytes, which wraps to 0 in 32 bits. A size check
  // by 32-bit multiplication would accept this count although only one item follows.
  huge.U32(0).U32(0x20000000).U32(0x100).U32(1).U32(1);
  files.Add(0x20, huge.Build());
  big::Key key = 0x20;
  EXPECT_EQ(TrackPlayListResource::Load(&key), nullptr);
  std::vector<uint8_t> good = PlayListFile(1, 3, 1, 2);
  // Cut inside the payload (the header then declares more than the file
  // holds) and inside the header.
  for (size_t length : {good.size() - 1, good.size() - 13, size_t{40}, size_t{20}}) {
    // One byte less cuts the first index. Thirteen less remove that word, the loop word and five
    // bytes of the last item.
    files.Add(0x21, std::vector<uint8_t>(good.begin(), good.begin() + length));
    key = 0x21;
    EXPECT_EQ(TrackPlayListResource::Load(&key), nullptr) << length;
  }
  // Track lists may be requested only once the whole list has been read, or a refused resource
  // would leave requests with pointers into freed items.
  EXPECT_TRUE(preloader.m_Requests.empty());
  EXPECT_EQ(files.OpenCount(), 0);
  sstest::ReadDamagedVariants(good, false, [&](StreamReader& reader) {
    // Load takes a key and not a stream, so each damaged variant is copied out of its reader and
    // stored as a file under one reused key.
    std::vector<uint8_t> bytes(reader.GetStream()->GetSize());
    reader.GetStream()->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    files.Add(0x22, bytes);
    key = 0x22;
    if (auto* resource = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key))) {
      if (resource->mp_PlayList) {
        // After kind and count 32 bytes remain. Four items would use them all and leave nothing
        // for the loop word, so three is the most a variant can hold.
        EXPECT_LE(resource->mp_PlayList->GetCount(), 3u);
      }
      TrackPlayListResource::Destroy(resource);
    }
  });
}

TEST(TrackPlayListResource, NestedLoadsStopAtTheDepthBound) {
  restest::FakeFileSystem files;
  PlayPreloader preloader;
  preloader.m_Serve = true;
  ksvc::ScopedService<PlayTracks> tracks("anim::LibraryInterface");
  // The play list's only track list loads the play list again.
  files.Add(0x30, PlayListFile(0, 1, 1));
  tracks->m_LoopKey = 0x30;
  big::Key key = 0x30;
  auto* outer = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key));
  ASSERT_NE(outer, nullptr);
  // Each accepted level loads its track list once. The deepest track list asks for one level more
  // and gets null, so there is one nested resource fewer than there are loads.
  EXPECT_EQ(tracks->m_Loads, static_cast<int>(TrackPlayListResource::kMaxLoadDepth));
  EXPECT_EQ(tracks->m_Nested.size(), TrackPlayListResource::kMaxLoadDepth - 1);
  EXPECT_EQ(files.OpenCount(), 0);
  for (TrackPlayListResource* nested : tracks->m_Nested) TrackPlayListResource::Destroy(nested);
  TrackPlayListResource::Destroy(outer);
  // A later load on the thread starts again at depth 0.
  tracks->m_LoopKey = big::InvalidKey;
  // If the nested loads had left the depth count at its bound, this load would return null.
  auto* again = static_cast<TrackPlayListResource*>(TrackPlayListResource::Load(&key));
  ASSERT_NE(again, nullptr);
  TrackPlayListResource::Destroy(again);
}

}  // namespace
