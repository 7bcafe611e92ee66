/*
 * Takes a URL load from the host's events to its delivery as a movie, as variables in a clip, or
 * as text for a script object. Create registers a transfer in its manager's list. The host events
 * then run Started, DataArrived and Completed or Failed, and a start that was never reported is
 * made up by the next event. Finishing only marks a transfer, so it stays listed until the manager
 * unlinks and destroys it. Script handlers run inside these events and may end the transfer, which
 * is why finished_ is tested again after them. Sequence numbers decide which of two loads into one
 * place wins.
 */
#include "plyx/core/loading/transfer.h"

#include <cassert>
#include <climits>
#include <cstring>
#include <new>

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/moviesignature.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/security.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

using PlyxMem::OwnedText;

// --- records ----------------------------------------------------------------------------

LoaderRecord* LoaderRecord::Create(PlayerCore* player, ScriptObject* loader, const char* target, int32_t level) {
  void* block = MemContext::Alloc(player->Context(), sizeof(LoaderRecord));
  if (!block) return nullptr;
  auto* record = new (block) LoaderRecord();
  // A null target is legal and stays null, so the test below can tell it from a copy that failed
  // for lack of memory.
  record->target = target ? PlyxStr::Duplicate(player->Context(), target) : nullptr;
  if (target && !record->target) {
    // The loader is not stored yet, so Destroy does not release a reference that was never added.
    Destroy(record);
    return nullptr;
  }
  record->level = level;
  record->loader = loader;
  if (loader) loader->AddRef();
  return record;
}

// Accepts null, which lets the request and transfer destructors pass their loader without a test.
// The block came from placement new, so the destructor is run by hand before the memory goes back.
void LoaderRecord::Destroy(LoaderRecord* record) {
  if (!record) return;
  if (record->target) PlyxMem::FreeEntry(record->target);
  if (record->loader) record->loader->Release();
  record->~LoaderRecord();
  PlyxMem::FreeEntry(record);
}

LoadRequest* LoadRequest::Create(PlayerCore* player) {
  void* block = MemContext::Alloc(player->Context(), sizeof(LoadRequest));
  if (!block) return nullptr;
  // The input that led to the request goes with it to the host; requests
  // built for the host alone keep these words when queued.
  auto* r = new (block) LoadRequest();
  r->inputKind = player->CurrentInputKind();
  r->inputCount = player->UserInputCount();
  return r;
}

// The request owns its four texts, one count on the context and its loader record, and all of them
// end here. A loader that is to outlive the request must be taken out of it first.
void LoadRequest::Destroy(LoadRequest* request) {
  if (!request) return;
  for (char* text : {request->url, request->window, request->postData, request->headers})
    if (text) PlyxMem::FreeEntry(text);
  if (request->context) request->context->Release();
  request->caller.Clear();
  request->target.Clear();
  LoaderRecord::Destroy(request->loader);
  request->~LoadRequest();
  PlyxMem::FreeEntry(request);
}

// --- transfer manager -------------------------------------------------------------------

TransferManager::~TransferManager() {
  while (head_) {
    Transfer* t = head_;
    // Unregister moves head_ on, which is what ends the loop. Destroy does not touch the list, so
    // the order matters: destroying first would leave head_ pointing at freed memory.
    Unregister(t);
    Transfer::Destroy(t);
  }
}

// Marks the manager as being walked for the lifetime of the object. It detects overlap but does
// not wait or exclude. The mark is not reentrant: a second Walk on the same thread trips the
// assertion too, so a method holding one must not call another that takes one.
class TransferManager::Walk {
 public:
  explicit Walk(TransferManager* manager) : manager_(manager) {
    const bool busy = manager_->walking_.exchange(true, std::memory_order_acquire);
    assert(!busy && "a transfer manager is walked by two threads at once");
    (void)busy;
  }
  ~Walk() { manager_->walking_.store(false, std::memory_order_release); }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  TransferManager* manager_;
};

// Puts the transfer at the head, so the list runs from newest to oldest. The counter is raised
// before use, so the first serial is 1 and an unregistered transfer keeps 0.
void TransferManager::Register(Transfer* transfer) {
  const Walk walk(this);
  transfer->manager_ = this;
  transfer->serial_ = ++serialCounter_;
  transfer->next_ = head_;
  head_ = transfer;
  ++count_;
}

// Walks the links rather than the nodes, so removing the head needs no special case. A transfer
// that is not listed leaves the list and the count unchanged.
void TransferManager::Unregister(Transfer* transfer) {
  for (Transfer** link = &head_; *link; link = &(*link)->next_) {
    if (*link == transfer) {
      *link = transfer->next_;
      transfer->next_ = nullptr;
      --count_;
      return;
    }
  }
}

