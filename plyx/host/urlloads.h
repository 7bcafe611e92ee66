#pragma once
// Shared URL loads. Loads of one URL (or one fetch descriptor) are shared
// process-wide: a registry per kind maps the key to one counted load entry,
// and every request for the key while the entry lives joins it. Entries are
// tasks driven a little each frame, under the global load lock, until they
// are done or have failed; the registries hold no reference, so the last
// holder's release destroys an entry and takes it out of its registry.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmutex.h"
#include "plyx/host/runtime/plyxstrings.h"
#include "plyx/host/runtime/refcounted.h"

namespace plyx {

class PlyxLoader;
class PlyxHostServices;
class PlyxLoadEntry;

// One caller's request; flags 3 mark it failed.
class PlyxLoadRequest final : public RefCounted {
 public:
  static constexpr uint32_t kFailed = 3;
  static PlyxLoadRequest* Create();
  void Destroy() override;
  uint32_t flags = 0;
};

// Counts the work that start and step did while an entry is driven.
struct PlyxLoadContext {
  uint32_t progress = 0;
};

// A fetch described by up to 16 {kind, value} pairs and a mode.
struct PlyxFetchKey {
  static constexpr uint32_t kMaxPairs = 16;
  uint8_t kinds[kMaxPairs] = {};
  uint32_t values[kMaxPairs] = {};
  uint8_t count = 0;
  uint32_t mode = 0;

  // A descriptor's pairs (at most 16 are kept) and mode; a mode other than
  // 0, 1 or 2 leaves the key's.
  void Assign(const uint8_t* kinds, const uint32_t* values, uint32_t pairCount, uint32_t descriptorMode);
  uint32_t Hash() const;
  bool operator==(const PlyxFetchKey& other) const;
};

// The byte-string key hash: h = h x 33 + byte (signed), 32-bit.
uint32_t HashLoadKey(const PlyxByteString& key);

class PlyxRegistryBase {
 public:
  static constexpr uint32_t kBuckets = 37;
  virtual ~PlyxRegistryBase() = default;
  // Takes the entry out when the registry maps its key to this very entry.
  virtual void Forget(PlyxLoadEntry* entry) = 0;
};

class PlyxLoadEntry : public RefCounted {
 public:
  static constexpr int32_t kNew = 0;
  static constexpr int32_t kRunning = 1;
  static constexpr int32_t kDone = 2;
  static constexpr int32_t kFailed = 3;

  explicit PlyxLoadEntry(MemContext* memory);
  void Destroy() override;

  virtual uint32_t KindCode() const = 0;
  virtual void Start(PlyxLoadContext& context) { (void)context; }
  virtual void Step(PlyxLoadContext& context) { (void)context; }
  virtual void Finish() {}
  // The data view of entries that hold bytes.
  virtual uint32_t DataSize() const { return 0; }
  virtual const uint8_t* DataBytes() const { return nullptr; }

  // The entry's own state, or its loader's when it forwards one.
  int32_t State();
  void SetState(int32_t state) { state_ = state; }
  PlyxByteString& Url() { return url_; }
  const PlyxFetchKey& FetchKey() const { return fetchKey_; }
  MemContext* Memory() const { return memory_; }

  // Children are driven before the entry's own steps (one reference each).
  bool AddChild(PlyxLoadEntry* child);
  uint32_t ChildCount() const { return children_.Count(); }
  PlyxLoadEntry* Child(uint32_t i) const { return children_[i]; }
  void RemoveChildAt(uint32_t i);
  bool AddWaiter(PlyxLoadRequest* request);

  // Set by the registry that made the entry.
  void BindRegistry(PlyxRegistryBase* registry) { registry_ = registry; }
  void SetFetchKey(const PlyxFetchKey& key) { fetchKey_ = key; }

 protected:
  ~PlyxLoadEntry() override;
  // Forwards the state of a host loader instead of its own.
  PlyxLoader* forwarded_ = nullptr;

