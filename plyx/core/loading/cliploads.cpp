/*
 * Puts movie bytes that are already in memory into a clip's place and keeps a linked list of loads
 * still waiting for such bytes. A load starts with Add, which stores the clip as path text, and
 * ends with Take, which unlinks the record and looks the path up again, or with Cancel. The clip
 * that Take yields can then go to LoadBytesIntoClip, which swaps in a new root before it parses
 * anything. The list owns its records and their two strings; the key is only compared, never
 * followed.
 */
#include "plyx/core/loading/cliploads.h"

#include <climits>
#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/moviesignature.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

int32_t LoadBytesIntoClip(PlayerCore* player, SpriteInstance* clip, const char* url, const uint8_t* bytes,
                          uint32_t length) {
  // The length test comes first because the signature and declared length are read from the start
  // of the bytes.
  if (!player || !bytes || length < 8 || !CanHoldLoadedRoot(clip)) return kClipLoadRefused;
  // Movies handed over in memory are the engine's own: "FWS" and "CWS"
  // movies reach the player only through its transfers. A declared length
  // near 2^32 would overflow the copy.
  if (!IsEngineMovie(bytes, length) || DeclaredMovieLength(bytes) > static_cast<uint32_t>(INT_MAX - 2))
    return kClipLoadRefused;
  SpriteInstance* root = PlaceRootForClip(player, clip, player->NextLoadSequence());
  if (!root) return kClipLoadRefused;
  // The URL first: its query part becomes variables of the new root.
  if ((url && !root->SetUrl(url)) || !root->LoadFromMemory(bytes, length, SpriteInstance::kCopy) ||
      !root->HeaderParsed() || root->ErrorState() != 0) {
    // The new root already stands in the clip's place here, so a failed parse marks that root and
    // doesn't bring the old clip back.
    root->SetErrorState(-1);
    return kClipLoadParseFailed;
  }
  root->SetLoadComplete(true);
  // Frame 0 is entered only if parsing has not already moved the root to a frame and at least one
  // frame is there.
  if (root->CurrentFrame() < 0 && root->FramesLoaded() != 0) root->GotoFrame(0, false);
  Stage& stage = player->GetStage();
  stage.RaiseClipEvent(root, SpriteInstance::kEventData);
  // The flag keeps the load event to one per root; the data event is raised before it.
  if (!(root->Flags() & SpriteInstance::kLoadRaised)) {
    stage.RaiseClipEvent(root, SpriteInstance::kEventLoad);
    root->SetFlags(SpriteInstance::kLoadRaised, true);
  }
  return kClipLoadDone;
}

// Returns the link that points at the record, either head_ or a predecessor's next, so that
// callers can unlink without a second walk.
PendingClipLoads::Record* const* PendingClipLoads::Find(const void* key) const {
  Record* const* at = &head_;
  while (*at && (*at)->key != key) at = &(*at)->next;
  return *at ? at : nullptr;
}

void PendingClipLoads::Free(Record* record) {
  if (record->path) PlyxMem::FreeEntry(record->path);
  if (record->url) PlyxMem::FreeEntry(record->url);
  PlyxMem::FreeEntry(record);
}

bool PendingClipLoads::Add(PlayerCore* player, const void* key, SpriteInstance* clip, const char* url) {
  if (!player || !clip || !key) return false;
  StringBuffer path(player->Context());
  if (!TargetPathText(&path, clip, '.') || !path.Data()) return false;
  char* pathCopy = PlyxStr::Duplicate(player->Context(), path.Data());
  char* urlCopy = url ? PlyxStr::Duplicate(player->Context(), url) : nullptr;
  Record* const* found = Find(key);
  Record* record = found ? *found : static_cast<Record*>(MemContext::Alloc(player->Context(), sizeof(Record)));
  // Everything is allocated before the list is touched, so on failure a record already pending
  // keeps its old path and url. Only a newly allocated record is freed here.
  if (!pathCopy || (url && !urlCopy) || !record) {
    if (pathCopy) PlyxMem::FreeEntry(pathCopy);
    if (urlCopy) PlyxMem::FreeEntry(urlCopy);
    if (record && !found) PlyxMem::FreeEntry(record);
    return false;
  }
  if (found) {
    if (record->path) PlyxMem::FreeEntry(record->path);
    if (record->url) PlyxMem::FreeEntry(record->url);
  } else {
    *record = Record{head_, key, nullptr, nullptr};
    head_ = record;
  }
  record->path = pathCopy;
  record->url = urlCopy;
  return true;
}

bool PendingClipLoads::Take(PlayerCore* player, const void* key, SpriteInstance** clip, char** url) {
  *clip = nullptr;
  *url = nullptr;
  Record* const* found = Find(key);
  if (!found) return false;
  Record* record = *found;
  *const_cast<Record**>(found) = record->next;
  // The path is resolved from the top: the clip may have been renamed,
  // removed or replaced since the load started.
  if (player) *clip = FindChildByPath(player, nullptr, record->path);
  *url = record->url;
  // The caller now owns the url, so it is cleared before Free, which would otherwise release it.
  record->url = nullptr;
  Free(record);
  return true;
}

bool PendingClipLoads::Cancel(const void* key) {
  Record* const* found = Find(key);
  if (!found) return false;
  Record* record = *found;
  *const_cast<Record**>(found) = record->next;
  Free(record);
  return true;
}

void PendingClipLoads::Clear() {
  while (head_) {
    Record* record = head_;
    head_ = record->next;
    Free(record);
  }
}

}  // namespace plyx
