// Shared URL loads: one entry and one host loader per URL or descriptor,
// loaders polled while they run, failed entries refusing new requests
// while they live, the bytes of a load read into a clip and played in its
// place, and the font data
// kinds reading what a byte load fetched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/host/hostloader.h"
#include "plyx/host/portentry.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/urlloads.h"
#include "testsupport/plyx/fontdatawriter.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptvalue.h"

namespace {

using namespace plyx;

// Copied into each loader when it is made. A test that changes services.script affects the loaders
// made from then on, not those already running.
struct LoaderScript {
  int32_t startAnswer = 0;
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  bool copyOut = false;
};

// A loader whose progress the test controls: done and failed are flipped from outside between two
// polls, while the start answer and the bytes come from the script.
class FakeLoader final : public PlyxLoader {
 public:
  explicit FakeLoader(const LoaderScript& script) : script_(script) {}
  bool IsDone() override {
    // Counted so that tests can tell a running loader, which is asked again, from one that
    // completed at its start and is never asked.
    ++polls;
    return done;
  }
  bool HasFailed() override { return failed; }
  int32_t Start(const char16_t* url) override {
    startedWith = url;
    return script_.startAnswer;
  }
  int32_t StartFetch(const PlyxFetchKey& key) override {
    fetchKey = key;
    return script_.startAnswer;
  }
  int32_t CopyOut(uint8_t* buffer, uint32_t size, uint32_t* read) override {
    // Copies no more than the buffer takes, and reports the number copied through read.
    const uint32_t n = size < script_.bytes.size() ? size : static_cast<uint32_t>(script_.bytes.size());
    std::copy(script_.bytes.begin(), script_.bytes.begin() + n, buffer);
    *read = n;
    return 0;
  }
  int32_t GetSize(uint32_t* size) override {
    *size = static_cast<uint32_t>(script_.bytes.size());
    return 0;
  }
  // Lends a pointer into the loader's own bytes, valid only while the loader lives; with copyOut
  // set, the reader has to fetch a copy through CopyOut.
  int32_t GetBytes(const uint8_t** bytes) override {
    if (script_.copyOut) return kCopyOut;
    *bytes = script_.bytes.data();
    return 0;
  }
  std::u16string startedWith;
  PlyxFetchKey fetchKey;
  int polls = 0;
  bool done = false;
  bool failed = false;

 private:
  LoaderScript script_;
};

// Makes every kind of loader through Make and takes it back through Free, so live counts all
// loaders outstanding whatever their kind, and loaders lists them in the order of their creation.
class LoadServices final : public PlyxHostServices {
 public:
  PlyxLoader* CreateByteLoader() override { return Make(); }
  PlyxLoader* CreatePortLoader() override { return Make(); }
  PlyxLoader* CreateResourceLoader() override { return Make(); }
  void ReleaseResourceLoader(PlyxLoader* loader) override { Free(loader); }
  void ReleaseByteLoader(PlyxLoader* loader) override { Free(loader); }
  void ReleasePortLoader(PlyxLoader* loader) override { Free(loader); }
  FakeLoader* Make() {
    loaders.push_back(new FakeLoader(script));
    ++live;
    return loaders.back();
  }
  void Free(PlyxLoader* loader) {
    --live;
    delete loader;
  }
  LoaderScript script;
  std::vector<FakeLoader*> loaders;  // every loader made, in order (freed ones dangle)
  int live = 0;
};

// Writes each call into one string, so a test checks the calls, their order and their absence
// together. "load 1 4; " means that 4 bytes were offered for clip 1. An offer is logged even when
// accept is false and the sink turns it down.
class RecordingSink final : public PlyxClipLoadSink {
 public:
  bool LoadIntoClip(void* clip, const uint8_t*, uint32_t size) override {
    log += "load " + Name(clip) + " " + std::to_string(size) + "; ";
    return accept;
  }
  void ClipLoadFailed(void* clip) override { log += "failed " + Name(clip) + "; "; }
  void ClipLoadsCompleted(void* clip) override { log += "completed " + Name(clip) + "; "; }
  static std::string Name(void* clip) { return std::to_string(reinterpret_cast<uintptr_t>(clip)); }
  std::string log;
  bool accept = true;
};

// Makes a clip pointer out of a number. It serves only as a key and must not be dereferenced; 0 is
// not used, since a null clip means a load without one.
void* Clip(uintptr_t n) { return reinterpret_cast<void*>(n); }

// Two sets of load lists, a and b, stand for two players that share the global registries.
// TearDown deletes the lists before the registries are shut down, because the lists may still hold
// entries registered there, and then expects no loader and no heap block to be left.
class UrlLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
    ASSERT_TRUE(PlyxLoadRegistries::Startup());
    a = new PlyxLoadLists(&memory);
    b = new PlyxLoadLists(&memory);
  }
  void TearDown() override {
    delete a;
    delete b;
    PlyxLoadRegistries::Shutdown();
    EXPECT_EQ(services.live, 0);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  // A request of a player's lists for a URL of a kind, as the port does.
  PlyxLoadEntry* Request(PlyxLoadLists* lists, uint32_t kind, const char* url, void* clip = nullptr) {
    // The request is needed only while joining. Its flags are read before the Release, which may
    // destroy it. Join may give no entry, and Add then returns null as well. An entry that is
    // returned carries a reference that the caller must release.
    PlyxLoadRequest* request = PlyxLoadRequest::Create();
    request->AddRef();
    PlyxByteString key(nullptr, url);
    PlyxLoadEntry* entry = lists->Add(PlyxLoadRegistries::Join(request, kind, key), clip);
    lastRequestFailed = request->flags == PlyxLoadRequest::kFailed;
    request->Release();
    return entry;
  }
  // Counts the entries of a kind that are still registered. Tests use it to see that the last
  // Release also took an entry out of its registry.
  uint32_t Registered(uint32_t kind) { return PlyxLoadRegistries::Get()->ForKind(kind)->Count(); }

  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
  LoadServices services;
  PlyxLoadLists* a = nullptr;
  PlyxLoadLists* b = nullptr;
  bool lastRequestFailed = false;
};

