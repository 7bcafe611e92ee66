/*
 * Loads play lists by key and steps through them. A state-kit entry reads its name and asks the
 * preloader for a play-list resource; that load opens the file, reads a kind word and builds a
 * sequential or shuffled list, whose items ask in turn for their track lists. Release runs back
 * along the same chain. Cursors keep a position in a list they do not own, so the list must
 * outlive them, and the shuffled cursor reads an order that Shuffle has to build first.
 */
#include "animation/trackplaylist.h"

#include <algorithm>
#include <cstring>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/services/animation.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "storage/math/randomseed.h"

namespace {

// Nesting of play-list loads on this thread.
thread_local uint32_t t_PlayListLoadDepth = 0;

// A reader without a stream counts as having nothing left, so a check for one byte or more fails
// instead of touching a null stream.
uint32_t PlayListRemaining(const StreamReader& reader) {
  const ResourceStream* stream = reader.GetStream();
  return stream ? stream->GetRemaining() : 0;
}

bool PlayListCountFits(const StreamReader& reader, uint64_t count, uint64_t recordBytes) {
  return count * recordBytes <= PlayListRemaining(reader);
}

bool PlayListReadWord(StreamReader& reader, void* destination, const char* field) {
  return reader.Read32(destination, field) == 4;
}

// A 32-bit length m, then m bytes of narrow text; text beyond the buffer
// is skipped and the kept text ends in a terminator.
bool PlayListReadString(StreamReader& reader, char* buffer, uint32_t capacity, uint32_t* length, const char* field) {
  uint32_t stored = 0;
  // The stored length is tested against the stream before reading, and a zero capacity is refused
  // because it has no room for a terminator.
  if (!PlayListReadWord(reader, &stored, field) || stored > PlayListRemaining(reader) || capacity == 0) return false;
  const uint32_t kept = stored <= capacity ? stored : capacity;
  if (reader.GetStream()->Read(buffer, kept, field) != kept) return false;
  // With capacity 4 and a stored length of 6, four bytes are read, two are skipped and buffer[3]
  // becomes the terminator. The skip keeps the stream aligned for the next field.
  if (stored > kept) {
    const uint32_t skipped = stored - kept;
    if (skipped > PlayListRemaining(reader) || !reader.GetStream()->Skip(static_cast<int32_t>(skipped))) return false;
    buffer[capacity - 1] = '\0';
  }
  // The length counts kept bytes, including one overwritten by the terminator. Text that fits gets
  // no terminator here, so callers must go by the length.
  if (length) *length = kept;
  return true;
}

// The request carries the address of the slot to fill, so the slot's owner must not move. Without
// a preloader the slot keeps the value it had.
void RequestPlayListLoad(big::Key key, void** out, loa::LoadCallback loader) {
  if (loa::Interface* preloader = loa::g_pInterface) preloader->RequestLoad(key, out, loader, 0, 0, true, big::InvalidKey);
}

}  // namespace

// --- items and lists ---------------------------------------------------------

bool TrackPlayListItem::Read(StreamReader& reader) {
  big::Key key = big::InvalidKey;
  uint32_t repeat = 0;
  if (!PlayListReadWord(reader, &key, "trackList") || !PlayListReadWord(reader, &repeat, "repeatCount"))
    return false;
  mu32_RepeatCount = repeat;
  // Both words are read before the request, so a short stream fails without leaving a request for
  // this item.
  RequestPlayListLoad(key, &mp_TrackList, &TrackPlayListItem::LoadTrackList);
  return true;
}

// Clearing the pointer makes a second call harmless, and it is cleared even when the library has
// already gone.
void TrackPlayListItem::Release() {
  if (!mp_TrackList) return;
  if (anim::LibraryInterface* library = anim::g_pLibrary.Get()) library->ReleaseTrackList(static_cast<anim::TrackListHandle*>(mp_TrackList));
  mp_TrackList = nullptr;
}

void* TrackPlayListItem::LoadTrackList(const big::Key* key) {
  anim::LibraryInterface* library = anim::g_pLibrary.Get();
  return library ? library->LoadTrackList(*key) : nullptr;
}

// Counts on mu32_Count covering just the items that were really created, so a list whose Read
// stopped halfway is torn down correctly.
TrackPlayList::~TrackPlayList() {
  for (uint32_t i = 0; i < mu32_Count; ++i) {
    if (TrackPlayListItem* item = mpp_Items[i]) {
      item->Release();
      mem::Delete(item);
    }
  }
  mu32_Count = 0;
  if (mpp_Items) mem::GetAllocator()->Free(mpp_Items);
  mpp_Items = nullptr;
}

