/*
 * Gives loads with the same key one reference-counted entry and moves it from new through running
 * to done or failed. Join and JoinFetch find or make the entry in a hash registry and record the
 * request as a waiter. Drive then calls Start, which starts a host loader or joins another entry
 * and adds what it must wait for as a child. Once no child is running, Step turns the fetched data
 * into bytes, a font or a table. Registries keep bare pointers, so a dying entry unlinks itself
 * under the registry's lock. Joins fail outside Startup and Shutdown.
 */
#include "plyx/host/urlloads.h"

#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

template <typename T, typename... Args>
T* NewInMem(MemContext* memory, Args&&... args) {
  // Alignments below 8 are raised to 8, so 4 becomes 8 while 16 stays 16. No constructor runs when
  // Alloc fails, and callers must check for null.
  void* at = PlyxMem::Alloc(sizeof(T), alignof(T) < 8 ? 8 : alignof(T), memory);
  return at ? new (at) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void DeleteInMem(T* object) {
  if (!object) return;
  object->~T();
  PlyxMem::Free(object);
}

// Kinds 0, 1 and 7 have no entry type: the null goes through GetOrCreate to Join, which marks the
// request failed. A new URL kind needs a case here and a number below kUrlKinds.
PlyxLoadEntry* NewEntryOfKind(uint32_t kind, MemContext* memory) {
  switch (kind) {
    case PlyxByteLoadEntry::kKind: return NewInMem<PlyxByteLoadEntry>(memory, memory);
    case PlyxResourceLoadEntry::kKind: return NewInMem<PlyxResourceLoadEntry>(memory, memory);
    case PlyxResourceBytesEntry::kKind: return NewInMem<PlyxResourceBytesEntry>(memory, memory);
    case PlyxPortLoadEntry::kFetchKind:
    case PlyxPortLoadEntry::kHolderKind: return NewInMem<PlyxPortLoadEntry>(memory, memory, kind);
    case PlyxFontDataEntry::kFontKind:
    case PlyxFontDataEntry::kTableKind: return NewInMem<PlyxFontDataEntry>(memory, memory, kind);
    default: return nullptr;
  }
}

PlyxLoadRegistries* gRegistries = nullptr;

// The bucket array, made on first insertion.
template <typename Node>
bool EnsureBuckets(Node**& buckets) {
  if (buckets) return true;
  buckets = static_cast<Node**>(PlyxMem::Alloc(sizeof(Node*) * PlyxRegistryBase::kBuckets, 8, nullptr));
  if (!buckets) return false;
  // Chain walks stop at a null link, so each head must start out null.
  std::memset(buckets, 0, sizeof(Node*) * PlyxRegistryBase::kBuckets);
  return true;
}

// Looks the key up: a live entry gains a reference; one whose count already
// reached 0 is taken out (its destruction will find the key gone or
// mapped to another entry).
template <typename Node, typename Key, typename Equal>
PlyxLoadEntry* FindLive(Node** buckets, uint32_t bucket, const Key& key, Equal equal, uint32_t* count) {
  if (!buckets) return nullptr;
  for (Node** link = &buckets[bucket]; *link;) {
    Node* node = *link;
    if (equal(node->key, key)) {
      // The caller holds the registry's lock. An entry at count 0 may be waiting in Destroy for
      // that same lock, so its memory can still be tested, but it must not be handed out.
      if (node->entry->AddRefIfLive()) return node->entry;
      *link = node->next;
      DeleteInMem(node);
      --*count;
      // link already leads to the following node, so it must not advance.
      continue;
    }
    link = &node->next;
  }
  return nullptr;
}

// Searches by entry address through all the buckets, not by key, because the key may already
// belong to a newer entry that must stay. Finding nothing is normal when FindLive unlinked the
// node first.
template <typename Node>
void ForgetEntry(Node** buckets, PlyxLoadEntry* entry, uint32_t* count) {
  if (!buckets) return;
  for (uint32_t b = 0; b < PlyxRegistryBase::kBuckets; ++b) {
    for (Node** link = &buckets[b]; *link; link = &(*link)->next) {
      if ((*link)->entry == entry) {
        Node* node = *link;
        *link = node->next;
        DeleteInMem(node);
        --*count;
        return;
      }
    }
  }
}

template <typename Node>
void FreeBuckets(Node**& buckets) {
  if (!buckets) return;
  for (uint32_t b = 0; b < PlyxRegistryBase::kBuckets; ++b) {
    while (Node* node = buckets[b]) {
      buckets[b] = node->next;
      // Entries outliving the registries must not reach back into them.
      node->entry->BindRegistry(nullptr);
      DeleteInMem(node);
    }
  }
  PlyxMem::Free(buckets);
  buckets = nullptr;
}

}  // namespace