// For "ab" the hash is 97 * 33 + 98 = 3299. The byte 0xE9 counts as -23, not 233, so the result is
// 0xFFFFFFE9. A null and an empty string both give 0.
TEST(UrlLoadKeys, HashesOfKeys) {
  testsupport::ScopedPlyxMemHost mem{0};
  EXPECT_EQ(HashLoadKey(PlyxByteString(nullptr)), 0u);
  EXPECT_EQ(HashLoadKey(PlyxByteString(nullptr, "")), 0u);
  EXPECT_EQ(HashLoadKey(PlyxByteString(nullptr, "ab")), uint32_t{'a'} * 33 + 'b');
  // Bytes count as signed values.
  EXPECT_EQ(HashLoadKey(PlyxByteString(nullptr, "\xE9")), static_cast<uint32_t>(-23));
  PlyxFetchKey k;
  const uint8_t kinds[] = {1, 2};
  const uint32_t values[] = {0x01020304, 0xFF};
  k.Assign(kinds, values, 2, 7);  // mode 7 keeps the key's mode
  EXPECT_EQ(k.mode, 0u);
  // The bytes of 0x01020304 enter the XOR one by one, not as a whole word; the result is 0xFA.
  EXPECT_EQ(k.Hash(), (2u ^ 0u ^ 1u ^ 1u ^ 2u ^ 3u ^ 4u ^ 2u ^ 0xFFu));
  PlyxFetchKey same;
  same.Assign(kinds, values, 2, 0);
  EXPECT_TRUE(k == same);
  // Mode 1 is taken over, unlike 7, and equality includes the mode: the same kinds and values
  // under another mode make a different fetch.
  same.Assign(kinds, values, 2, 1);
  EXPECT_FALSE(k == same);
}

TEST_F(UrlLoads, TwoPlayersShareOneEntryAndOneLoader) {
  // The loader has to keep running, so that the second request joins a load in progress.
  services.script.startAnswer = PlyxLoader::kContinues;
  PlyxLoadEntry* first = Request(a, PlyxByteLoadEntry::kKind, "movies/menu.swf");
  PlyxLoadEntry* second = Request(b, PlyxByteLoadEntry::kKind, "movies/menu.swf");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  ASSERT_EQ(services.loaders.size(), 1u);
  EXPECT_EQ(services.loaders[0]->startedWith, u"movies/menu.swf");
  // A running loader is polled every frame until it is done.
  const int polls = services.loaders[0]->polls;
  a->Poll(nullptr);
  b->Poll(nullptr);
  EXPECT_GT(services.loaders[0]->polls, polls);
  EXPECT_EQ(first->State(), PlyxLoadEntry::kRunning);
  services.loaders[0]->done = true;
  // One list's Poll finishes the entry for both players, but each list drops only its own request,
  // so b needs a Poll of its own.
  a->Poll(nullptr);
  EXPECT_EQ(first->State(), PlyxLoadEntry::kDone);
  EXPECT_EQ(first->DataSize(), 4u);
  EXPECT_EQ(a->RequestCount(), 0u);
  b->Poll(nullptr);
  EXPECT_EQ(b->RequestCount(), 0u);
  // Each Request handed out a reference, so both have to be released before the entry leaves the
  // registry.
  first->Release();
  second->Release();
  // The registry keeps no reference: the entry and its key are gone, and a
  // new request loads again.
  EXPECT_EQ(Registered(PlyxByteLoadEntry::kKind), 0u);
  PlyxLoadEntry* again = Request(a, PlyxByteLoadEntry::kKind, "movies/menu.swf");
  EXPECT_EQ(services.loaders.size(), 2u);
  again->Release();
}