uint32_t TransferManager::CountActive() {
  const Walk walk(this);
  uint32_t n = 0;
  for (Transfer* t = head_; t; t = t->next_)
    if (!t->finished_) ++n;
  return n;
}

// Serials identify one transfer, so the walk stops at the first match, and a match that has
// finished gives null instead of searching on.
Transfer* TransferManager::FindUnfinished(uint32_t serial) {
  const Walk walk(this);
  for (Transfer* t = head_; t; t = t->next_)
    if (t->serial_ == serial) return t->finished_ ? nullptr : t;
  return nullptr;
}

Transfer* TransferManager::FindFinished(uint32_t serial) {
  const Walk walk(this);
  for (Transfer* t = head_; t; t = t->next_)
    if (t->serial_ == serial) return t->finished_ ? t : nullptr;
  return nullptr;
}

// Compares addresses only and never reads through the argument.
bool TransferManager::IsRegistered(const Transfer* transfer) {
  const Walk walk(this);
  for (Transfer* t = head_; t; t = t->next_)
    if (t == transfer) return true;
  return false;
}

// The null test matters: transfers without a target hold a null target_, so a null sprite would
// match and end them. ForgetSprite finishes a transfer but leaves it linked, so stepping through
// next_ stays valid.
void TransferManager::CancelSprite(const SpriteInstance* sprite) {
  if (!sprite) return;
  for (Transfer* t = head_; t; t = t->next_)
    if (t->target_ == sprite) t->ForgetSprite(sprite);
}

// Removes the player's transfers without raising script events. After a removal the link already
// points at the following transfer, so it advances only past those that are kept.
void TransferManager::CancelPlayer(PlayerCore* player) {
  Transfer** link = &head_;
  while (*link) {
    Transfer* t = *link;
    if (t->player_ != player) {
      link = &t->next_;
      continue;
    }
    *link = t->next_;
    --count_;
    // A finished transfer was closed with the host when it finished, so only the unfinished ones
    // are closed here.
    if (!t->finished_) PlyxPort::CloseTransfer(player->GetHostContext(), t->serial_);
    t->finished_ = true;
    Transfer::Destroy(t);
  }
}

// Completed, Failed and ForgetSprite only set the finished mark, because their callers are still
// using the transfer. The memory is given back here, for every player that shares the manager.
void TransferManager::DeleteFinished() {
  Transfer** link = &head_;
  while (*link) {
    Transfer* t = *link;
    if (!t->finished_) {
      link = &t->next_;
      continue;
    }
    *link = t->next_;
    --count_;
    Transfer::Destroy(t);
  }
}

// Judges by sequence, not by list position or progress, so a newer load that has finished but is
// still listed counts too. With this transfer at sequence 5 and both aimed at level 1, another at
// 7 gives true and one at 4 is passed over. Loads of variables or into objects replace no movie
// and are skipped.
bool TransferManager::NewerLoadIssued(const Transfer* transfer) {
  const uint32_t dataLoads = LoadRequest::kIntoObject | LoadRequest::kVariables;
  const ScriptValue& mine = transfer->targetValue_.Inner();
  for (Transfer* t = head_; t; t = t->next_) {
    if (t == transfer || t->player_ != transfer->player_ || t->sequence_ <= transfer->sequence_ ||
        (t->flags_ & dataLoads))
      continue;
    const ScriptValue& other = t->targetValue_.Inner();
    // Only like kinds are compared: numbers after conversion to integers, paths without regard to
    // case. A level number and a path never match, even if they lead to the same clip.
    if (mine.IsNumber() && other.IsNumber()) {
      if (t->player_->ToInt32(mine) == t->player_->ToInt32(other)) return true;
    } else if (mine.GetType() == ScriptValue::kString && other.GetType() == ScriptValue::kString) {
      if (PlyxStr::EqualsNoCase(mine.GetChars(), other.GetChars())) return true;
    }
  }
  return false;
}

void TransferManager::FailNonLevel0Transfers() {
  for (Transfer* t = head_; t; t = t->next_)
    if (!t->finished_ && !t->TargetIsLevel0()) t->Failed();
}

// --- transfer ---------------------------------------------------------------------------