// ---- requests and keys

PlyxLoadRequest* PlyxLoadRequest::Create() { return NewInMem<PlyxLoadRequest>(nullptr); }

void PlyxLoadRequest::Destroy() { DeleteInMem(this); }

// Bytes count as signed, so 0xFF adds -1 with 32-bit wrap. For "ab", h goes from 97 to 97 * 33 +
// 98 = 3299, and 3299 % 37 selects bucket 6.
uint32_t HashLoadKey(const PlyxByteString& key) {
  uint32_t h = 0;
  const char* text = key.CStr();
  for (uint32_t i = 0; i < key.Length(); ++i) {
    h = h * 33 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[i])));
  }
  return h;
}

// With 20 pairs, count becomes 16 and the last four are dropped. Slots past count keep their old
// contents, which Hash and operator== do not read.
void PlyxFetchKey::Assign(const uint8_t* pairKinds, const uint32_t* pairValues, uint32_t pairCount,
                          uint32_t descriptorMode) {
  count = static_cast<uint8_t>(pairCount < kMaxPairs ? pairCount : kMaxPairs);
  for (uint32_t i = 0; i < count; ++i) {
    kinds[i] = pairKinds[i];
    values[i] = pairValues[i];
  }
  if (descriptorMode <= 2) mode = descriptorMode;
}

// XOR ignores the order of pairs and of bytes, so different keys can share a bucket and operator==
// decides. With count 1, mode 2 and the pair {3, 0x104}, h goes 3, 0, 4, 5.
uint32_t PlyxFetchKey::Hash() const {
  // Field by field, so padding never counts.
  uint32_t h = uint32_t{count} ^ mode;
  for (uint32_t i = 0; i < count && i < kMaxPairs; ++i) {
    h ^= kinds[i];
    for (int b = 0; b < 4; ++b) h ^= (values[i] >> (8 * b)) & 0xFF;
  }
  return h;
}

// Pair order matters here: the same pairs in another order are a different key, though their
// hashes match.
bool PlyxFetchKey::operator==(const PlyxFetchKey& other) const {
  if (count != other.count || mode != other.mode) return false;
  for (uint32_t i = 0; i < count && i < kMaxPairs; ++i) {
    if (kinds[i] != other.kinds[i] || values[i] != other.values[i]) return false;
  }
  return true;
}

// ---- entries

PlyxLoadEntry::PlyxLoadEntry(MemContext* memory)
    : memory_(memory), url_(memory), children_(memory), waiters_(memory) {}

// Derived destructors have run by now, so bytes and host loaders go before the children are
// released. Waiters are released only here, so an entry keeps its requests alive as long as it
// lives.
PlyxLoadEntry::~PlyxLoadEntry() {
  for (uint32_t i = 0; i < children_.Count(); ++i) children_[i]->Release();
  for (uint32_t i = 0; i < waiters_.Count(); ++i) waiters_[i]->Release();
}