 private:
  MemContext* memory_;
  PlyxRegistryBase* registry_ = nullptr;
  int32_t state_ = kNew;
  PlyxByteString url_;
  PlyxFetchKey fetchKey_;
  HostArray<PlyxLoadEntry*> children_;
  HostArray<PlyxLoadRequest*> waiters_;
};

// Entries that keep a host loader: the loader comes from the kind's
// factory slot of the host services and goes back through its release
// slot; while it runs, a forwarding child holds the entry's steps back.
class PlyxLoaderEntry : public PlyxLoadEntry {
 public:
  // The host services' factory and release slots the loader goes through.
  enum class LoaderSlot { kBytes, kResource, kPort };
  PlyxLoaderEntry(MemContext* memory, LoaderSlot slot) : PlyxLoadEntry(memory), slot_(slot) {}
  PlyxLoader* Loader() const { return loader_; }

 protected:
  ~PlyxLoaderEntry() override;
  // Starts a loader for the URL (or, with fetch, the fetch key); a refusal
  // fails the entry.
  void StartLoader(PlyxLoadContext& context, bool fetch);
  void ReleaseLoader();

 private:
  LoaderSlot slot_;
  PlyxHostServices* services_ = nullptr;
  PlyxLoader* loader_ = nullptr;
};

// Kind 2: the bytes of a movie file for a player or a clip.
class PlyxByteLoadEntry final : public PlyxLoaderEntry {
 public:
  static constexpr uint32_t kKind = 2;
  explicit PlyxByteLoadEntry(MemContext* memory) : PlyxLoaderEntry(memory, LoaderSlot::kBytes) {}
  uint32_t KindCode() const override { return kKind; }
  void Start(PlyxLoadContext& context) override { StartLoader(context, false); }
  void Step(PlyxLoadContext& context) override;
  void Finish() override;
  uint32_t DataSize() const override { return size_; }
  const uint8_t* DataBytes() const override { return bytes_; }
  // The reader's result when the bytes could not be read (0 otherwise).
  int32_t ReadResult() const { return readResult_; }

 protected:
  ~PlyxByteLoadEntry() override;

 private:
  void FreeBytes();
  const uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
  uint8_t* owned_ = nullptr;
  int32_t readResult_ = 0;
};

// Kind 3: resources the host loads and keeps.
class PlyxResourceLoadEntry final : public PlyxLoaderEntry {
 public:
  static constexpr uint32_t kKind = 3;
  explicit PlyxResourceLoadEntry(MemContext* memory) : PlyxLoaderEntry(memory, LoaderSlot::kResource) {}
  uint32_t KindCode() const override { return kKind; }
  void Start(PlyxLoadContext& context) override { StartLoader(context, false); }
  void Finish() override { ReleaseLoader(); }
};

// Kind 4: the bytes of a resource the host loads and keeps. The entry
// joins the kind-3 entry of the same URL, waits for it and reads its
// loader's bytes; the host's loader stays in use for whoever wants it
// (a video's preload).
class PlyxResourceBytesEntry final : public PlyxLoadEntry {
 public:
  static constexpr uint32_t kKind = 4;
  explicit PlyxResourceBytesEntry(MemContext* memory) : PlyxLoadEntry(memory) {}
  uint32_t KindCode() const override { return kKind; }
  void Start(PlyxLoadContext& context) override;
  void Step(PlyxLoadContext& context) override;
  void Finish() override;
  uint32_t DataSize() const override { return size_; }
  const uint8_t* DataBytes() const override { return bytes_; }
  // The host loader of the joined resource; null before the start or once
  // finished.
  PlyxLoader* Loader() const;
  int32_t ReadResult() const { return readResult_; }

 protected:
  ~PlyxResourceBytesEntry() override;

 private:
  void FreeBytes();
  PlyxResourceLoadEntry* resource_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
  uint8_t* owned_ = nullptr;
  int32_t readResult_ = 0;
};

// Kinds 5 (a shared fetch by descriptor) and 6 (a loader holder by URL):
// the port's loaders, kept until the entry goes.
class PlyxPortLoadEntry final : public PlyxLoaderEntry {
 public:
  static constexpr uint32_t kFetchKind = 5;
  static constexpr uint32_t kHolderKind = 6;
  PlyxPortLoadEntry(MemContext* memory, uint32_t kind) : PlyxLoaderEntry(memory, LoaderSlot::kPort), kind_(kind) {}
  uint32_t KindCode() const override { return kind_; }
  void Start(PlyxLoadContext& context) override { StartLoader(context, kind_ == kFetchKind); }
  void Finish() override { ReleaseLoader(); }

