/*
 * Keeps a player's unfinished loads and settles them as they end. requests_ holds what Poll
 * drives, groups_ ties a clip to the group entry whose children are its loads, and clipLoads_
 * holds loads whose bytes go into a clip. Poll drives requests_ first, then reads the states of
 * the other two lists. Each list owns one reference per entry, and work on shared entries runs
 * under the global load lock. PlyxUrlMovieLoad stands outside the lists and is polled by its
 * holder.
 */
#include <new>

#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/urlloads.h"

namespace plyx {

namespace {

// A clip's group: it makes no progress itself, so it is done when its
// children are.
class PlyxClipGroupEntry final : public PlyxLoadEntry {
 public:
  explicit PlyxClipGroupEntry(MemContext* memory) : PlyxLoadEntry(memory) {}
  uint32_t KindCode() const override { return 1; }
};

bool Running(PlyxLoadEntry* entry) {
  const int32_t state = entry->State();
  return state == PlyxLoadEntry::kNew || state == PlyxLoadEntry::kRunning;
}

// Drives under the global load lock when there are registries, and without a lock otherwise.
// PlyxLoadLists::Add drives with no lock of its own, so LoadIntoClip and RequestForLists take it
// around that call.
void DriveLocked(PlyxLoadEntry* entry) {
  PlyxLoadContext context;
  if (PlyxLoadRegistries* registries = PlyxLoadRegistries::Get()) {
    PlyxMutexLock lock(registries->GlobalLoadLock());
    PlyxLoadDriver::Drive(entry, context);
  } else {
    PlyxLoadDriver::Drive(entry, context);
  }
}

}  // namespace

PlyxLoadLists::PlyxLoadLists(MemContext* memory)
    : memory_(memory), requests_(memory), groups_(memory), clipLoads_(memory) {}

PlyxLoadLists::~PlyxLoadLists() {
  for (uint32_t i = 0; i < requests_.Count(); ++i) requests_[i]->Release();
  for (uint32_t i = 0; i < groups_.Count(); ++i) groups_[i].group->Release();
  for (uint32_t i = 0; i < clipLoads_.Count(); ++i) clipLoads_[i].entry->Release();
}

// The result points into groups_, so it must not be used after that list changes; Add copies the
// group pointer out before appending.
const PlyxLoadLists::ClipGroup* PlyxLoadLists::FindGroup(const void* clip) const {
  for (uint32_t i = 0; i < groups_.Count(); ++i) {
    if (groups_[i].clip == clip) return &groups_[i];
  }
  return nullptr;
}

// Drives the entry once and lists it only if it is still running. Without a clip it goes into
// requests_; with one it becomes a child of the clip's group, and the group is what requests_
// holds. The caller's own reference is left untouched, since the lists add theirs.
PlyxLoadEntry* PlyxLoadLists::Add(PlyxLoadEntry* entry, void* clip) {
  if (!entry) return nullptr;
  PlyxLoadContext context;
  PlyxLoadDriver::Drive(entry, context);
  if (!Running(entry)) return entry;
  if (!clip) {
    if (requests_.Append(entry)) entry->AddRef();
    return entry;
  }
  const ClipGroup* found = FindGroup(clip);
  PlyxLoadEntry* group = found ? found->group : nullptr;
  if (!group) {
    void* at = PlyxMem::Alloc(sizeof(PlyxClipGroupEntry), 8, memory_);
    if (!at) return entry;
    group = new (at) PlyxClipGroupEntry(memory_);
    group->SetState(PlyxLoadEntry::kRunning);
    // This reference belongs to groups_; requests_ takes its own below.
    group->AddRef();
    if (!groups_.Append(ClipGroup{clip, group})) {
      group->Release();
      return entry;
    }
    if (requests_.Append(group)) group->AddRef();
  }
  group->AddChild(entry);
  return entry;
}

bool PlyxLoadLists::HasClipLoads(const void* clip) const { return FindGroup(clip) != nullptr; }

// Looks only for children of the font table kind; other loads of the clip do not count.
bool PlyxLoadLists::HasClipLoadOfKind(const void* clip) const {
  const ClipGroup* found = FindGroup(clip);
  if (!found) return false;
  for (uint32_t i = 0; i < found->group->ChildCount(); ++i) {
    if (found->group->Child(i)->KindCode() == PlyxFontDataEntry::kTableKind) return true;
  }
  return false;
}

void PlyxLoadLists::ForgetClip(const void* clip) {
  for (uint32_t i = 0; i < groups_.Count(); ++i) {
    if (groups_[i].clip == clip) {
      PlyxLoadEntry* group = groups_[i].group;
      // The last group fills the gap, so order is not kept. The group may still be in requests_
      // with that list's reference and goes on being driven, but its end is no longer reported for
      // the clip.
      groups_.Set(i, groups_[groups_.Count() - 1]);
      groups_.Truncate(groups_.Count() - 1);
      group->Release();
      return;
    }
  }
}

void PlyxLoadLists::Poll(PlyxClipLoadSink* sink) {
  for (uint32_t i = 0; i < requests_.Count();) {
    PlyxLoadEntry* entry = requests_[i];
    DriveLocked(entry);
    if (Running(entry)) {
      ++i;
      continue;
    }
    // The last entry moves into this slot and i stays put, so it is looked at next: with A, B, C
    // and A finished, C is driven at index 0 before B.
    requests_.Set(i, requests_[requests_.Count() - 1]);
    requests_.Truncate(requests_.Count() - 1);
    entry->Release();
  }
  for (uint32_t i = 0; i < groups_.Count();) {
    ClipGroup group = groups_[i];
    if (Running(group.group)) {
      ++i;
      continue;
    }
    // A failed group is dropped without a word to the sink.
    if (group.group->State() == PlyxLoadEntry::kDone && sink) sink->ClipLoadsCompleted(const_cast<void*>(group.clip));
    groups_.Set(i, groups_[groups_.Count() - 1]);
    groups_.Truncate(groups_.Count() - 1);
    group.group->Release();
  }
  for (uint32_t i = 0; i < clipLoads_.Count();) {
    ClipLoad load = clipLoads_[i];
    const int32_t state = load.entry->State();
    if (state != PlyxLoadEntry::kDone && state != PlyxLoadEntry::kFailed) {
      ++i;
      continue;
    }
    // The load leaves the list before the sink is called, so a load the sink starts meanwhile is
    // appended to a settled list.
    clipLoads_.Set(i, clipLoads_[clipLoads_.Count() - 1]);
    clipLoads_.Truncate(clipLoads_.Count() - 1);
    const bool completed = state == PlyxLoadEntry::kDone && CompleteClipLoad(load.entry, load.clip, sink);
    if (!completed && sink) sink->ClipLoadFailed(load.clip);
    load.entry->Release();
  }
}

// Returns 1 when the clip was filled at once or the load is pending, and 0 when it failed. A
// failure here is told by the result alone; ClipLoadFailed is kept for loads that end later, in
// Poll or CancelClipLoads.
int32_t PlyxLoadLists::LoadIntoClip(void* clip, const PlyxByteString& url, PlyxClipLoadSink* sink) {
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) return 0;
  request->AddRef();
  PlyxLoadEntry* entry = nullptr;
  if (PlyxLoadRegistries* registries = PlyxLoadRegistries::Get()) {
    PlyxMutexLock lock(registries->GlobalLoadLock());
    // The null clip keeps the entry out of the clip groups: requests_ drives it directly, and
    // clipLoads_ remembers where its bytes go.
    entry = Add(PlyxLoadRegistries::Join(request, PlyxByteLoadEntry::kKind, url), nullptr);
  }
  request->Release();
  if (!entry) return 0;
  if (entry->State() == PlyxLoadEntry::kDone) {
    const bool completed = CompleteClipLoad(entry, clip, sink);
    entry->Release();
    return completed ? 1 : 0;
  }
  // clipLoads_ takes over the reference that came from Join, so it is released here only when the
  // load is not listed.
  if (entry->State() == PlyxLoadEntry::kFailed || !clipLoads_.Append(ClipLoad{clip, entry})) {
    entry->Release();
    return 0;
  }
  return 1;
}