// Forget takes the registry's lock, so after it returns no lookup can be testing this entry.
// Freeing first would let FindLive read dead memory. The destructor is virtual and runs the
// derived cleanup too.
void PlyxLoadEntry::Destroy() {
  if (registry_) registry_->Forget(this);
  this->~PlyxLoadEntry();
  PlyxMem::Free(this);
}

// SetState writes only state_, so it does not change what a forwarding entry reports. Drive marks
// a PlyxLoaderWait done after its empty Step, yet the parent sees it running until Poll says
// otherwise.
int32_t PlyxLoadEntry::State() { return forwarded_ ? forwarded_->Poll() : state_; }

bool PlyxLoadEntry::AddChild(PlyxLoadEntry* child) {
  if (!children_.Append(child)) return false;
  child->AddRef();
  return true;
}

// Shifting moves bare pointers and leaves the counts alone: removing index 0 from A, B, C gives B,
// C, C, then B, C. The Release comes last because it may destroy the child.
void PlyxLoadEntry::RemoveChildAt(uint32_t i) {
  PlyxLoadEntry* child = children_[i];
  // Keep the order: children are driven first to last.
  for (uint32_t j = i + 1; j < children_.Count(); ++j) children_.Set(j - 1, children_[j]);
  children_.Truncate(children_.Count() - 1);
  child->Release();
}

// The reference is taken only once the list holds the request, so a failed call leaves nothing to
// undo.
bool PlyxLoadEntry::AddWaiter(PlyxLoadRequest* request) {
  if (!request || !waiters_.Append(request)) return false;
  request->AddRef();
  return true;
}

namespace {

// The child that stands for a running host loader.
class PlyxLoaderWait final : public PlyxLoadEntry {
 public:
  // The loader is borrowed: PlyxLoaderEntry gives it back, and this child must not be polled after
  // that.
  PlyxLoaderWait(MemContext* memory, PlyxLoader* loader) : PlyxLoadEntry(memory) { forwarded_ = loader; }
  uint32_t KindCode() const override { return 0; }
};

}  // namespace

namespace {

PlyxLoader* NewLoader(PlyxHostServices* services, PlyxLoaderEntry::LoaderSlot slot) {
  switch (slot) {
    case PlyxLoaderEntry::LoaderSlot::kBytes: return services->CreateByteLoader();
    case PlyxLoaderEntry::LoaderSlot::kResource: return services->CreateResourceLoader();
    case PlyxLoaderEntry::LoaderSlot::kPort: return services->CreatePortLoader();
  }
  return nullptr;
}

// The slot must be the one NewLoader was given, so that a loader goes back through the release
// call paired with its factory.
void FreeLoader(PlyxHostServices* services, PlyxLoaderEntry::LoaderSlot slot, PlyxLoader* loader) {
  switch (slot) {
    case PlyxLoaderEntry::LoaderSlot::kBytes: services->ReleaseByteLoader(loader); return;
    case PlyxLoaderEntry::LoaderSlot::kResource: services->ReleaseResourceLoader(loader); return;
    case PlyxLoaderEntry::LoaderSlot::kPort: services->ReleasePortLoader(loader); return;
  }
}

}  // namespace

PlyxLoaderEntry::~PlyxLoaderEntry() { ReleaseLoader(); }

// Clearing both pointers lets Finish and the destructor each call this while the loader is
// released once.
void PlyxLoaderEntry::ReleaseLoader() {
  if (loader_ && services_) FreeLoader(services_, slot_, loader_);
  loader_ = nullptr;
  services_ = nullptr;
}