 private:
  uint32_t kind_;
};

// A registry of entries of one kind keyed by URL.
class PlyxLoadRegistry final : public PlyxRegistryBase {
 public:
  PlyxLoadRegistry(uint32_t kind) : kind_(kind) {}
  ~PlyxLoadRegistry() override;
  // The entry of the key with one more reference, a new one otherwise; null
  // out of memory or for a kind without entries.
  PlyxLoadEntry* GetOrCreate(const PlyxByteString& key);
  void Forget(PlyxLoadEntry* entry) override;
  uint32_t Count() const { return count_; }

 private:
  struct Node {
    PlyxByteString key;
    PlyxLoadEntry* entry;
    Node* next;
  };
  void Unlink(Node** link);
  uint32_t kind_;
  PlyxMutex lock_;
  Node** buckets_ = nullptr;
  uint32_t count_ = 0;
};

class PlyxFetchRegistry final : public PlyxRegistryBase {
 public:
  ~PlyxFetchRegistry() override;
  PlyxLoadEntry* GetOrCreate(const PlyxFetchKey& key);
  void Forget(PlyxLoadEntry* entry) override;
  uint32_t Count() const { return count_; }

 private:
  struct Node {
    PlyxFetchKey key;
    PlyxLoadEntry* entry;
    Node* next;
  };
  PlyxMutex lock_;
  Node** buckets_ = nullptr;
  uint32_t count_ = 0;
};

// The process-wide registries, made when the library starts and destroyed
// at its shutdown, and the global load lock that serialises the driving of
// entries.
class PlyxLoadRegistries {
 public:
  static constexpr uint32_t kUrlKinds = 10;

  static bool Startup();
  static void Shutdown();
  static PlyxLoadRegistries* Get();

  PlyxLoadRegistry* ForKind(uint32_t kind) { return kind < kUrlKinds ? urls_[kind] : nullptr; }
  PlyxFetchRegistry& Fetches() { return fetches_; }
  PlyxMutex& GlobalLoadLock() { return globalLoadLock_; }
  PlyxMutex& ElementLoadLock() { return elementLoadLock_; }
  // The element-load map: per clip, the counted entry loaded into it.
  PlyxLoadEntry* ClipEntry(const void* clip) const;
  // False when the clip already holds another entry; takes a reference.
  bool SetClipEntry(const void* clip, PlyxLoadEntry* entry);
  void DropClipEntry(const void* clip);

  // Counts the request and joins the kind's entry of the key: null (the
  // request marked failed) when the entry has failed or cannot be had.
  // Callers hold the global load lock (the entry's waiters change).
  static PlyxLoadEntry* Join(PlyxLoadRequest* request, uint32_t kind, const PlyxByteString& key);
  static PlyxLoadEntry* JoinFetch(PlyxLoadRequest* request, const PlyxFetchKey& key);

 private:
  PlyxLoadRegistries();
  ~PlyxLoadRegistries();
  PlyxLoadRegistry* urls_[kUrlKinds] = {};
  PlyxFetchRegistry fetches_;
  PlyxMutex globalLoadLock_;
  PlyxMutex elementLoadLock_;
  struct ClipRecord {
    const void* clip;
    PlyxLoadEntry* entry;
  };
  HostArray<ClipRecord> clipEntries_{nullptr};
};

// Runs an entry: start, its children, then steps until no progress.
namespace PlyxLoadDriver {
void Drive(PlyxLoadEntry* entry, PlyxLoadContext& context);
}

// What the player's movie does with loads into clips.
class PlyxClipLoadSink {
 public:
  virtual ~PlyxClipLoadSink() = default;
  // The movie's bytes into the clip: true when the core took them.
  virtual bool LoadIntoClip(void* clip, const uint8_t* bytes, uint32_t size) = 0;
  virtual void ClipLoadFailed(void* clip) = 0;
  virtual void ClipLoadsCompleted(void* clip) = 0;
};

// A player's loads: the request list of entries being driven, groups per
// target clip, and the movies being loaded into clips.
class PlyxLoadLists {
 public:
  explicit PlyxLoadLists(MemContext* memory);
  ~PlyxLoadLists();
  PlyxLoadLists(const PlyxLoadLists&) = delete;
  PlyxLoadLists& operator=(const PlyxLoadLists&) = delete;