// A bytes entry doesn't fetch anything itself: it joins the resource entry of the same URL, holds
// a reference to it and reads the bytes from its loader once the transfer is done.
TEST_F(UrlLoads, ResourceBytesShareTheResourceLoadOfTheirUrl) {
  services.script.startAnswer = PlyxLoader::kContinues;
  services.script.bytes = {5, 6, 7};
  PlyxLoadEntry* resource = Request(a, PlyxResourceLoadEntry::kKind, "videos/intro.bik");
  PlyxLoadEntry* bytes = Request(b, PlyxResourceBytesEntry::kKind, "videos/intro.bik");
  ASSERT_NE(resource, nullptr);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(services.loaders.size(), 1u) << "the bytes entry joined the resource's loader";
  auto* reader = static_cast<PlyxResourceBytesEntry*>(bytes);
  EXPECT_EQ(reader->Loader(), services.loaders[0]);
  EXPECT_EQ(bytes->State(), PlyxLoadEntry::kRunning);
  EXPECT_EQ(bytes->DataSize(), 0u) << "nothing is read while the transfer runs";
  b->Poll(nullptr);
  EXPECT_EQ(bytes->DataSize(), 0u);
  services.loaders[0]->done = true;
  // Both lists are polled before the states are read, because each of them holds a request on the
  // shared transfer.
  b->Poll(nullptr);
  a->Poll(nullptr);
  ASSERT_EQ(bytes->State(), PlyxLoadEntry::kDone);
  ASSERT_EQ(bytes->DataSize(), 3u);
  EXPECT_EQ(bytes->DataBytes()[2], 7);
  EXPECT_EQ(services.live, 1) << "the resource keeps its loader for others";
  // The resource lives as long as either holder.
  resource->Release();
  // The test has given up its own reference to the resource, so it is the bytes entry that keeps
  // the resource registered. Releasing the bytes entry then empties both registries.
  EXPECT_EQ(Registered(PlyxResourceLoadEntry::kKind), 1u);
  bytes->Release();
  EXPECT_EQ(Registered(PlyxResourceLoadEntry::kKind), 0u);
  EXPECT_EQ(Registered(PlyxResourceBytesEntry::kKind), 0u);

  // A resource whose transfer fails fails the bytes entry too; one whose
  // loader has no bytes fails with the reader's result.
  PlyxLoadEntry* failing = Request(a, PlyxResourceBytesEntry::kKind, "videos/missing.bik");
  ASSERT_NE(failing, nullptr);
  // The start answer is still kContinues, so this loader is running when it fails, and it takes
  // the next Poll to carry the failure to the bytes entry.
  services.loaders.back()->failed = true;
  a->Poll(nullptr);
  EXPECT_EQ(failing->State(), PlyxLoadEntry::kFailed);
  failing->Release();
  // This loader completes at its start with no bytes, so the entry is already failed when it is
  // handed out, and no Poll is needed to see -6.
  services.script.startAnswer = 0;
  services.script.bytes.clear();
  PlyxLoadEntry* empty = Request(a, PlyxResourceBytesEntry::kKind, "videos/empty.bik");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->State(), PlyxLoadEntry::kFailed);
  EXPECT_EQ(static_cast<PlyxResourceBytesEntry*>(empty)->ReadResult(), -6);
  empty->Release();
}

// Only 7, kContinues, keeps a loader running. The answers 0, 1 and 8 finish the load inside the
// request, without IsDone being asked once. A negative answer still yields an entry, but a failed
// one whose loader has already been given back.
TEST_F(UrlLoads, StartAnswersOtherThanSevenCompleteAtOnce) {
  for (int32_t answer : {0, 1, 8}) {
    services.script.startAnswer = answer;
    PlyxLoadEntry* entry = Request(a, PlyxByteLoadEntry::kKind, "x");
    ASSERT_NE(entry, nullptr) << answer;
    EXPECT_EQ(entry->State(), PlyxLoadEntry::kDone) << answer;
    EXPECT_EQ(services.loaders.back()->polls, 0) << answer;
    entry->Release();
  }
  // A refusal fails the request at once and frees the loader.
  services.script.startAnswer = -3;
  PlyxLoadEntry* refused = Request(a, PlyxByteLoadEntry::kKind, "y");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->State(), PlyxLoadEntry::kFailed);
  EXPECT_EQ(services.live, 0);
  refused->Release();
}

// The start answer stays 0, so each load here is decided within its request. A load without bytes
// fails with -6, although its loader reported no failure itself.
TEST_F(UrlLoads, EmptyAndShortTransfersFail) {
  services.script.bytes.clear();
  PlyxLoadEntry* empty = Request(a, PlyxByteLoadEntry::kKind, "empty");
  EXPECT_EQ(empty->State(), PlyxLoadEntry::kFailed);
  EXPECT_EQ(static_cast<PlyxByteLoadEntry*>(empty)->ReadResult(), -6);
  // The failed entry refuses new requests while it lives.
  EXPECT_EQ(Request(b, PlyxByteLoadEntry::kKind, "empty"), nullptr);
  EXPECT_TRUE(lastRequestFailed);
  // Once the failed entry is gone, the same URL can be loaded again; the request below would
  // otherwise be refused as b's was.
  empty->Release();
  // Bytes copied out of the loader are the entry's own; the loader goes.
  services.script.bytes = {9, 8, 7};
  services.script.copyOut = true;
  PlyxLoadEntry* copied = Request(a, PlyxByteLoadEntry::kKind, "empty");
  ASSERT_EQ(copied->State(), PlyxLoadEntry::kDone);
  EXPECT_EQ(copied->DataBytes()[2], 7);
  // The entry has its own copy, so the loader is given back while the entry and its bytes live on.
  EXPECT_EQ(services.live, 0);
  copied->Release();
}