Transfer* Transfer::Create(PlayerCore* player, TransferManager* manager, const LoadRequest& request,
                           const char* resolvedUrl, uint32_t sequence) {
  void* block = MemContext::Alloc(player->Context(), sizeof(Transfer));
  if (!block) return nullptr;
  auto* t = new (block) Transfer();
  t->player_ = player;
  // A missing URL becomes an empty text, so a null url_ can only mean that memory ran out.
  t->url_ = PlyxStr::Duplicate(player->Context(), resolvedUrl ? resolvedUrl : "");
  if (!t->url_) {
    // This exit comes before the pin, the context count and the registration, so there is none of
    // them to undo.
    Destroy(t);
    return nullptr;
  }
  t->flags_ = request.flags;
  t->sequence_ = sequence;
  t->targetValue_.Assign(player->Context(), request.target);
  // The collector does not see into transfers: the target object stays
  // pinned while the transfer may still call it.
  if (ScriptObject* target = t->targetValue_.GetObject()) target->Pin();
  t->context_ = request.context;
  if (t->context_) t->context_->AddRef();
  // Registering comes last, so only fully built transfers are listed. From here on the transfer
  // must be unlinked before it is destroyed.
  manager->Register(t);
  return t;
}

// The transfer must already be out of the manager's list. The target object is unpinned before its
// value is cleared, since afterwards it could no longer be reached. movie_ is not freed here, as
// it was handed to the target root.
void Transfer::Destroy(Transfer* transfer) {
  if (!transfer) return;
  transfer->ReleaseData();
  if (transfer->url_) PlyxMem::FreeEntry(transfer->url_);
  if (transfer->context_) transfer->context_->Release();
  if (ScriptObject* target = transfer->targetValue_.GetObject()) target->Unpin();
  transfer->targetValue_.Clear();
  LoaderRecord::Destroy(transfer->loader_);
  transfer->~Transfer();
  PlyxMem::FreeEntry(transfer);
}