// Records the entry as the clip's before handing over the bytes, and takes that back when the sink
// refuses them or is null. The element load lock is let go during the sink call and taken again
// for the undo. The caller's reference keeps the entry alive throughout.
bool PlyxLoadLists::CompleteClipLoad(PlyxLoadEntry* entry, void* clip, PlyxClipLoadSink* sink) {
  PlyxLoadRegistries* registries = PlyxLoadRegistries::Get();
  if (!registries) return false;
  {
    PlyxMutexLock lock(registries->ElementLoadLock());
    // A clip that holds another load's entry keeps it.
    if (registries->ClipEntry(clip) && registries->ClipEntry(clip) != entry) return false;
    if (!registries->SetClipEntry(clip, entry)) return false;
  }
  if (sink && sink->LoadIntoClip(clip, entry->DataBytes(), entry->DataSize())) return true;
  PlyxMutexLock lock(registries->ElementLoadLock());
  registries->DropClipEntry(clip);
  return false;
}

// Drops the clip loads from the end, reporting each as failed. An entry still in requests_ stays
// there with that list's reference and is driven until it finishes.
void PlyxLoadLists::CancelClipLoads(PlyxClipLoadSink* sink) {
  while (clipLoads_.Count()) {
    ClipLoad load = clipLoads_[clipLoads_.Count() - 1];
    clipLoads_.Truncate(clipLoads_.Count() - 1);
    if (sink) sink->ClipLoadFailed(load.clip);
    load.entry->Release();
  }
}