// Fetches are shared by the content of their key: k1 and k2 are separate objects with equal
// values, and they lead to one entry and one loader.
TEST_F(UrlLoads, SharedFetchesByDescriptor) {
  services.script.startAnswer = PlyxLoader::kContinues;
  const uint8_t kinds[] = {3, 4};
  const uint32_t values[] = {77, 1};
  PlyxFetchKey k1, k2;
  k1.Assign(kinds, values, 2, 1);
  k2.Assign(kinds, values, 2, 1);
  PlyxLoadEntry* first = PlyxPort::FindOrStartFetch(a, k1, nullptr);
  PlyxLoadEntry* second = PlyxPort::FindOrStartFetch(b, k2, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  ASSERT_EQ(services.loaders.size(), 1u);
  EXPECT_TRUE(services.loaders[0]->fetchKey == k1);
  EXPECT_EQ(first->KindCode(), PlyxPortLoadEntry::kFetchKind);
  // The loader fails: later requests fail at once while the entry lives.
  services.loaders[0]->failed = true;
  a->Poll(nullptr);
  EXPECT_EQ(first->State(), PlyxLoadEntry::kFailed);
  EXPECT_EQ(PlyxPort::FindOrStartFetch(b, k2, nullptr), nullptr);
  // The refusal comes from the failed entry itself, and no second loader was made to find it out.
  EXPECT_EQ(services.loaders.size(), 1u);
  first->Release();
  second->Release();
  b->Poll(nullptr);  // b's list lets the failed entry go too
  EXPECT_EQ(PlyxLoadRegistries::Get()->Fetches().Count(), 0u);
}

TEST_F(UrlLoads, MoviesLoadedIntoClips) {
  RecordingSink sink;
  services.script.startAnswer = PlyxLoader::kContinues;
  // Answers 1 while the load is under way; a load that ends within the call, as those further down
  // do, answers 0.
  EXPECT_EQ(a->LoadIntoClip(Clip(1), PlyxByteString(nullptr, "intro.swf"), &sink), 1);
  EXPECT_EQ(a->PendingClipLoads(), 1u);
  a->Poll(&sink);
  EXPECT_EQ(sink.log, "");
  services.loaders[0]->done = true;
  a->Poll(&sink);
  EXPECT_EQ(sink.log, "load 1 4; ");
  // The clip keeps its entry: a completion of another load into it reports
  // false and leaves the clip alone.
  services.script.startAnswer = 0;
  // This load completes at once, but clip 1 already has an entry in the map. The sink isn't asked,
  // which is why the log stays as it was.
  EXPECT_EQ(a->LoadIntoClip(Clip(1), PlyxByteString(nullptr, "other.swf"), &sink), 0);
  EXPECT_EQ(sink.log, "load 1 4; ");
  // A load the core refuses drops the map's reference.
  sink.accept = false;
  // The sink is asked this time and refuses. The map must not keep an entry for a movie that the
  // clip never took.
  EXPECT_EQ(a->LoadIntoClip(Clip(2), PlyxByteString(nullptr, "other.swf"), &sink), 0);
  EXPECT_EQ(PlyxLoadRegistries::Get()->ClipEntry(Clip(2)), nullptr);
  // A failed load and a cancelled one are reported as failures.
  services.script.startAnswer = PlyxLoader::kContinues;
  sink.log.clear();
  EXPECT_EQ(a->LoadIntoClip(Clip(3), PlyxByteString(nullptr, "late.swf"), &sink), 1);
  EXPECT_EQ(a->LoadIntoClip(Clip(4), PlyxByteString(nullptr, "never.swf"), &sink), 1);
  // The last loader made is that of clip 4, so clip 3 is still running when this failure is
  // reported. Cancelling then reports clip 3 alone, as clip 4 is no longer pending.
  services.loaders.back()->failed = true;
  a->Poll(&sink);
  EXPECT_EQ(sink.log, "failed 4; ");
  a->CancelClipLoads(&sink);
  EXPECT_EQ(sink.log, "failed 4; failed 3; ");
  // Clip 1 was loaded successfully, so the map still holds a reference for it, which the test has
  // to give back itself.
  PlyxLoadRegistries::Get()->DropClipEntry(Clip(1));
}

// The load states seen through the port are 0 for no entry, 1 while running and 2 when done. The
// request from b joins the load that a started for its clip, so both look at the same entry.
TEST_F(UrlLoads, PortEntryPointsForClipLoadsAndStates) {
  RecordingSink sink;
  services.script.startAnswer = PlyxLoader::kContinues;
  EXPECT_EQ(PlyxPort::LoadClip(a, Clip(8), "clip.swf", &sink), 1);
  PlyxLoadEntry* entry = Request(b, PlyxByteLoadEntry::kKind, "clip.swf");
  EXPECT_EQ(PlyxPort::GetLoadState(entry), 1);
  services.loaders[0]->done = true;
  a->Poll(&sink);
  EXPECT_EQ(PlyxPort::GetLoadState(entry), 2);
  EXPECT_EQ(PlyxLoadRegistries::Get()->ClipEntry(Clip(8)), entry);
  // Only the change is checked, because the lists hold references of their own and the total
  // depends on them.
  const int32_t held = entry->RefCount();
  // The clip lets go of its movie: the map's reference goes, and a clip
  // without one is ignored.
  PlyxPort::ReleaseClipEntry(Clip(8));
  PlyxPort::ReleaseClipEntry(Clip(9));
  EXPECT_EQ(entry->RefCount(), held - 1);
  EXPECT_EQ(PlyxPort::GetLoadState(nullptr), 0);
  // Lets b's list drop its finished request; with that and the reference released below, the entry
  // leaves the registry.
  b->Poll(nullptr);
  entry->Release();
  EXPECT_EQ(Registered(PlyxByteLoadEntry::kKind), 0u);
}

class UrlOwner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
};