  // Drives the entry once; while it runs it is kept (in the clip's group
  // or the request list). The entry is returned (null stays null).
  PlyxLoadEntry* Add(PlyxLoadEntry* entry, void* clip);
  bool HasClipLoads(const void* clip) const;
  bool HasClipLoadOfKind(const void* clip) const;
  void ForgetClip(const void* clip);
  // Per frame: drives the requests and the clip loads, reports finished
  // clip groups and completed or failed clip loads to the sink.
  void Poll(PlyxClipLoadSink* sink);

  // Loads a movie by URL into a clip: 0 refused; 1 started or done.
  int32_t LoadIntoClip(void* clip, const PlyxByteString& url, PlyxClipLoadSink* sink);
  // Hands a done entry's bytes to the clip; false when the clip holds
  // another load's entry or the core refused the bytes.
  static bool CompleteClipLoad(PlyxLoadEntry* entry, void* clip, PlyxClipLoadSink* sink);
  // The movie goes: every pending clip load fails.
  void CancelClipLoads(PlyxClipLoadSink* sink);
  uint32_t RequestCount() const { return requests_.Count(); }
  uint32_t PendingClipLoads() const { return clipLoads_.Count(); }

 private:
  struct ClipGroup {
    const void* clip;
    PlyxLoadEntry* group;
  };
  struct ClipLoad {
    void* clip;
    PlyxLoadEntry* entry;
  };
  const ClipGroup* FindGroup(const void* clip) const;

  MemContext* memory_;
  HostArray<PlyxLoadEntry*> requests_;
  HostArray<ClipGroup> groups_;
  HostArray<ClipLoad> clipLoads_;
};

// A player's movie being fetched by URL: the shared byte load of the URL,
// driven when the player polls it.
class PlyxUrlMovieLoad final : public PlyxPendingLoad {
 public:
  // One reference for the caller; null when the load failed at once.
  static PlyxUrlMovieLoad* Start(PlyxLoadLists* lists, const char* url);
  void Destroy() override;
  int32_t Poll() override;
  const uint8_t* Bytes() const override { return entry_->DataBytes(); }
  uint32_t Size() const override { return entry_->DataSize(); }

 private:
  explicit PlyxUrlMovieLoad(PlyxLoadEntry* entry) : entry_(entry) {}
  ~PlyxUrlMovieLoad() override;
  PlyxLoadEntry* entry_;
};

namespace PlyxPort {
// Joins (or starts) the shared fetch of a descriptor for a player's lists;
// the entry with one reference for the caller, null when it failed.
PlyxLoadEntry* FindOrStartFetch(PlyxLoadLists* lists, const PlyxFetchKey& key, void* clip);
// A load of a URL of one kind for a player's lists (the clip's loads when a
// clip is given); the URL is the key as given. The entry with one
// reference for the caller, also stored in *handle; null, with *handle
// left alone, when the kind has no entries or the entry failed at once.
PlyxLoadEntry* RequestLoadGeneral(PlyxLoadLists* lists, uint32_t kind, const char* url, void* clip,
                                  PlyxLoadEntry** handle);
// The bytes of a finished load (its data view) and their size; null and 0
// while it runs, after it failed, or for an entry that holds no bytes.
const uint8_t* GetLoadData(PlyxLoadEntry* entry, uint32_t* size);
}  // namespace PlyxPort

}  // namespace plyx

#include "plyx/host/fontdata.h"

namespace plyx {

// Kinds 8 and 9: a font record or a named-record table read from the bytes
// of the kind-2 entry of the same URL, which they join and keep.
class PlyxFontDataEntry final : public PlyxLoadEntry {
 public:
  static constexpr uint32_t kFontKind = 8;
  static constexpr uint32_t kTableKind = 9;
  PlyxFontDataEntry(MemContext* memory, uint32_t kind)
      : PlyxLoadEntry(memory), kind_(kind), font_(memory), table_(memory) {}
  uint32_t KindCode() const override { return kind_; }
  void Start(PlyxLoadContext& context) override;
  void Step(PlyxLoadContext& context) override;
  void Finish() override;
  const PlyxFontRecord& Font() const { return font_; }
  const PlyxNamedRecordTable& Table() const { return table_; }
  int32_t ReadResult() const { return readResult_; }

 protected:
  ~PlyxFontDataEntry() override;

 private:
  uint32_t kind_;
  PlyxLoadEntry* bytes_ = nullptr;
  PlyxFontRecord font_;
  PlyxNamedRecordTable table_;
  int32_t readResult_ = 0;
};

}  // namespace plyx