// Drops only the gathering buffer and may be called repeatedly. received_ is kept, so byte counts
// can still be reported after the data is gone.
void Transfer::ReleaseData() {
  if (buffer_) PlyxMem::FreeEntry(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
}

// Once a target exists, the root itself answers. Before that a numeric target value answers by its
// number, and a path or an object without a target is not level 0.
bool Transfer::TargetIsLevel0() const {
  if (!targetValue_.Inner().IsNumber() || target_) return target_ && target_->IsRoot() && target_->Level() == 0;
  return player_->ToInt32(targetValue_) == 0;
}

// The target_ link is cut even on a finished transfer. targetGone_ keeps CreateTarget from
// building a replacement, and Finish ends the transfer without any script event.
void Transfer::ForgetSprite(const SpriteInstance* sprite) {
  if (target_ != sprite) return;
  target_ = nullptr;
  movie_ = nullptr;
  targetGone_ = true;
  if (!finished_) {
    PlyxPort::CloseTransfer(player_->GetHostContext(), serial_);
    Finish();
  }
}

void Transfer::Cancel() {
  if (!finished_) Failed();
}

void Transfer::Finish() {
  finished_ = true;
  ReleaseData();
}

// Roots of level 0 and up are refused, but a root with a negative level passes. PlaceRootForClip
// makes its roots at level -1, so a clip that already shows a loaded movie can be loaded into
// again.
bool CanHoldLoadedRoot(SpriteInstance* clip) {
  DisplayNode* node = clip ? clip->Node() : nullptr;
  return node && node->parent && node->parent->sprite && !(clip->IsRoot() && clip->Level() >= 0);
}

SpriteInstance* PlaceRootForClip(PlayerCore* player, SpriteInstance* clip, uint32_t sequence) {
  if (!CanHoldLoadedRoot(clip)) return nullptr;
  DisplayNode* node = clip->Node();
  SpriteInstance* parent = node->parent->sprite;
  // A new root shows the movie in the clip's place: its depth, matrix,
  // colour, ratio, blend mode, name, clip depth and clip actions.
  SpriteInstance* root = SpriteInstance::Create(player, -1);
  if (!root) return nullptr;
  PlaceRecord record;
  CharacterDef* def = parent->StandInRecord(clip, kLoadedClipId, kCharLoadedClip, &record);
  if (!def) {
    SpriteInstance::Destroy(root);
    return nullptr;
  }
  record.flags |= PlaceRecord::kHasClipDepth;
  record.clipDepth = node->clipDepth;
  record.scriptControlled = (node->flags & DisplayNode::kScriptControlled) != 0;
  record.loadedRoot = root;
  // Set before the placement, so an older load that later finds this root by path sees the newer
  // sequence and gives way.
  root->SetLastLoadSequence(sequence);
  ++def->useCount;  // held across a placement that may fail
  const bool placed = parent->PlaceReplacing(record) != nullptr;
  // If nothing else holds the definition, the count falls back to zero and the definition is freed
  // here, as after a failed placement.
  if (--def->useCount <= 0) PlyxMem::FreeEntry(def);
  if (!placed) {
    // A failed placement leaves the root with this function, which has to destroy it.
    SpriteInstance::Destroy(root);
    return nullptr;
  }
  return root;
}

bool Transfer::CreateTarget() {
  // Makes repeated calls harmless: an existing target is kept, and a lost one is not made again.
  if (target_ || targetGone_) return target_ != nullptr;
  // Loads into script objects and variables keep their bytes here.
  if (flags_ & (LoadRequest::kIntoObject | LoadRequest::kVariables)) return true;
  if (manager_->NewerLoadIssued(this)) {
    targetGone_ = true;
    return false;
  }
  const ScriptValue& v = targetValue_.Inner();
  if (flags_ & LoadRequest::kLibrary) {
    // A hidden root under its own number, never shown.
    const int32_t number = player_->ToInt32(v);
    // A library root already registered under the number is reused, so loading into it again adds
    // no second root.
    SpriteInstance* library = player_->FindRootByNumber(number);
    if (!library) {
      library = SpriteInstance::Create(player_, number);
      if (!library) return false;
      library->SetLibrary(true);
      player_->AddLevelRoot(library);
    }
    target_ = library;
    return library->SetUrl(url_);
  }
  if (v.IsNumber()) {
    const int32_t level = player_->ToInt32(v);
    SpriteInstance* root = player_->FindLevelRoot(level);
    // A root last loaded by sequence 9 turns away a transfer with sequence 7. This catches newer
    // loads whose transfers have left the manager's list, which NewerLoadIssued cannot see.
    if (root && root->LastLoadSequence() > sequence_) {
      // A newer load into the level was issued meanwhile.
      targetGone_ = true;
      return false;
    }
    if (root) {
      if (level == 0) {
        FocusDispatch::ResetPointers(player_);
        if (player_->Started() || player_->Restarting()) player_->BeginLevel0Replacement();
      }
      // An existing level root is emptied and reused, so the player's list of level roots keeps
      // its entry and only a missing level is added.
      root->Detach();
    } else {
      root = SpriteInstance::Create(player_, level);
      if (!root) return false;
      player_->AddLevelRoot(root);
    }
    target_ = root;
    root->SetLastLoadSequence(sequence_);
    return root->SetUrl(url_);
  }
  // A clip path: a newer load issued into the same clip drops this one.
  const char* path = v.GetType() == ScriptValue::kString ? v.GetChars() : nullptr;
  // The path is resolved from level 0 when the load starts, not when it was queued, so it finds
  // whatever clip has that path now. No such clip means the load is dropped.
  SpriteInstance* clip = path ? FindChildByPath(player_, player_->FindLevelRoot(0), path) : nullptr;
  if (!clip || clip->LastLoadSequence() > sequence_ || !CanHoldLoadedRoot(clip)) {
    targetGone_ = true;
    return false;
  }
  SpriteInstance* root = PlaceRootForClip(player_, clip, sequence_);
  if (!root) return false;
  target_ = root;
  return root->SetUrl(url_);
}

void Transfer::Started() {
  if (finished_) return;
  if (!CreateTarget() && !(flags_ & (LoadRequest::kIntoObject | LoadRequest::kVariables))) {
    Failed();
    return;
  }
  // The mark on the record, not on the transfer, keeps the start from being announced twice.
  if (loader_ && !loader_->started) {
    // The movie's root owes the loader "onLoadInit" once it runs a frame.
    if (target_ && !(flags_ & (LoadRequest::kIntoObject | LoadRequest::kVariables)))
      target_->SetLoadInitLoader(LoaderRecord::Create(player_, loader_->loader, loader_->target, loader_->level));
    ScriptValue args[2];
    LoaderTarget(&args[0]);
    RaiseLoaderEvent("onLoadStart", args, 1);
    loader_->started = true;
    // An unknown size is held as -1 and reported to scripts as 0.
    args[1].SetNumber(player_->Context(), expected_ > 0 ? expected_ : 0);
    ScriptValue progress[3];
    progress[0].Assign(player_->Context(), args[0]);
    progress[1].SetNumber(player_->Context(), 0);
    progress[2].Assign(player_->Context(), args[1]);
    RaiseLoaderEvent("onLoadProgress", progress, 3);
    for (ScriptValue& a : args) a.Clear();
    for (ScriptValue& a : progress) a.Clear();
  }
  // Failed reads this to choose its error text. A load that fails while its target is being
  // created leaves it false and is reported as "URLNotFound".
  startReported_ = true;
}

// Doubling suits text that grows in many blocks; otherwise 513 spare bytes are added. A need of
// 20000 gives 40000 or 20513. The sum is done in 64 bits and capped at INT_MAX, which still covers
// the need. On failure the old buffer stays intact.
bool Transfer::Grow(int32_t needed, bool doubling) {
  if (needed <= capacity_) return true;
  int64_t size = doubling ? static_cast<int64_t>(needed) * 2 : static_cast<int64_t>(needed) + 513;
  if (size > INT_MAX) size = INT_MAX;
  auto* grown = static_cast<uint8_t*>(MemContext::Alloc(player_->Context(), static_cast<size_t>(size)));
  if (!grown) return false;
  if (buffer_) {
    std::memcpy(grown, buffer_, static_cast<size_t>(received_));
    PlyxMem::FreeEntry(buffer_);
  }
  buffer_ = grown;
  capacity_ = static_cast<int32_t>(size);
  return true;
}

bool Transfer::ReceiveData(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return true;
  // The sum is checked in 64 bits before it is stored in 32, so received_ cannot overflow.
  if (static_cast<int64_t>(received_) + count > INT_MAX - 1) return false;
  const int32_t needed = received_ + count;
  if (format_ == kFormatUnknown) {
    // Variables into a clip or level are plain data unless they look like
    // a movie or XML; a script object takes the bytes as they come.
    format_ = (flags_ & LoadRequest::kIntoObject) ? kFormatBody : kFormatPlain;
  }
  // Small plain data gets one larger first buffer. A first block of 5000 bytes allocates 16384 +
  // 513 = 16897, and the call below then finds room. Reaching 17000 bytes later doubles to 34000.
  if (format_ == kFormatPlain && capacity_ == 0 && needed <= kPlainFirstSize) {
    if (!Grow(kPlainFirstSize, false)) return false;
  }
  if (!Grow(needed, format_ == kFormatPlain) || !bytes) return false;
  std::memcpy(buffer_ + received_, bytes, static_cast<size_t>(count));
  received_ = needed;
  if (flags_ & LoadRequest::kIntoObject) PublishBytes(false, received_);
  return true;
}

// The value is 1,073,741. A size at this limit times 20 and then times 100 is 2,147,482,000, which
// still fits in a signed 32-bit integer.
constexpr int64_t kMaxImagePixels = 0x7FFFFFFF / 20 / 100;

// A movie loaded into an image clip of a text field: once its header is
// read the field learns the image's natural size.
static void ReportImageArrival(SpriteInstance* root) {
  DisplayNode* node = root->Node();
  DisplayNode* field = node ? node->parent : nullptr;
  // Only a root placed directly under a text field that holds images has anyone to tell.
  if (!field || !field->editText || field->editText->ImageCount() == 0) return;
  // A header's rectangle may span more than 32 bits of twips: sizes are
  // kept within what a clip's twips can hold.
  const FixedRect& frame = root->FrameSize();
  // Twenty twips make a pixel, so 0 to 11000 gives 550. The difference is taken in 64 bits because
  // the edges may lie further apart than 32 bits can express, and a reversed rectangle gives 0.
  auto pixels = [](int32_t from, int32_t to) {
    const int64_t n = (static_cast<int64_t>(to) - from) / 20;
    return static_cast<int32_t>(n < 0 ? 0 : (n > kMaxImagePixels ? kMaxImagePixels : n));
  };
  field->editText->ImageLoaded(node, pixels(frame.xmin, frame.xmax), pixels(frame.ymin, frame.ymax));
}

// Works in two phases, told apart by movie_. While it is null, bytes gather in buffer_ until the
// 8-byte header can be judged; after that they go straight into a block of the declared size.
// False makes DataArrived fail the transfer.
bool Transfer::ReceiveMovie(const uint8_t* bytes, int32_t count) {
  if (!target_) return false;
  // Remembered so that the image size is reported only by the call in which the header becomes
  // whole.
  const bool headerWasRead = target_->HeaderParsed();
  if (!movie_) {
    // The 8-byte file header is gathered first.
    const int32_t want = 8 - received_;
    // Only what the header lacks is taken. If 5 bytes came before and 10 come now, 3 complete the
    // header and the other 7 go on to the movie block below.
    const int32_t take = count < want ? count : want;
    if (!Grow(8, false)) return false;
    if (take > 0 && bytes) std::memcpy(buffer_ + received_, bytes, static_cast<size_t>(take));
    received_ += take;
    bytes += take;
    count -= take;
    if (received_ < 8) return true;
    if (IsCompressedMovie(buffer_, 8)) {
      // No decompression in the player. Only a refused first movie ends
      // the player; another level's load just fails.
      target_->SetErrorState(-1);
      if (TargetIsLevel0())
        player_->ReportError(1);
      else
        PlyxPort::ReportError(player_->GetHostContext(), player_, 1);
      return false;
    }
    const uint32_t declared = DeclaredMovieLength(buffer_);
    if (!(IsPlainMovie(buffer_, 8) || (buffer_[0] == 'U' && buffer_[1] == 'E' && buffer_[2] == 'F')) || declared < 8 ||
        declared > static_cast<uint32_t>(INT_MAX - 2)) {
      // A declared length near 2^32 would overflow the buffer's size.
      target_->SetErrorState(-1);
      return false;
    }
    // The largest accepted length is INT_MAX - 2, so adding 2 cannot overflow.
    movieCapacity_ = static_cast<int32_t>(declared) + 2;
    movie_ = static_cast<uint8_t*>(MemContext::Alloc(player_->Context(), static_cast<size_t>(movieCapacity_)));
    if (!movie_) {
      target_->SetErrorState(-2);
      player_->ReportError(1);
      return false;
    }
    // The root is given the whole block before the rest has arrived, so the part still to come has
    // to read as zeros.
    std::memset(movie_, 0, static_cast<size_t>(movieCapacity_));
    std::memcpy(movie_, buffer_, 8);
    // The header now lives in movie_, and received_ counts from the start of that block from here
    // on.
    ReleaseData();
    received_ = 8;
    format_ = kFormatBody;
    target_->AttachStream(movie_, 8, static_cast<int32_t>(declared));
  }
  // Bytes beyond the declared length are not part of the movie: the
  // buffer stays where the dictionary points.
  const int32_t room = target_->DeclaredLength() - received_;
  // With 100 bytes declared and 90 present, a block of 25 adds 10 and the other 15 are ignored.
  // Once the movie is full, nothing more is copied.
  const int32_t take = count < room ? count : (room > 0 ? room : 0);
  if (take > 0 && bytes) {
    std::memcpy(movie_ + received_, bytes, static_cast<size_t>(take));
    received_ += take;
    target_->StreamGrew(received_);
  }
  if (!headerWasRead && target_->HeaderParsed() && target_->Level() < 0) ReportImageArrival(target_);
  // Starts a root that has no current frame yet as soon as its header is read and a frame is
  // loaded, so it can show before the rest arrives. Level 0 is left out here.
  if (target_->CurrentFrame() < 0 && target_->FramesLoaded() != 0 && target_->HeaderParsed() && target_->Level() != 0)
    target_->GotoFrame(0, false);
  return true;
}

void Transfer::DataArrived(const uint8_t* bytes, int32_t count) {
  if (finished_) return;
  if (!startReported_) Started();
  // Started may have failed the transfer, or one of its script handlers may have ended it.
  if (finished_) return;
  const bool movie = !(flags_ & (LoadRequest::kIntoObject | LoadRequest::kVariables));
  const bool ok = movie ? ReceiveMovie(bytes, count) : ReceiveData(bytes, count);
  if (!ok) {
    Failed();
    return;
  }
  Progress();
}

void Transfer::Progress() {
  if (!loader_) return;
  ScriptValue args[3];
  LoaderTarget(&args[0]);
  // A script object's body has the same format but no target_, so both tests are needed. Until a
  // movie's header is whole, the counts come from received_ and expected_.
  const bool movie = format_ == kFormatBody && target_;
  const int32_t loaded = movie ? target_->LengthPresent() : received_;
  const int32_t total = movie ? target_->DeclaredLength() : expected_;
  args[1].SetNumber(player_->Context(), loaded < 0 ? 0 : loaded);
  args[2].SetNumber(player_->Context(), total < 0 ? 0 : total);
  RaiseLoaderEvent("onLoadProgress", args, 3);
  for (ScriptValue& a : args) a.Clear();
}

void Transfer::Completed() {
  if (finished_) return;
  if (!startReported_) Started();
  if (finished_) return;
  if (target_ && !target_->HeaderParsed()) {
    // The header never became whole.
    target_->SetErrorState(-1);
  }
  // Without an announced size, the total is taken to be what arrived, and an object learns its
  // "_bytesTotal" only now.
  if (expected_ < 1) {
    expected_ = target_ ? target_->LengthPresent() : received_;
    if (flags_ & LoadRequest::kIntoObject) PublishBytes(true, expected_);
  }
  if (target_) target_->SetLoadComplete(true);
  if (target_ && targetValue_.Inner().GetType() == ScriptValue::kString)
    target_->Object()->SetMemberString("_movieClipLoaded", "true", true);
  // Set before any handler runs, so a host event or a Cancel caused by a handler returns at once
  // instead of finishing the transfer twice.
  finished_ = true;
  completeReported_ = true;
  PlyxPort::CloseTransfer(player_->GetHostContext(), serial_);
  if (TargetIsLevel0()) player_->SetLevel0LoadState(2);
  RaiseHttpStatus();
  // Delivery comes before "onLoadComplete", so listeners find the data already in place. It also
  // reads buffer_, so the bytes are released only at the end.
  Deliver(true);
  if (loader_) {
    ScriptValue args[2];
    LoaderTarget(&args[0]);
    // Passing through an unsigned type keeps the number from being negative: a stored -1 would be
    // reported as 4294967295.
    args[1].SetNumber(player_->Context(), static_cast<double>(static_cast<uint32_t>(httpStatus_)));
    RaiseLoaderEvent("onLoadComplete", args, 2);
    loader_->completed = true;
    for (ScriptValue& a : args) a.Clear();
  }
  ReleaseData();
}

// Mirrors Completed: the finished mark and the close come first, then the status, the delivery and
// the loader's error. An object target is still called, with undefined in place of text.
void Transfer::Failed() {
  if (finished_) return;
  finished_ = true;
  PlyxPort::CloseTransfer(player_->GetHostContext(), serial_);
  if (TargetIsLevel0()) player_->SetLevel0LoadState(3);
  RaiseHttpStatus();
  Deliver(false);
  if (loader_ && !completeReported_) {
    ScriptValue args[3];
    LoaderTarget(&args[0]);
    // The text tells a load that had begun from one that never did.
    args[1].SetChars(player_->Context(), startReported_ ? "LoadNeverCompleted" : "URLNotFound");
    args[2].SetNumber(player_->Context(), static_cast<double>(static_cast<uint32_t>(httpStatus_)));
    RaiseLoaderEvent("onLoadError", args, 3);
    for (ScriptValue& a : args) a.Clear();
  }
  ReleaseData();
}

// Chooses the receiver by flags first, then by target. A movie load that failed before it got a
// target reaches none of the branches. With a target, the clip's data event is raised on failure
// too, but the load event only on success.
void Transfer::Deliver(bool success) {
  if (flags_ & LoadRequest::kIntoObject) {
    DeliverToObject(success);
  } else if (flags_ & LoadRequest::kVariables) {
    DeliverVariables(success);
  } else if (target_ && target_->IsLibrary()) {
    // A library is never shown: it reads its frames at once.
    if (success) target_->ReadAllFrames();
  } else if (target_) {
    player_->GetStage().RaiseClipEvent(target_, SpriteInstance::kEventData);
    // The loader that brought the movie hears whether it arrived whole.
    if (loader_ && loader_->loader && !player_->IsDead()) {
      ScriptValue arg;
      arg.SetBoolean(success);
      CallObjectMethod(player_, loader_->loader, "onLoad", &arg, 1);
      arg.Clear();
    }
    if (success && !(target_->Flags() & SpriteInstance::kLoadRaised)) {
      player_->GetStage().RaiseClipEvent(target_, SpriteInstance::kEventLoad);
      // Remembers that the load event was raised, so it is not raised a second time for the same
      // root.
      target_->SetFlags(SpriteInstance::kLoadRaised, true);
    }
  }
}

void CallOnData(PlayerCore* player, ScriptObject* object, const char* text) {
  ScriptValue arg;
  if (text) arg.SetChars(player->Context(), text);
  CallObjectMethod(player, object, "onData", &arg, 1);
  arg.Clear();
}

void CallObjectMethod(PlayerCore* player, ScriptObject* object, const char* name, ScriptValue* args, int32_t count) {
  ScriptValue method, result;
  // An object without such a method, or with a member that is no object, is skipped silently.
  if (player->GetMemberByName(object, name, &method) && method.GetObject()) {
    // Only an outermost call sets the script start time; a nested one keeps the time of the script
    // that led to it.
    if (player->ScriptDepth() == 0) player->StampScriptStart();
    player->CallFunction(method, object, args, count, &result);
    if (player->Interp() && player->Interp()->HasPending()) player->ExecuteActions(true);
  }
  method.Clear();
  result.Clear();
}

void Transfer::DeliverToObject(bool success) {
  ScriptObject* object = targetValue_.GetObject();
  if (!object) return;
  // The text is a separate allocation, so the raw bytes can be released before the handler runs.
  // If it cannot be made, the handler gets undefined, as after a failure.
  char* text = success ? LoadedText(player_, buffer_, received_, UsesCodePage(player_), false) : nullptr;
  ReleaseData();
  CallOnData(player_, object, text);
  if (text) PlyxMem::FreeEntry(text);
}

// A status of 0 means none was reported. Loader listeners receive the target and the status, an
// object without a loader receives the status alone, and other loads raise nothing.
void Transfer::RaiseHttpStatus() {
  if (httpStatus_ == 0) return;
  ScriptValue args[2];
  const double status = static_cast<double>(static_cast<uint32_t>(httpStatus_));
  if (loader_) {
    LoaderTarget(&args[0]);
    args[1].SetNumber(player_->Context(), status);
    RaiseLoaderEvent("onHttpStatus", args, 2);
  } else if (ScriptObject* object = (flags_ & LoadRequest::kIntoObject) ? targetValue_.GetObject() : nullptr) {
    args[0].SetNumber(player_->Context(), status);
    CallObjectMethod(player_, object, "onHttpStatus", args, 1);
  }
  for (ScriptValue& a : args) a.Clear();
}

void Transfer::DeliverVariables(bool success) {
  if (!success) return;
  const ScriptValue& v = targetValue_.Inner();
  SpriteInstance* clip = nullptr;
  if (v.IsNumber()) {
    // The clip is looked up at delivery, so a level or path that no longer exists just drops the
    // variables.
    clip = player_->FindLevelRoot(player_->ToInt32(v));
  } else if (v.GetType() == ScriptValue::kString) {
    clip = FindChildByPath(player_, player_->FindLevelRoot(0), v.GetChars());
    if (!clip) {
      // A path that finds no clip may still be a level name, so that reading is tried second.
      const int32_t level = LevelNumberOf(v.GetChars(), false);
      if (level >= 0) clip = player_->FindLevelRoot(level);
    }
  }
  if (!clip) return;
  const bool codePage = UsesCodePage(player_);
  char* text = LoadedText(player_, buffer_, received_, codePage, true);
  if (!text) return;
  // The escapes were decoded with the text; the text's own code-page
  // switch still applies.
  DecodeUrlVariables(player_, clip->Object(), text, false, false, false);
  PlyxMem::FreeEntry(text);
  // Raised after the variables are set, so the clip's handler can read them.
  player_->GetStage().RaiseClipEvent(clip, SpriteInstance::kEventData);
}

// The clip is looked up again for every event, since PlaceRootForClip may have put a new root in
// its place. The level is tried first, then the path, then the transfer's own target. If none is
// found, listeners get the path as text.
bool Transfer::LoaderTarget(ScriptValue* out) {
  if (!loader_) return false;
  SpriteInstance* clip = nullptr;
  if (loader_->level >= 0)
    clip = player_->FindLevelRoot(loader_->level);
  else if (loader_->target)
    clip = FindChildByPath(player_, player_->FindLevelRoot(0), loader_->target);
  if (!clip && target_) clip = target_;
  if (clip)
    out->SetObject(clip->Object());
  else
    out->SetChars(player_->Context(), loader_->target ? loader_->target : "");
  return clip != nullptr;
}

void Transfer::RaiseLoaderEvent(const char* name, const ScriptValue* args, uint32_t count) {
  // A dead player runs no more handlers. The arguments stay with the caller, which clears them in
  // either case.
  if (!loader_ || !loader_->loader || player_->IsDead()) return;
  if (player_->ScriptDepth() == 0) player_->StampScriptStart();
  BroadcastToListeners(player_, loader_->loader, name, args, count);
}

// Keeps the object's byte counts in members that scripts can read but that do not show up when its
// members are enumerated. A negative count is stored as 0.
void Transfer::PublishBytes(bool total, int32_t n) {
  ScriptObject* object = targetValue_.GetObject();
  if (!object) return;
  object->SetMemberNumber(total ? "_bytesTotal" : "_bytesLoaded", n < 0 ? 0 : n, true,
                          PropertySlot::kDontEnum | PropertySlot::kDontDelete);
}

}  // namespace plyx