// A movie loaded by URL arrives in two steps: LoadMovieByUrl only starts the fetch and answers
// that it is pending, and the first Advance that finds the bytes loads the movie and runs it.
// Until then Advance and Render have nothing to work on and answer pending too.
TEST_F(UrlLoads, PlayersLoadMoviesByUrlAfterTheFetch) {
  authoring::SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  services.script.bytes = w.ShowFrame().End().Finish();
  services.script.startAnswer = PlyxLoader::kContinues;
  UrlOwner owner;
  auto* player = new PlyxApiPlayerImpl(&owner);
  EXPECT_EQ(player->LoadMovieByUrl("menu.swf", false), PlyxResult::kUrlLoadPending);
  // One fetch at a time: a second load is refused while the first is still travelling. Further
  // down, with the fetch over and its movie loaded, a new load is accepted.
  EXPECT_EQ(player->LoadMovieByUrl("other.swf", false), PlyxResult::kNotWhileLoaded);
  EXPECT_EQ(player->Advance(1000, 0, 0, 1), PlyxResult::kUrlLoadPending);
  EXPECT_EQ(player->Render(), PlyxResult::kUrlLoadPending);
  services.loaders[0]->done = true;
  EXPECT_GE(player->Advance(1000, 0, 0, 1), 0);
  ASSERT_NE(player->Movie(), nullptr);
  // The stage is 16000 twips wide, and at 20 twips to a pixel that makes 800.
  EXPECT_EQ(player->Movie()->StageWidth(), 800u);
  EXPECT_FALSE(player->HasPendingLoad());
  // A failed fetch answers -11 once and is dropped.
  EXPECT_EQ(player->LoadMovieByUrl("broken.swf", false), PlyxResult::kUrlLoadPending);
  services.loaders.back()->failed = true;
  // The failure is reported by the Advance that discovers it, since the call that started the load
  // has long returned.
  EXPECT_EQ(player->Advance(1000, 0, 0, 1), PlyxResult::kNoMovie);
  EXPECT_FALSE(player->HasPendingLoad());
  // A refused start is refused at once.
  services.script.startAnswer = -1;
  EXPECT_EQ(player->LoadMovieByUrl("refused.swf", false), PlyxResult::kFailed);
  delete player;
}

// Naming a clip in a request only groups the load under it. The sink hears a single "completed"
// when the group has no load left, and no "load", because the bytes are not played into the clip.
TEST_F(UrlLoads, ClipGroupsReportWhenTheirLoadsAreDone) {
  RecordingSink sink;
  services.script.startAnswer = PlyxLoader::kContinues;
  PlyxLoadEntry* entry = Request(a, PlyxByteLoadEntry::kKind, "image.swf", Clip(5));
  EXPECT_TRUE(a->HasClipLoads(Clip(5)));
  EXPECT_FALSE(a->HasClipLoadOfKind(Clip(5)));
  a->Poll(&sink);
  EXPECT_EQ(sink.log, "");
  services.loaders[0]->done = true;
  a->Poll(&sink);
  EXPECT_EQ(sink.log, "completed 5; ");
  EXPECT_FALSE(a->HasClipLoads(Clip(5)));
  entry->Release();
}

// The port's load of a URL by kind: the caller's handle word and the
// result hold the same one reference; a load that failed at once, or a
// kind without entries, gives nothing and leaves the handle alone; the
// bytes are read once the load is done.
TEST_F(UrlLoads, PortRequestsOfAUrlByKind) {
  // A value that is neither null nor a real entry: it shows that a refused request doesn't write
  // to the handle, not even a null. It is compared and not dereferenced.
  PlyxLoadEntry* const untouched = reinterpret_cast<PlyxLoadEntry*>(uintptr_t{0x10});
  struct Case {
    const char* name;
    uint32_t kind;
    int32_t startAnswer;
    bool clip;
    bool given;      // an entry is handed out
    int32_t state;   // its state after the request
  } cases[] = {
      {"a loader holder still loading, for a clip", PlyxPortLoadEntry::kHolderKind, PlyxLoader::kContinues, true, true,
       PlyxLoadEntry::kRunning},
      {"movie bytes loaded at once", PlyxByteLoadEntry::kKind, 0, false, true, PlyxLoadEntry::kDone},
      {"a font whose loader is refused", PlyxFontDataEntry::kFontKind, -1, false, false, 0},
      {"a kind without entries", 7, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services.script.startAnswer = c.startAnswer;
    PlyxLoadEntry* handle = untouched;
    void* clip = c.clip ? Clip(5) : nullptr;
    PlyxLoadEntry* entry = PlyxPort::RequestLoadGeneral(a, c.kind, "data/x.bin", clip, &handle);
    // The assertion also guards the code below, which uses the entry whenever one is expected.
    ASSERT_EQ(entry != nullptr, c.given);
    if (!entry) {
      EXPECT_EQ(handle, untouched);
      continue;
    }
    EXPECT_EQ(handle, entry);
    EXPECT_EQ(entry->KindCode(), c.kind);
    EXPECT_EQ(entry->State(), c.state);
    EXPECT_EQ(a->HasClipLoads(Clip(5)), c.clip) << "a clip's load is driven with the clip's loads";
    // Starts at a value no case expects, so the 0 read back for an unfinished load must have been
    // written by GetLoadData.
    uint32_t size = 99;
    const uint8_t* bytes = PlyxPort::GetLoadData(entry, &size);
    if (c.state == PlyxLoadEntry::kDone) {
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), services.script.bytes);
    } else {
      // A running entry has no bytes to lend, so it gives a null pointer together with a size of
      // 0.
      EXPECT_EQ(bytes, nullptr);
      EXPECT_EQ(size, 0u);
    }
    if (c.state == PlyxLoadEntry::kRunning) {
      services.loaders.back()->done = true;
      a->Poll(nullptr);
      EXPECT_EQ(entry->State(), PlyxLoadEntry::kDone);
      EXPECT_EQ(PlyxPort::GetLoadData(entry, &size), nullptr) << "a loader holder keeps no bytes of its own";
      // Takes the load out of the clip's group. The later cases expect clip 5 to have no loads,
      // and the registry count below expects the list to hold nothing either.
      a->ForgetClip(Clip(5));
    }
    entry->Release();
    EXPECT_EQ(Registered(c.kind), 0u) << "the caller held the only reference";
  }
  // Without an entry the size pointer may be null as well.
  EXPECT_EQ(PlyxPort::GetLoadData(nullptr, nullptr), nullptr);
}