// A loader that refuses to begin is given back here, because loader_ does not hold it yet. Later
// failures leave it to Finish, which Drive calls when Start has failed.
void PlyxLoaderEntry::StartLoader(PlyxLoadContext& context, bool fetch) {
  ++context.progress;
  PlyxHostServices* services = PlyxLib::HostServices();
  PlyxLoader* loader = services ? NewLoader(services, slot_) : nullptr;
  if (!loader) {
    SetState(kFailed);
    return;
  }
  bool started;
  if (fetch) {
    started = loader->BeginFetch(FetchKey());
  } else {
    char16_t* url = PlyxStr::Utf8ToWide(Memory(), Url().CStr());
    started = url && loader->Begin(url);
    if (url) PlyxMem::FreeEntry(url);
  }
  if (!started) {
    FreeLoader(services, slot_, loader);
    SetState(kFailed);
    return;
  }
  // Must precede the two assignments, since it releases whatever services_ and loader_ still name.
  ReleaseLoader();
  services_ = services;
  loader_ = loader;
  // The driver waits for the transfer before the first step.
  PlyxLoaderWait* wait = NewInMem<PlyxLoaderWait>(Memory(), Memory(), loader);
  if (!wait) {
    SetState(kFailed);
    return;
  }
  // Covers the AddChild call: the Release below leaves the child list's reference, or destroys the
  // wait if it was not added.
  wait->AddRef();
  if (!AddChild(wait)) SetState(kFailed);
  wait->Release();
}

PlyxByteLoadEntry::~PlyxByteLoadEntry() { FreeBytes(); }

// Only owned_ is memory to free; bytes_ is a view and may not belong to the entry.
void PlyxByteLoadEntry::FreeBytes() {
  if (owned_) PlyxMem::FreeEntry(owned_);
  owned_ = nullptr;
  bytes_ = nullptr;
  size_ = 0;
}

// Drive gets here after the wait child is gone, so the transfer has ended. Without an owned_ copy
// the loader is kept until Finish or destruction, because the bytes may still be its own.
void PlyxByteLoadEntry::Step(PlyxLoadContext&) {
  if (bytes_ || !Loader()) return;
  readResult_ = ReadLoaderBytes(Loader(), Memory(), &bytes_, &size_, &owned_);
  if (readResult_ < 0) {
    SetState(kFailed);
    return;
  }
  // A copy of its own lets the loader go at once.
  if (owned_) ReleaseLoader();
}

// Drive calls Finish only on failure; a done entry keeps its bytes until it is destroyed.
void PlyxByteLoadEntry::Finish() {
  FreeBytes();
  ReleaseLoader();
}


PlyxResourceBytesEntry::~PlyxResourceBytesEntry() { Finish(); }

void PlyxResourceBytesEntry::FreeBytes() {
  if (owned_) PlyxMem::FreeEntry(owned_);
  owned_ = nullptr;
  bytes_ = nullptr;
  size_ = 0;
}

PlyxLoader* PlyxResourceBytesEntry::Loader() const { return resource_ ? resource_->Loader() : nullptr; }

// The resource ends up with two references: Join's, kept in resource_, and the child list's,
// dropped once the child is done. resource_ thus keeps the host loader reachable until Finish.
void PlyxResourceBytesEntry::Start(PlyxLoadContext& context) {
  ++context.progress;
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) {
    SetState(kFailed);
    return;
  }
  request->AddRef();
  PlyxLoadEntry* joined = PlyxLoadRegistries::Join(request, PlyxResourceLoadEntry::kKind, Url());
  // The waiter list took its own reference, so this frees the request only if the join failed.
  request->Release();
  // The kind-3 registry creates only PlyxResourceLoadEntry objects, which makes the cast valid.
  resource_ = static_cast<PlyxResourceLoadEntry*>(joined);
  // The resource is driven as a child: the bytes are read once it is done.
  if (!resource_ || !AddChild(resource_)) SetState(kFailed);
}

// The loader belongs to the shared resource entry, so it is not released here even when owned_
// holds a copy.
void PlyxResourceBytesEntry::Step(PlyxLoadContext&) {
  if (bytes_ || !Loader()) return;
  readResult_ = ReadLoaderBytes(Loader(), Memory(), &bytes_, &size_, &owned_);
  if (readResult_ < 0) SetState(kFailed);
}