bool TrackPlayList::Read(StreamReader& reader, const big::FileHeader&) {
  uint32_t count = 0;
  if (!PlayListReadWord(reader, &count, "count")) return false;
  // Item bytes and trailer are summed in 64 bits and passed as one record, so a count the stream
  // cannot back is refused before memory is requested for it.
  if (!PlayListCountFits(reader, 1, uint64_t{count} * kStoredItemBytes + GetTrailerBytes())) return false;
  if (count) {
    mpp_Items = static_cast<TrackPlayListItem**>(mem::GetAllocator()->Alloc(sizeof(TrackPlayListItem*) * count));
    if (!mpp_Items) return false;
  }
  // Every item exists before the first request names one of its slots, so
  // a refused list leaves no request behind (the bytes were counted above).
  for (uint32_t i = 0; i < count; ++i) {
    TrackPlayListItem* item = mem::New<TrackPlayListItem>();
    if (!item) return false;
    // The count grows with each stored item, which keeps the destructor away from unset slots if a
    // later allocation fails.
    mpp_Items[mu32_Count++] = item;
  }
  for (uint32_t i = 0; i < count; ++i)
    if (!mpp_Items[i]->Read(reader)) return false;
  return PlayListReadWord(reader, &mu32_Loop, "loop");
}

bool ShuffledTrackPlayList::Read(StreamReader& reader, const big::FileHeader& header) {
  return TrackPlayList::Read(reader, header) && PlayListReadWord(reader, &mi32_FirstIndex, "firstIndex");
}

// --- resources ---------------------------------------------------------------

bool TrackPlayListResource::Read(ResourceStream* stream) {
  StreamReader reader(stream, false);
  big::FileHeader header;
  if (header.Read(reader) == 0 || !PlayListReadWord(reader, &mu32_Kind, "kind")) return false;
  if (mu32_Kind == kSequential)
    mp_PlayList = mem::New<TrackPlayList>();
  else if (mu32_Kind == kShuffled)
    mp_PlayList = mem::New<ShuffledTrackPlayList>();
  else
    return true;  // an unknown kind has no play list
  // A list that fails to read stays attached to the resource; Load then destroys both together.
  return mp_PlayList && mp_PlayList->Read(reader, header);
}

// The thread-local depth bounds loads that start further loads on the same thread. It is raised
// after the early returns and lowered on the shared path for success and failure, so it stays
// balanced.
void* TrackPlayListResource::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  if (t_PlayListLoadDepth >= kMaxLoadDepth) return nullptr;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) return nullptr;
  ++t_PlayListLoadDepth;
  TrackPlayListResource* resource = mem::New<TrackPlayListResource>();
  if (resource && !resource->Read(stream)) {
    // Destroy is called directly rather than Release because this resource has not yet been handed
    // to the caller.
    Destroy(resource);
    resource = nullptr;
  }
  --t_PlayListLoadDepth;
  files->CloseFile(stream);
  return resource;
}

void TrackPlayListResource::Destroy(TrackPlayListResource* resource) {
  if (!resource) return;
  if (resource->mp_PlayList) mem::Delete(resource->mp_PlayList);
  mem::Delete(resource);
}

// The preloader's Release decides whether the resource goes now: a true result leads to Destroy.
// With no preloader it is destroyed at once.
void TrackPlayListResource::Release(TrackPlayListResource* resource) {
  loa::Interface* preloader = loa::g_pInterface;
  if (resource && (!preloader || preloader->Release(resource))) Destroy(resource);
}

// --- state-kit entries -------------------------------------------------------

bool StateKitEntry::Read(StreamReader& reader, const big::FileHeader& header) {
  uint32_t size = 0;
  if (!PlayListReadWord(reader, &size, "nameSize")) return false;
  // The text buffer holds size + 1 bytes. A text can be no longer than what
  // the stream still holds, so a huge stored size allocates nothing big and
  // still gives the same name.
  const uint64_t wanted = uint64_t{size} + 1;
  const uint64_t fits = uint64_t{PlayListRemaining(reader)} + 1;
  // A size of 5 with 9 bytes left gives min(6, 10) = 6. A size of 0xFFFFFFFF with 20 bytes left
  // gives 21, and the 64-bit sums keep the + 1 from wrapping to zero.
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>({wanted, fits, 0xFFFFFFFFu}));
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  char* buffer = static_cast<char*>(allocator->Alloc(capacity));
  if (!buffer) return false;
  uint32_t length = 0;
  bool ok = PlayListReadString(reader, buffer, capacity, &length, "name");
  if (ok) {
    // The name is the text up to its first zero, at most size characters.
    uint32_t n = 0;
    while (n < length && n < size && buffer[n] != '\0') ++n;
    char* name = static_cast<char*>(allocator->Alloc(n + 1));
    ok = name != nullptr;
    if (ok) {
      std::memcpy(name, buffer, n);
      name[n] = '\0';
      // The old name is freed once its replacement exists, so a failed allocation leaves the entry
      // with a valid name.
      if (mp_Name) allocator->Free(mp_Name);
      mp_Name = name;
    }
  }
  allocator->Free(buffer);
  if (!ok) return false;
  mu32_Word = 0;
  // Version 0 data has no such word; reading it there would consume the play-list key instead.
  if (header.GetVersion() >= 1 && !PlayListReadWord(reader, &mu32_Word, "word")) return false;
  big::Key key = big::InvalidKey;
  if (!PlayListReadWord(reader, &key, "playList")) return false;
  // Requested last, after the reads that can fail, so a refused entry leaves no request pointing
  // at its slot.
  RequestPlayListLoad(key, reinterpret_cast<void**>(&mp_PlayList), &TrackPlayListResource::Load);
  return true;
}