// One font request makes three entries: the font, the byte load of its URL and a resource load for
// its texture. The start answer is 0, so all of it is finished before Request returns.
TEST_F(UrlLoads, FontDataKindsReadTheBytesOfTheirUrl) {
  testsupport::FontRecordFields fields;
  fields.kind = 3;
  fields.id = 4;
  fields.textures = {"t"};
  fields.glyphs = {testsupport::GlyphFields{66}, testsupport::GlyphFields{65}};
  services.script.bytes = testsupport::WriteFontRecord(fields);
  PlyxLoadEntry* font = Request(a, PlyxFontDataEntry::kFontKind, "fonts/main.fnt");
  ASSERT_NE(font, nullptr);
  ASSERT_EQ(font->State(), PlyxLoadEntry::kDone);
  const PlyxGlyphTable* table = static_cast<PlyxFontDataEntry*>(font)->Font().glyphTable;
  ASSERT_NE(table, nullptr);
  EXPECT_NE(table->FindGlyph(65), nullptr);
  // Its texture is the shared resource load of the texture's name.
  ASSERT_NE(table->Texture(0), nullptr);
  EXPECT_EQ(static_cast<PlyxLoadEntry*>(table->Texture(0))->KindCode(), PlyxResourceLoadEntry::kKind);
  EXPECT_EQ(Registered(PlyxResourceLoadEntry::kKind), 1u);
  // The texture's loader comes last, because the texture's name is known only after the font's
  // bytes have been read.
  EXPECT_EQ(services.loaders.back()->startedWith, u"t");
  // The byte load of the same URL is shared and kept by the font entry.
  EXPECT_EQ(Registered(PlyxByteLoadEntry::kKind), 1u);
  // The font holds the references to its byte load and its texture, so this one Release empties
  // both registries.
  font->Release();
  EXPECT_EQ(Registered(PlyxByteLoadEntry::kKind), 0u);
  EXPECT_EQ(Registered(PlyxResourceLoadEntry::kKind), 0u);

  // The bytes are replaced before the request, since the loader copies them when it is made. The
  // transfer itself succeeds, but a table of version 2 is rejected while reading, so the entry
  // fails with the reader's own result instead of -6.
  services.script.bytes = testsupport::WriteNamedRecordTable(2, {});
  PlyxLoadEntry* table2 = Request(a, PlyxFontDataEntry::kTableKind, "tables/v2.bin");
  ASSERT_NE(table2, nullptr);
  EXPECT_EQ(table2->State(), PlyxLoadEntry::kFailed);
  EXPECT_EQ(static_cast<PlyxFontDataEntry*>(table2)->ReadResult(), PlyxFontData::kBadTableVersion);
  table2->Release();
}

}  // namespace

namespace {

// A main movie with empty clips named "slot" and "spare" at depths 1 and
// 2, and a movie of two frames for loading into them.
std::vector<uint8_t> MovieWithSlot() {
  authoring::SwfPlace place;
  place.character = 1;
  place.hasName = true;
  place.name = "slot";
  // A copy of the first placement, so both clips show character 1 and differ only in depth and
  // name.
  authoring::SwfPlace spare = place;
  spare.depth = 2;
  spare.name = "spare";
  return authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
      .DefineSprite(1, 1, authoring::SwfWriter::Tags().ShowFrame().End().Bytes())
      .PlaceObject2(place)
      .PlaceObject2(spare)
      .ShowFrame()
      .End()
      .Finish();
}

// The signature is a parameter so that the same movie can be offered under other headers. Its
// stage is 100 by 50 pixels at 12 frames per second, with the rate in 8.8 fixed point.
std::vector<uint8_t> TwoFrames(const char* signature) {
  return authoring::SwfWriter(signature, 8, authoring::SwfRect{0, 2000, 0, 1000}, 12 << 8, 2)
      .ShowFrame()
      .ShowFrame()
      .End()
      .Finish();
}

// Finds the clip by its name each time it is called. A load into a clip puts a new instance in its
// place, so a pointer kept from before says nothing about what stands there now. The player must
// have a movie.
SpriteInstance* Slot(PlyxApiPlayerImpl* player, const char* name = "slot") {
  HostPlayer* core = player->Movie()->Core()->Player();
  return FindChildByPath(core, core->FindLevelRoot(0), name);
}

}  // namespace