// Nulling resource_ matters because the destructor calls Finish again and would otherwise release
// it twice.
void PlyxResourceBytesEntry::Finish() {
  FreeBytes();
  if (resource_) resource_->Release();
  resource_ = nullptr;
}

PlyxFontDataEntry::~PlyxFontDataEntry() {
  if (bytes_) bytes_->Release();
}

// The byte entry may already be done for another holder. Drive then drops the child at once and
// reaches Step in the same call.
void PlyxFontDataEntry::Start(PlyxLoadContext& context) {
  ++context.progress;
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) {
    SetState(kFailed);
    return;
  }
  request->AddRef();
  bytes_ = PlyxLoadRegistries::Join(request, PlyxByteLoadEntry::kKind, Url());
  request->Release();
  // Waiting for the bytes: the joined entry is driven as a child.
  if (!bytes_ || !AddChild(bytes_)) SetState(kFailed);
}

namespace {

// A glyph table's textures are resources the host loads and keeps,
// shared by name like every other load.
class RegistryTextures final : public PlyxTextureSource {
 public:
  RefCounted* JoinTexture(const PlyxByteString& name) override {
    PlyxLoadRequest* request = PlyxLoadRequest::Create();
    if (!request) return nullptr;
    request->AddRef();
    PlyxLoadEntry* entry = PlyxLoadRegistries::Join(request, PlyxResourceLoadEntry::kKind, name);
    request->Release();
    // Started here: the host's resource loader fetches and keeps it.
    if (entry) {
      // A separate context keeps the texture's progress out of the count Drive compares around the
      // font's Step, so starting textures does not trigger another Step.
      PlyxLoadContext context;
      PlyxLoadDriver::Drive(entry, context);
    }
    return entry;
  }
};

}  // namespace

// kind_ picks the reader: 8 fills font_ and can join textures, 9 fills table_. The texture source
// exists only during this call.
void PlyxFontDataEntry::Step(PlyxLoadContext&) {
  if (!bytes_) return;
  PlyxBlockStream stream(bytes_->DataBytes(), bytes_->DataSize());
  RegistryTextures textures;
  readResult_ = kind_ == kFontKind ? PlyxFontRecord::Read(&font_, stream, &textures)
                                   : PlyxNamedRecordTable::Read(&table_, stream);
  if (readResult_ < 0) SetState(kFailed);
}

void PlyxFontDataEntry::Finish() {
  font_.Clear();
  table_.Clear();
  if (bytes_) bytes_->Release();
  bytes_ = nullptr;
}

// ---- registries

PlyxLoadRegistry::~PlyxLoadRegistry() { FreeBuckets(buckets_); }

// One lock spans lookup and insertion, so two callers with the same new key get the same entry.
PlyxLoadEntry* PlyxLoadRegistry::GetOrCreate(const PlyxByteString& key) {
  PlyxMutexLock lock(lock_);
  const uint32_t bucket = HashLoadKey(key) % kBuckets;
  auto equal = [](const PlyxByteString& a, const PlyxByteString& b) { return PlyxLoadKey::Equals(a, b); };
  if (PlyxLoadEntry* live = FindLive(buckets_, bucket, key, equal, &count_)) return live;
  if (!EnsureBuckets(buckets_)) return nullptr;
  PlyxLoadEntry* entry = NewEntryOfKind(kind_, nullptr);
  Node* node = entry ? NewInMem<Node>(nullptr, Node{PlyxByteString(nullptr), entry, buckets_[bucket]}) : nullptr;
  if (!node || !entry->Url().Assign(key.CStr(), key.Length()) || !node->key.Assign(key.CStr(), key.Length())) {
    DeleteInMem(node);
    if (entry) {
      // Taking and dropping a reference destroys the entry. BindRegistry has not run yet, so
      // Destroy skips Forget, which would take lock_ again.
      entry->AddRef();
      entry->Release();
    }
    return nullptr;
  }
  buckets_[bucket] = node;
  ++count_;
  entry->BindRegistry(this);
  entry->AddRef();
  return entry;
}