void StateKitEntry::Release() {
  TrackPlayListResource::Release(mp_PlayList);
  mp_PlayList = nullptr;
  if (mp_Name) mem::GetAllocator()->Free(mp_Name);
  mp_Name = nullptr;
}

// --- cursors -----------------------------------------------------------------

void TrackPlayListCursor::Reset() { mu32_Position = 0; }

// Looks at item 0 without moving the position; Reset is what rewinds the cursor.
TrackPlayListItem* TrackPlayListCursor::First() {
  return mp_List->GetCount() ? mp_List->GetItem(0) : nullptr;
}

// With three items the position goes 0, 1, 2 and then back to 0 if the list loops. Otherwise it
// stays at 2, so further calls keep returning null.
TrackPlayListItem* TrackPlayListCursor::Next() {
  const uint32_t count = mp_List->GetCount();
  if (count == 0) return nullptr;
  if (mu32_Position + 1 < count) return mp_List->GetItem(++mu32_Position);
  if (!mp_List->mu32_Loop) return nullptr;
  mu32_Position = 0;
  return mp_List->GetItem(0);
}

ShuffledTrackPlayListCursor::~ShuffledTrackPlayListCursor() {
  if (mpu32_Order) mem::GetAllocator()->Free(mpu32_Order);
}

void ShuffledTrackPlayListCursor::Shuffle() {
  mu32_Position = 0;
  const uint32_t count = mp_List->GetCount();
  if (count == 0) return;
  if (count > mu32_OrderCount || !mpu32_Order) {
    auto* order = static_cast<uint32_t*>(mem::GetAllocator()->Alloc(sizeof(uint32_t) * count));
    // On failure the previous order and its count stay in place, and they still match each other.
    if (!order) return;
    if (mpu32_Order) mem::GetAllocator()->Free(mpu32_Order);
    mpu32_Order = order;
  }
  mu32_OrderCount = count;
  for (uint32_t i = 0; i < count; ++i) mpu32_Order[i] = i;
  uint32_t start = 0;
  const int32_t first = static_cast<const ShuffledTrackPlayList*>(mp_List)->mi32_FirstIndex;
  // Puts the chosen index in front by a swap, which keeps the order a permutation: with four items
  // and first index 2, 0 1 2 3 becomes 2 1 0 3 and shuffling starts at place 1. An index out of
  // range leaves the start to chance.
  if (first >= 0 && static_cast<uint32_t>(first) < count) {
    mpu32_Order[0] = static_cast<uint32_t>(first);
    mpu32_Order[first] = 0;
    start = 1;
  }
  mth::RandomSeedInterface* random = mth::g_pRandomSeed.Get();
  // A Fisher-Yates pass: place i swaps with a place drawn from i upwards, and a draw at or past
  // count is ignored. Without the random service the order stays as set up above.
  for (uint32_t i = start; random && i + 1 < count; ++i) {
    const uint32_t j = random->RandomInt(i, count);
    if (j >= count) continue;
    const uint32_t swapped = mpu32_Order[i];
    mpu32_Order[i] = mpu32_Order[j];
    mpu32_Order[j] = swapped;
  }
}

TrackPlayListItem* ShuffledTrackPlayListCursor::First() {
  return mu32_OrderCount ? mp_List->GetItem(mpu32_Order[mu32_Position]) : nullptr;
}

// At the end of a looping list Shuffle draws a new order and rewinds, so a fixed first index leads
// the next round too. Without one, the item just played may come up again at once.
TrackPlayListItem* ShuffledTrackPlayListCursor::Next() {
  if (mu32_OrderCount == 0) return nullptr;
  if (mu32_Position + 1 < mu32_OrderCount)
    ++mu32_Position;
  else if (mp_List->mu32_Loop)
    Shuffle();
  else
    return nullptr;
  return mp_List->GetItem(mpu32_Order[mu32_Position]);
}