// Follows a clip load from the request through the replacement of the clip, then a failed load,
// and last a load cut off by the end of the player. The script's bytes are a real movie, as the
// core parses them this time.
TEST_F(UrlLoads, MoviesFetchedForClipsPlayInTheClipsPlace) {
  const std::vector<uint8_t> child = TwoFrames("UEF");
  services.script.bytes = child;
  services.script.startAnswer = PlyxLoader::kContinues;
  UrlOwner owner;
  auto* player = new PlyxApiPlayerImpl(&owner);
  const std::vector<uint8_t> main = MovieWithSlot();
  ASSERT_GE(player->LoadMovie(main.data(), static_cast<uint32_t>(main.size()), 0, false), 0);
  PlyxMovieInstance* movie = player->Movie();
  SpriteInstance* slot = Slot(player);
  ASSERT_NE(slot, nullptr);
  ASSERT_FALSE(slot->IsRoot());

  EXPECT_EQ(movie->LoadMovieIntoClip(slot, "child.swf?level=3&name=two+words"), 1);
  // The core keeps its own record of the pending load under the clip's pointer, beside the one in
  // the player's load lists. Both have to be gone when the load is over.
  EXPECT_TRUE(movie->Core()->clipLoads.Has(slot));
  EXPECT_GE(player->Advance(1000, 0, 0, 1), 0);
  EXPECT_EQ(Slot(player), slot) << "nothing changes while the bytes travel";

  services.loaders[0]->done = true;
  EXPECT_GE(player->Advance(1000, 0, 0, 1), 0);
  SpriteInstance* loaded = Slot(player);
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded, slot);
  // The loaded movie is a root in its own right although it sits in a clip's place; level -1 marks
  // that it belongs to none of the numbered levels.
  EXPECT_TRUE(loaded->IsRoot());
  EXPECT_EQ(loaded->Level(), -1);
  EXPECT_EQ(loaded->DeclaredLength(), static_cast<int32_t>(child.size()));
  EXPECT_EQ(loaded->FrameCount(), 2);
  EXPECT_EQ(loaded->FramesLoaded(), SpriteInstance::kFramesAllLoaded);
  EXPECT_GE(loaded->CurrentFrame(), 0) << "the loaded movie plays";
  ASSERT_NE(loaded->Url(), nullptr);
  EXPECT_STREQ(loaded->Url(), "child.swf?level=3&name=two+words");
  // The query part of the URL becomes variables of the loaded movie, as strings and with the plus
  // sign decoded to a space. The url itself keeps its query undecoded.
  for (const auto& [name, value] : {std::pair{"level", "3"}, std::pair{"name", "two words"}}) {
    ScriptValue v;
    EXPECT_TRUE(movie->Core()->Player()->GetMemberByName(loaded->Object(), name, &v));
    EXPECT_STREQ(v.GetChars(), value) << name;
    v.Clear();
  }
  // The old clip has been replaced, so from here on its pointer is good only as a key for lookups.
  EXPECT_FALSE(movie->Core()->clipLoads.Has(slot));
  EXPECT_EQ(PlyxLoadRegistries::Get()->ClipEntry(slot), nullptr) << "the replaced clip keeps no entry";
  EXPECT_EQ(player->Loads().PendingClipLoads(), 0u);

  // A fetch that fails drops the pending load and leaves the clip alone.
  services.script.startAnswer = PlyxLoader::kContinues;
  EXPECT_EQ(movie->LoadMovieIntoClip(loaded, "broken.swf"), 1);
  services.loaders.back()->failed = true;
  EXPECT_GE(player->Advance(1000, 0, 0, 1), 0);
  EXPECT_FALSE(movie->Core()->clipLoads.Has(loaded));
  EXPECT_EQ(Slot(player), loaded);

  // A load still travelling when the movie goes is cancelled with it.
  EXPECT_EQ(movie->LoadMovieIntoClip(loaded, "never.swf"), 1);
  // The last load is still running here. TearDown's count of live loaders shows whether it was
  // given back with the player.
  delete player;
}

// The owner keeps the library from fetching files it supplies itself.
class FilteringOwner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
  bool FilterExternalLoad(bool load, const char* url) override {
    // Records each URL in the order it was asked about, including those that are refused below.
    asked.push_back(url);
    // An answer of false means no fetch. A load that comes in as refused stays refused, whatever
    // its url.
    return load && std::string(url).find("own") == std::string::npos;
  }
  std::vector<std::string> asked;
};