void PlyxLoadRegistry::Forget(PlyxLoadEntry* entry) {
  PlyxMutexLock lock(lock_);
  ForgetEntry(buckets_, entry, &count_);
}

PlyxFetchRegistry::~PlyxFetchRegistry() { FreeBuckets(buckets_); }

// Works like the URL registry, but the key is copied into the node without an Assign that can
// fail, so the node's allocation is the last point of failure.
PlyxLoadEntry* PlyxFetchRegistry::GetOrCreate(const PlyxFetchKey& key) {
  PlyxMutexLock lock(lock_);
  const uint32_t bucket = key.Hash() % kBuckets;
  auto equal = [](const PlyxFetchKey& a, const PlyxFetchKey& b) { return a == b; };
  if (PlyxLoadEntry* live = FindLive(buckets_, bucket, key, equal, &count_)) return live;
  if (!EnsureBuckets(buckets_)) return nullptr;
  PlyxLoadEntry* entry = NewEntryOfKind(PlyxPortLoadEntry::kFetchKind, nullptr);
  Node* node = entry ? NewInMem<Node>(nullptr, Node{key, entry, buckets_[bucket]}) : nullptr;
  if (!node) {
    if (entry) {
      entry->AddRef();
      entry->Release();
    }
    return nullptr;
  }
  entry->SetFetchKey(key);
  buckets_[bucket] = node;
  ++count_;
  entry->BindRegistry(this);
  entry->AddRef();
  return entry;
}

void PlyxFetchRegistry::Forget(PlyxLoadEntry* entry) {
  PlyxMutexLock lock(lock_);
  ForgetEntry(buckets_, entry, &count_);
}

PlyxLoadRegistries::PlyxLoadRegistries() {
  for (uint32_t kind = 0; kind < kUrlKinds; ++kind) urls_[kind] = NewInMem<PlyxLoadRegistry>(nullptr, kind);
}

// Clip entries go first, so one that dies here can still unlink itself from its registry. fetches_
// is a member and is destroyed after this body.
PlyxLoadRegistries::~PlyxLoadRegistries() {
  for (uint32_t i = 0; i < clipEntries_.Count(); ++i) clipEntries_[i].entry->Release();
  for (PlyxLoadRegistry* registry : urls_) DeleteInMem(registry);
}

bool PlyxLoadRegistries::Startup() {
  if (gRegistries) return true;
  void* at = PlyxMem::Alloc(sizeof(PlyxLoadRegistries), 8, nullptr);
  if (!at) return false;
  gRegistries = new (at) PlyxLoadRegistries();
  for (PlyxLoadRegistry* registry : gRegistries->urls_) {
    if (!registry) {
      // Copes with a partly filled table, since DeleteInMem skips null.
      Shutdown();
      return false;
    }
  }
  return true;
}

void PlyxLoadRegistries::Shutdown() {
  if (!gRegistries) return;
  gRegistries->~PlyxLoadRegistries();
  PlyxMem::Free(gRegistries);
  gRegistries = nullptr;
}

PlyxLoadRegistries* PlyxLoadRegistries::Get() { return gRegistries; }

// GetOrCreate's reference passes to the caller, or is dropped on failure. While anyone holds a
// failed entry the registry still maps its key to it, so new joins for that key fail until the
// last holder lets go.
PlyxLoadEntry* PlyxLoadRegistries::Join(PlyxLoadRequest* request, uint32_t kind, const PlyxByteString& key) {
  PlyxLoadRegistry* registry = gRegistries ? gRegistries->ForKind(kind) : nullptr;
  PlyxLoadEntry* entry = registry ? registry->GetOrCreate(key) : nullptr;
  if (!entry || entry->State() == PlyxLoadEntry::kFailed || !entry->AddWaiter(request)) {
    if (entry) entry->Release();
    if (request) request->flags = PlyxLoadRequest::kFailed;
    return nullptr;
  }
  return entry;
}