// Joins and drives the load once under a single hold of the lock. An immediate failure gives null,
// while a load that is already done still gets an object, whose Poll gives the state.
PlyxUrlMovieLoad* PlyxUrlMovieLoad::Start(PlyxLoadLists* lists, const char* url) {
  PlyxLoadRegistries* registries = PlyxLoadRegistries::Get();
  if (!registries || !lists || !url) return nullptr;
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) return nullptr;
  request->AddRef();
  PlyxLoadEntry* entry;
  {
    PlyxMutexLock lock(registries->GlobalLoadLock());
    entry = PlyxLoadRegistries::Join(request, PlyxByteLoadEntry::kKind, PlyxByteString(nullptr, url));
    PlyxLoadContext context;
    if (entry) PlyxLoadDriver::Drive(entry, context);
  }
  request->Release();
  if (!entry) return nullptr;
  if (entry->State() == PlyxLoadEntry::kFailed) {
    entry->Release();
    return nullptr;
  }
  void* at = PlyxMem::Alloc(sizeof(PlyxUrlMovieLoad), 8, nullptr);
  if (!at) {
    entry->Release();
    return nullptr;
  }
  // The object takes over the reference from Join and releases it in its destructor.
  auto* load = new (at) PlyxUrlMovieLoad(entry);
  load->AddRef();
  return load;
}

PlyxUrlMovieLoad::~PlyxUrlMovieLoad() { entry_->Release(); }

void PlyxUrlMovieLoad::Destroy() {
  // The object was built in place in a PlyxMem block, so the destructor is run by hand before the
  // block is freed.
  this->~PlyxUrlMovieLoad();
  PlyxMem::Free(this);
}

int32_t PlyxUrlMovieLoad::Poll() {
  DriveLocked(entry_);
  return entry_->State();
}

namespace {

// A request of a player's lists: the entry Join gives (under the global
// load lock), driven once with the player's loads.
template <typename JoinEntry>
PlyxLoadEntry* RequestForLists(PlyxLoadLists* lists, void* clip, JoinEntry join) {
  PlyxLoadRegistries* registries = PlyxLoadRegistries::Get();
  if (!registries || !lists) return nullptr;
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) return nullptr;
  request->AddRef();
  PlyxLoadEntry* entry;
  {
    PlyxMutexLock lock(registries->GlobalLoadLock());
    // A null from join passes through Add and comes back as null.
    entry = lists->Add(join(request), clip);
  }
  request->Release();
  return entry;
}

}  // namespace

// Unlike RequestLoadGeneral, this hands a failed entry back as it is, so the caller has to check
// its state.
PlyxLoadEntry* PlyxPort::FindOrStartFetch(PlyxLoadLists* lists, const PlyxFetchKey& key, void* clip) {
  return RequestForLists(lists, clip,
                         [&key](PlyxLoadRequest* request) { return PlyxLoadRegistries::JoinFetch(request, key); });
}

PlyxLoadEntry* PlyxPort::RequestLoadGeneral(PlyxLoadLists* lists, uint32_t kind, const char* url, void* clip,
                                            PlyxLoadEntry** handle) {
  if (!url) return nullptr;
  const PlyxByteString key(nullptr, url);
  PlyxLoadEntry* entry = RequestForLists(
      lists, clip, [kind, &key](PlyxLoadRequest* request) { return PlyxLoadRegistries::Join(request, kind, key); });
  if (entry && entry->State() == PlyxLoadEntry::kFailed) {
    entry->Release();
    return nullptr;
  }
  // The handle and the result are the same entry with one reference between them, so it is to be
  // released once. On failure the handle is not written.
  if (entry && handle) *handle = entry;
  return entry;
}

// A finished load without bytes reads like an unfinished one: null and size 0.
const uint8_t* PlyxPort::GetLoadData(PlyxLoadEntry* entry, uint32_t* size) {
  const bool done = entry && entry->State() == PlyxLoadEntry::kDone && entry->DataBytes();
  if (size) *size = done ? entry->DataSize() : 0;
  return done ? entry->DataBytes() : nullptr;
}

}  // namespace plyx