TEST_F(UrlLoads, AClipLoadTheOwnerKeepsIsNeitherFetchedNorPending) {
  services.script.bytes = TwoFrames("UEF");
  services.script.startAnswer = PlyxLoader::kContinues;
  FilteringOwner owner;
  auto* player = new PlyxApiPlayerImpl(&owner);
  const std::vector<uint8_t> main = MovieWithSlot();
  ASSERT_GE(player->LoadMovie(main.data(), static_cast<uint32_t>(main.size()), 0, false), 0);
  PlyxMovieInstance* movie = player->Movie();
  SpriteInstance* slot = Slot(player);
  ASSERT_NE(slot, nullptr);
  // The owner is asked before anything is set up, so its refusal answers 0 and leaves no loader,
  // no record in the core and no pending load to clean up.
  EXPECT_EQ(movie->LoadMovieIntoClip(slot, "own.jpg"), 0);
  EXPECT_TRUE(services.loaders.empty()) << "no fetch began";
  EXPECT_FALSE(movie->Core()->clipLoads.Has(slot));
  EXPECT_EQ(player->Loads().PendingClipLoads(), 0u);
  EXPECT_EQ(movie->LoadMovieIntoClip(slot, "child.swf"), 1);
  EXPECT_EQ(services.loaders.size(), 1u);
  EXPECT_TRUE(movie->Core()->clipLoads.Has(slot));
  // One question for each load, and the refused one is asked about too.
  EXPECT_EQ(owner.asked, (std::vector<std::string>{"own.jpg", "child.swf"}));
  delete player;
}

// Completes clip loads directly on the core, without a fetch. Bytes refused by the checks leave
// the old clip standing; bytes that pass replace it, even when parsing then fails.
TEST_F(UrlLoads, BytesHandedToAClipAreCheckedBeforeTheClipIsReplaced) {
  UrlOwner owner;
  auto* player = new PlyxApiPlayerImpl(&owner);
  const std::vector<uint8_t> main = MovieWithSlot();
  ASSERT_GE(player->LoadMovie(main.data(), static_cast<uint32_t>(main.size()), 0, false), 0);
  PlayerCoreHandle* core = player->Movie()->Core();

  // The same kind of header but with a frame count of 0.
  const std::vector<uint8_t> implausible =
      authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 2000, 0, 1000}, 12 << 8, 0).ShowFrame().End().Finish();
  std::vector<uint8_t> huge = TwoFrames("UEF");
  // Bytes 4 to 7 of the header hold the movie's length, low byte first, so this declares
  // 0xFFFFFFFF.
  huge[4] = huge[5] = huge[6] = huge[7] = 0xFF;
  std::vector<uint8_t> tiny = TwoFrames("UEF");
  // Declares a length of 7, one byte less than the 8 bytes that signature, version and length take
  // up by themselves.
  tiny[4] = 7;
  tiny[5] = tiny[6] = tiny[7] = 0;
  std::vector<uint8_t> cut = TwoFrames("UEF");
  cut.resize(5);
  // Twelve bytes of a longer movie: taken as a partial buffer whose header
  // never arrived.
  std::vector<uint8_t> headerless = TwoFrames("UEF");
  headerless.resize(12);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t result;
    bool replaced;
  } cases[] = {
      {"compressed", TwoFrames("CWS"), kClipLoadRefused, false},
      {"plain movie (transfers only)", TwoFrames("FWS"), kClipLoadRefused, false},
      {"not a movie", {'<', '?', 'x', 'm', 'l', ' ', 'v', '='}, kClipLoadRefused, false},
      {"shorter than a header", cut, kClipLoadRefused, false},
      {"declared length near 2^32", huge, kClipLoadRefused, false},
      {"declared length below 8", tiny, kClipLoadRefused, false},
      {"implausible header", implausible, kClipLoadRefused, false},
      {"header never arrived", headerless, kClipLoadParseFailed, true},
      {"engine movie", TwoFrames("UEF"), kClipLoadDone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Looked up again in every round, because a case that replaces the clip leaves another
    // instance under the name. The row whose header never arrived also leaves a clip called
    // "slot", which the next row needs.
    SpriteInstance* slot = Slot(player);
    ASSERT_NE(slot, nullptr);
    // The clip is both the key of the load and its target. Completing the load removes the key
    // whatever the result, so each round has to begin a load of its own.
    ASSERT_TRUE(PlayerCoreApi::BeginClipLoad(core, slot, slot, "x.swf"));
    EXPECT_EQ(PlayerCoreApi::CompleteClipLoad(core, slot, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
              c.result);
    EXPECT_EQ(Slot(player) != slot, c.replaced);
    EXPECT_FALSE(core->clipLoads.Has(slot)) << "the load is over either way";
  }

  // Nothing pending for the key; a clip gone before the bytes arrive.
  const std::vector<uint8_t> good = TwoFrames("UEF");
  // The last row's load is already complete, so the key is unknown and even a good movie is
  // refused.
  SpriteInstance* slot = Slot(player);
  EXPECT_EQ(PlayerCoreApi::CompleteClipLoad(core, slot, good.data(), static_cast<uint32_t>(good.size())),
            kClipLoadRefused);
  SpriteInstance* spare = Slot(player, "spare");
  ASSERT_NE(spare, nullptr);
  ASSERT_TRUE(PlayerCoreApi::BeginClipLoad(core, spare, spare, "x.swf"));
  SpriteInstance* root = core->Player()->FindLevelRoot(0);
  // Removes the target between the two halves of the load. The load is still pending under its
  // key, hence the result that says the target is missing instead of a refusal; spare serves only
  // as a key from here on.
  core->Player()->GetStage().RemoveNode(spare->Node());
  EXPECT_EQ(PlayerCoreApi::CompleteClipLoad(core, spare, good.data(), static_cast<uint32_t>(good.size())),
            kClipLoadNoTarget);
  EXPECT_EQ(Slot(player, "spare"), nullptr);
  // Levels take no clip loads.
  EXPECT_FALSE(PlayerCoreApi::BeginClipLoad(core, root, root, "x.swf"));
  delete player;
}