PlyxLoadEntry* PlyxLoadRegistries::JoinFetch(PlyxLoadRequest* request, const PlyxFetchKey& key) {
  PlyxLoadEntry* entry = gRegistries ? gRegistries->fetches_.GetOrCreate(key) : nullptr;
  if (!entry || entry->State() == PlyxLoadEntry::kFailed || !entry->AddWaiter(request)) {
    if (entry) entry->Release();
    if (request) request->flags = PlyxLoadRequest::kFailed;
    return nullptr;
  }
  return entry;
}

// Adds no reference: the result is borrowed from the map.
PlyxLoadEntry* PlyxLoadRegistries::ClipEntry(const void* clip) const {
  for (uint32_t i = 0; i < clipEntries_.Count(); ++i) {
    if (clipEntries_[i].clip == clip) return clipEntries_[i].entry;
  }
  return nullptr;
}

// Setting the same entry again succeeds without a second reference, matching the single Release in
// DropClipEntry.
bool PlyxLoadRegistries::SetClipEntry(const void* clip, PlyxLoadEntry* entry) {
  PlyxLoadEntry* held = ClipEntry(clip);
  if (held) return held == entry;
  if (!clipEntries_.Append(ClipRecord{clip, entry})) return false;
  entry->AddRef();
  return true;
}

// The last record fills the gap, so dropping A from A, B, C leaves C, B. The record goes before
// the Release, which may destroy the entry.
void PlyxLoadRegistries::DropClipEntry(const void* clip) {
  for (uint32_t i = 0; i < clipEntries_.Count(); ++i) {
    if (clipEntries_[i].clip == clip) {
      PlyxLoadEntry* entry = clipEntries_[i].entry;
      clipEntries_.Set(i, clipEntries_[clipEntries_.Count() - 1]);
      clipEntries_.Truncate(clipEntries_.Count() - 1);
      entry->Release();
      return;
    }
  }
}

// ---- driving

void PlyxLoadDriver::Drive(PlyxLoadEntry* entry, PlyxLoadContext& context) {
  if (entry->State() == PlyxLoadEntry::kNew) {
    // Set before Start, so that a kFailed set inside Start stands.
    entry->SetState(PlyxLoadEntry::kRunning);
    entry->Start(context);
    if (entry->State() == PlyxLoadEntry::kFailed) entry->Finish();
  }
  bool failedChild = false;
  while (entry->State() == PlyxLoadEntry::kRunning) {
    bool running = false;
    for (uint32_t i = 0; i < entry->ChildCount();) {
      PlyxLoadEntry* child = entry->Child(i);
      Drive(child, context);
      const int32_t state = child->State();
      if (state == PlyxLoadEntry::kDone || state == PlyxLoadEntry::kFailed) {
        failedChild = failedChild || state == PlyxLoadEntry::kFailed;
        entry->RemoveChildAt(i);
        // i stays put, because the next child has moved into this place.
        continue;
      }
      running = true;
      ++i;
    }
    // The next Drive call resumes with the children; Start is not repeated, as the state is no
    // longer kNew.
    if (running) return;
    if (failedChild) break;
    // A Step must raise progress to be called again. If it added a child without doing so, the
    // entry would be marked done before that child was driven. The Steps above leave progress
    // alone, so one successful Step completes their entry.
    const uint32_t before = context.progress;
    entry->Step(context);
    if (entry->State() == PlyxLoadEntry::kFailed) {
      entry->Finish();
      return;
    }
    if (context.progress == before) {
      if (entry->State() == PlyxLoadEntry::kRunning) entry->SetState(PlyxLoadEntry::kDone);
      return;
    }
  }
  if (failedChild && entry->State() == PlyxLoadEntry::kRunning) {
    entry->SetState(PlyxLoadEntry::kFailed);
    entry->Finish();
  }
}

}  // namespace plyx
