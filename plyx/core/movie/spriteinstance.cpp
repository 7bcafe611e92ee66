/*
 * Runs one timeline, either a root with a whole movie's bytes or a light instance that reads the
 * body of a sprite definition. A root's bytes arrive at once through LoadFromMemory or in steps
 * through AttachStream and StreamGrew, and both lead to ParseHeader, which finds the first tag.
 * ProcessTag then takes one tag at a time: a root's tags go to ReadDefinition, which fills the
 * dictionary, and what it does not know goes to ReadControl, which advances the frame and queues
 * actions. Definitions and queued actions point into the movie's bytes, so they are valid only as
 * long as those are.
 */
#include "plyx/core/movie/spriteinstance.h"

#include "plyx/classes/text/textrecords.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/classes/shapes/drawinglist.h"

#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/movie/moviesignature.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

// Letters are folded to lower case because FindFont compares keys without case: keys that differ
// only in case must share a bucket.
uint32_t FontBucket(const char* key) {
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c + 32);
    h = h * 31 + c;
  }
  return h % SpriteInstance::kFontBuckets;
}

// Tags the host may hold for a pending request of its own, and those it
// never holds.
bool HeldOnlyByRequest(int32_t code) { return code == 243 || code == 245 || code == 246 || code == 254; }
bool NeverHeld(int32_t code) { return code == 244 || code == 247 || code == 248 || (code >= 250 && code <= 253); }

}  // namespace

// The object is built inside a block from the player's memory context, so it must end through
// Destroy, which runs the destructor and then frees the block. Null when memory runs out.
SpriteInstance* SpriteInstance::Create(PlayerCore* player, int32_t level) {
  void* block = MemContext::Alloc(player->Context(), sizeof(SpriteInstance));
  if (!block) return nullptr;
  return new (block) SpriteInstance(player, level);
}

// The reader starts at 0, since a sprite's body has no file header, and all frames count as loaded
// because the definition is complete. A null root makes the sprite its own root; a null definition
// leaves it without a timeline.
SpriteInstance* SpriteInstance::CreateLight(PlayerCore* player, DisplayNode* node, SpriteInstance* root,
                                            const CharacterDef* def) {
  void* block = player->Global().PlayerRecords().AllocSprite();
  if (!block) return nullptr;
  SpriteInstance* sprite = new (block) SpriteInstance(player, node ? node->depth : 0);
  sprite->root_ = root ? root : sprite;
  sprite->node_ = node;
  // The bytes belong to the movie that holds the definition.
  sprite->ownsData_ = false;
  if (!def) {
    sprite->errorState_ = kNoTimeline;
    return sprite;
  }
  sprite->reader_.data = def->data;
  sprite->reader_.upperLimit = def->dataLength;
  sprite->reader_.position = 0;
  sprite->reader_.owner = sprite;
  sprite->lengthPresent_ = sprite->declaredLength_ = def->dataLength;
  // The DefineSprite case of ReadDefinition left the frame count in this word.
  sprite->frameCount_ = static_cast<int32_t>(def->words[0]);
  sprite->framesLoaded_ = kFramesAllLoaded;
  sprite->headerParsed_ = true;
  return sprite;
}

void SpriteInstance::Destroy(SpriteInstance* sprite) {
  if (!sprite) return;
  sprite->~SpriteInstance();
  PlyxMem::FreeEntry(sprite);
}

SpriteInstance::SpriteInstance(PlayerCore* player, int32_t level)
    : player_(player), level_(level), object_(player, player->SharedNativePart(), this) {
  // A stand-by size of 1440 by 1440 pixels in twips, used until ParseHeader reads the real
  // rectangle.
  frameSize_.xmin = 0;
  frameSize_.xmax = 1440 * 20;
  frameSize_.ymin = 0;
  frameSize_.ymax = 1440 * 20;
}

SpriteInstance::~SpriteInstance() {
  PlyxPort::SpriteDestroyed(player_->GetHostContext(), this);
  SetLoadInitLoader(nullptr);
  // A root gives up its bytes, dictionary and queues through Detach. Another sprite only borrows
  // its bytes, so it drops the reader and frees just its own queues.
  if (IsRoot()) {
    player_->RemoveLevelRoot(this);
    Detach();
  } else {
    reader_.Init();
    FreeQueue(&actions_);
    FreeQueue(&initActions_);
  }
  ReleaseClipActions();
  SetHostIdentifier(nullptr);
  initObject_.Clear();
  if (drawing_) drawing_->Destroy();
  drawing_ = nullptr;
  object_.Destroy();
}

// Takes ownership of the record and destroys the one held before. The player's load-init list
// follows along: a record adds this sprite, null removes it.
void SpriteInstance::SetLoadInitLoader(LoaderRecord* record) {
  if (loadInitLoader_) LoaderRecord::Destroy(loadInitLoader_);
  loadInitLoader_ = record;
  if (record)
    player_->AddLoadInit(this);
  else
    player_->RemoveLoadInit(this);
}

// False leaves the output value untouched. The UTF-8 text is a temporary that is freed here after
// it has been handed to the value.
bool SpriteInstance::HostIdentifierText(ScriptValue* out) {
  const char16_t* text = hostIdentifier_ ? PlyxPort::HostObjectText(player_->GetHostContext(), hostIdentifier_) : nullptr;
  if (!text) return false;
  char* utf8 = PlyxStr::WideToUtf8(player_->Context(), text, false);
  if (!utf8) return false;
  out->SetChars(player_->Context(), utf8);
  PlyxMem::FreeEntry(utf8);
  return true;
}

// The old host object is released before anything can fail, so a failed conversion leaves the
// sprite without an identifier. Null or empty text clears it.
void SpriteInstance::SetHostIdentifier(const char* utf8) {
  HostContext* host = player_->GetHostContext();
  if (hostIdentifier_) PlyxPort::ReleaseSpriteHostObject(host, hostIdentifier_);
  hostIdentifier_ = nullptr;
  if (!utf8 || !*utf8) return;
  char16_t* wide = PlyxStr::Utf8ToWide(player_->Context(), utf8);
  if (!wide) return;
  hostIdentifier_ = PlyxPort::CreateHostObject(host, wide);
  PlyxMem::FreeEntry(wide);
}

// The list is made on the first call that asks for it. Callers passing false must expect null, and
// so must the others when memory runs out.
DrawingList* SpriteInstance::Drawing(bool create) {
  if (!drawing_ && create) drawing_ = DrawingList::Create(player_->Context(), this);
  return drawing_;
}

// Empties a root so that another movie can be loaded into it. The order matters: transfers stop
// first, then the display lets go of the characters, and only then are the bytes and the
// dictionary freed.
void SpriteInstance::Detach() {
  // Transfers still loading into this movie end here.
  player_->Transfers().CancelSprite(this);
  // The root's node and everything placed under it go first: they show
  // characters of the dictionary.
  if (node_ && IsRoot()) {
    Stage& stage = player_->GetStage();
    DisplayNode* node = node_;
    stage.UnlinkChild(node);
    // Node and sprite drop their pointers to each other before the node is destroyed, so neither
    // is left with a stale one.
    node->sprite = nullptr;
    node_ = nullptr;
    stage.PurgeSprite(this);
    stage.DestroyNode(node);
  }
  if (ownsData_ && reader_.data) PlyxMem::FreeEntry(const_cast<uint8_t*>(reader_.data));
  reader_.Init();
  for (CharacterDef*& head : dictionary_) {
    while (head) {
      CharacterDef* next = head->next;
      if (head->exportName) PlyxMem::FreeEntry(head->exportName);
      if (head->hostBitmap) PlyxMem::FreeEntry(head->hostBitmap);
      // The first word is a host handle only for some kinds. A button keeps flags there and a
      // sprite its frame count, so each release below also tests the kind.
      void* handle = reinterpret_cast<void*>(head->words[0]);
      if (handle && head->kind == kCharGradient) PlyxPort::ReleaseGradient(player_->GetHostContext(), handle);
      if (head->kind == kCharSound) player_->ForgetSound(head);
      // The marker in the second word tells a sound made by the host from a DefineSound record,
      // whose words stay zero.
      if (handle && head->kind == kCharSound && head->words[1] == kHostSoundFlags)
        PlyxPort::ReleaseSound(player_->GetHostContext(), handle);
      if (handle && head->kind == kCharNamedAsset) PlyxPort::ReleaseNamedAsset(player_->GetHostContext(), handle);
      DisplayDrawer::ReleaseCharacter(head);
      PlyxMem::FreeEntry(head);
      head = next;
    }
  }
  while (atlases_) {
    AtlasEntry* next = atlases_->next;
    if (atlases_->handle) PlyxPort::ReleaseAtlas(player_->GetHostContext(), atlases_->handle);
    PlyxMem::FreeEntry(atlases_);
    atlases_ = next;
  }
  while (classRefs_) {
    ClassReference* next = classRefs_->next;
    PlyxMem::FreeEntry(classRefs_);
    classRefs_ = next;
  }
  for (FontEntry*& head : fonts_) {
    while (head) {
      FontEntry* next = head->next;
      // The font definition's fontKey is this same string, not a copy, so the font entry is its
      // owner.
      PlyxMem::FreeEntry(head->key);
      PlyxMem::FreeEntry(head);
      head = next;
    }
  }
  FreeQueue(&actions_);
  FreeQueue(&initActions_);
  ReleaseImports();
  ReleaseHostFonts();
  // The loading state goes back to empty. A framesLoaded_ of -1 means no header has been read,
  // while 0 means a header without a complete frame.
  headerBytes_ = 0;
  declaredLength_ = -1;
  lengthPresent_ = 0;
  currentFrame_ = -1;
  label_ = nullptr;
  framesLoaded_ = -1;
  errorState_ = 0;
  exporterMode_ = 0;
  ownsData_ = true;
  headerParsed_ = signatureSeen_ = plausibilityTested_ = endReached_ = false;
}

// A true result means the bytes were accepted, not that the header is good: a partial buffer can
// pass here and get errorState_ -1 from ParseHeader. When false is returned the buffer was not
// taken over in any mode, so it still belongs to the caller.
bool SpriteInstance::LoadFromMemory(const uint8_t* bytes, size_t length, int32_t mode) {
  if (IsCompressedMovie(bytes, length)) {
    // No decompression in the player.
    errorState_ = -1;
    player_->Fail(1);
    return false;
  }
  // A declared length near 2^32 would overflow the copy's terminator and
  // every signed offset of the reader.
  if (!IsEngineMovie(bytes, length) || DeclaredMovieLength(bytes) > static_cast<uint32_t>(INT_MAX - 2)) {
    errorState_ = -1;
    return false;
  }
  signatureSeen_ = true;
  std::memcpy(header_, bytes, 8);
  headerBytes_ = 8;
  declaredLength_ = static_cast<int32_t>(DeclaredMovieLength(bytes));
  // Only the bytes given are read, whatever the header declares.
  const int32_t present = length < static_cast<size_t>(declaredLength_) ? static_cast<int32_t>(length) : declaredLength_;
  const uint8_t* data = bytes;
  // A borrowed buffer must outlive its use here, since definitions and queued actions keep
  // pointing into it.
  if (mode == kBorrow) {
    ownsData_ = false;
  } else if (mode == kTakeOver) {
    ownsData_ = true;
  } else {
    uint8_t* copy = static_cast<uint8_t*>(MemContext::Alloc(player_->Context(), static_cast<size_t>(present) + 1));
    if (!copy) {
      errorState_ = -2;
      player_->Fail(1);
      return false;
    }
    std::memcpy(copy, bytes, static_cast<size_t>(present));
    copy[present] = 0;
    data = copy;
    ownsData_ = true;
  }
  lengthPresent_ = present;
  reader_.data = data;
  reader_.upperLimit = present;
  reader_.position = 8;
  reader_.owner = this;
  // A query part of the movie's own URL becomes variables of its root.
  if (const char* query = url_ ? std::strchr(url_, '?') : nullptr)
    DecodeUrlVariables(player_, &object_, query + 1, false, false, false);
  ParseHeader();
  return true;
}

// The buffer must already hold the 8 header bytes, and it is freed through PlyxMem by Detach.
// StreamGrew is given only a count, so the buffer has to stay in place and have room for the
// declared length.
void SpriteInstance::AttachStream(uint8_t* buffer, int32_t present, int32_t declared) {
  signatureSeen_ = true;
  std::memcpy(header_, buffer, 8);
  headerBytes_ = 8;
  declaredLength_ = declared;
  ownsData_ = true;
  reader_.data = buffer;
  reader_.position = 8;
  reader_.owner = this;
  loadComplete_ = false;
  StreamGrew(present);
}

// Bytes beyond the declared length are ignored: 1200 present of 1000 declared count as 1000. The
// reader's limit is raised before ParseHeader, which reads up to it.
void SpriteInstance::StreamGrew(int32_t present) {
  lengthPresent_ = present < declaredLength_ ? present : declaredLength_;
  reader_.upperLimit = lengthPresent_;
  ParseHeader();
}

// Runs after each growth of the data. The flags let the plausibility test and the header fields
// pass only once, so later calls just update the count of loaded frames.
void SpriteInstance::ParseHeader() {
  const uint8_t* data = reader_.data;
  if (!data) return;
  if (!plausibilityTested_ && lengthPresent_ > 20 && signatureSeen_) {
    plausibilityTested_ = true;
    if (!IsHeaderPlausible(data + 8, static_cast<size_t>(lengthPresent_ - 8))) errorState_ = -1;
  }
  if (!headerParsed_ && lengthPresent_ > 20) {
    const uint32_t rect = RectByteCount(data + 8, static_cast<size_t>(lengthPresent_ - 8));
    // With 15-bit fields the rectangle takes 9 bytes, so 8 + 9 + 4 = 21 bytes are needed.
    // Returning before the reader moves lets the next growth try again.
    if (static_cast<int64_t>(8) + rect + 4 > lengthPresent_) return;  // the rest of the header is to come
    reader_.position = 8;
    reader_.tagCode = -1;
    reader_.ReadRect(&frameSize_);
    const uint16_t rate = reader_.ReadU16();
    // The rate goes from 8.8 to 16.16 fixed point. For 0x0C00, 12 frames a second, it is 786432,
    // and 65536000 / 786432 gives an interval of 83 ms. A rate of 0 would divide by zero, so it
    // gets 1 ms.
    frameRate_ = static_cast<int32_t>(rate) << 8;
    const int32_t interval = frameRate_ ? 65536000 / frameRate_ : 1;
    const bool changed = interval != frameIntervalMs_;
    frameIntervalMs_ = interval;
    // Only the movie at level 0 sets the pace of the host's timer.
    if (changed && level_ == 0) PlyxPort::SetFrameInterval(player_->GetHostContext(), interval);
    frameCount_ = reader_.ReadU16();
    // Rewind returns to firstTag_, while scanPosition_ moves ahead as ScanFrames counts arriving
    // frames.
    firstTag_ = scanPosition_ = reader_.position;
    currentFrame_ = -1;
    label_ = nullptr;
    framesLoaded_ = 0;
    headerParsed_ = true;
  }
  if (!headerParsed_) return;
  // Once everything is here the frames need no counting, and the marker value stands for all of
  // them.
  if (lengthPresent_ >= declaredLength_) {
    framesLoaded_ = kFramesAllLoaded;
    return;
  }
  ScanFrames();
}

// Counts the ShowFrame tags among the bytes that have arrived. It uses a reader of its own, so the
// playing position does not move, and scanPosition_ passes a tag only when it is complete, so no
// frame is counted twice.
void SpriteInstance::ScanFrames() {
  TagReader scan;
  scan.data = reader_.data;
  scan.upperLimit = declaredLength_;
  scan.position = scanPosition_;
  for (;;) {
    const int32_t code = scan.ReadTagHeader(lengthPresent_);
    if (code == TagReader::kNeedMore) return;
    if (code == TagReader::kBadData) {
      player_->AbortScripts();
      return;
    }
    scanPosition_ = scan.tagEnd;
    scan.position = scan.tagEnd;
    if (code == 1) ++framesLoaded_;
  }
}

CharacterDef* SpriteInstance::FindCharacter(uint16_t id) const {
  for (CharacterDef* d = dictionary_[id & (kBuckets - 1)]; d; d = d->next) {
    if (d->id != id) continue;
    // Import links stand for the exporting movie's entry; a broken one is
    // not found.
    return FollowImportLinks(d);
  }
  return nullptr;
}

// The first definition of an id wins. Null means a duplicate or no memory, and a caller that
// already holds a host handle or a record must then release it. The entry starts zeroed, so words
// and pointers not set by the caller read as none.
CharacterDef* SpriteInstance::DefineCharacter(uint16_t id) {
  // The mask picks a valid bucket only while kBuckets is a power of two.
  CharacterDef*& head = dictionary_[id & (kBuckets - 1)];
  for (CharacterDef* d = head; d; d = d->next)
    if (d->id == id) return nullptr;
  void* block = MemContext::Alloc(player_->Context(), sizeof(CharacterDef));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(CharacterDef));
  CharacterDef* def = static_cast<CharacterDef*>(block);
  FixedRect::SetEmpty(&def->bounds);
  def->id = id;
  def->owner = this;
  def->tagCode = static_cast<uint8_t>(reader_.tagCode);
  def->next = head;
  head = def;
  return def;
}

CharacterDef* SpriteInstance::FindFont(const char* key) const {
  for (FontEntry* e = fonts_[FontBucket(key)]; e; e = e->next)
    if (PlyxStr::CompareNoCase(e->key, key) == 0) return e->def;
  return nullptr;
}

void SpriteInstance::ReadExports() {
  const int32_t count = reader_.Left() >= 2 ? reader_.ReadU16() : 0;
  for (int32_t i = 0; i < count && !player_->ScriptsAborted(); ++i) {
    const uint16_t id = reader_.ReadU16();
    const char* name = reader_.ReadText();
    // A damaged entry ends the list, but the names given before it stay exported.
    if (reader_.overrun || !name) return;
    // The entry under the id (through import links) takes the name, unless
    // the name or the entry is already exported.
    CharacterDef* def = FindCharacter(id);
    if (!def || def->exportName || FindExport(name)) continue;
    def->exportName = PlyxStr::Duplicate(player_->Context(), name);
  }
}

void SpriteInstance::ReadHostBitmap(int32_t code) {
  HostContext* host = player_->GetHostContext();
  // Where the definition's data will start: just past the 2-byte id, at the width.
  const int32_t afterId = reader_.position + 2;
  const uint16_t id = reader_.ReadU16();
  reader_.ReadU16();  // width and height in pixels
  reader_.ReadU16();
  const char* name = reader_.ReadText();
  const bool hasWord = code == 243 || code == 246;
  const uint16_t v = hasWord ? reader_.ReadU16() : 0;
  if (reader_.overrun || !name) return;  // a damaged tag defines nothing
  HostBitmap bitmap{};
  bitmap.name = name;
  bitmap.v = v;
  bitmap.fromNameTag = code == 245;
  bitmap.matrix = FixedMatrix{20 * kFixedOne, 0, 0, 20 * kFixedOne, 0, 0};
  bool resolved = hasWord && v != 0;  // the image is asked for later
  // Tag 243 carries a second name for the atlas, tag 246 looks up the image name itself. The
  // atlases are tried in the order their tags came, and the first that knows the name wins.
  if (hasWord && v == 0 && atlases_) {
    const char* lookup = name;
    if (code == 243) {
      lookup = reader_.ReadText();
      if (reader_.overrun || !lookup) return;
    }
    for (const AtlasEntry* a = atlases_; a && !resolved; a = a->next) {
      int32_t m[6] = {};
      void* image = nullptr;
      uint32_t word = 0;
      if (!PlyxPort::AtlasFindImage(host, a->handle, lookup, &image, m, &word)) continue;
      bitmap.image = image;
      bitmap.matrix = FixedMatrix{m[0], m[1], m[2], m[3], m[4], m[5]};
      bitmap.atlasWord = word;
      bitmap.name = lookup;
      resolved = true;
    }
  }
  // Tested before the record is allocated and the host is asked for an image, so a duplicate id
  // costs neither.
  if (FindCharacter(id)) return;
  auto* record = static_cast<HostBitmap*>(PlyxMem::Alloc(sizeof(HostBitmap), alignof(HostBitmap), player_->Context()));
  if (!record) return;
  if (!resolved) bitmap.image = PlyxPort::HostImageByName(host, name);
  *record = bitmap;
  CharacterDef* def = DefineCharacter(id);
  // Still possible after the test above: memory may run out, or the id may be held by a broken
  // import link, which FindCharacter reports as not found.
  if (!def) {
    PlyxMem::FreeEntry(record);
    return;
  }
  def->kind = kCharBitmap;
  def->hostBitmap = record;
  def->data = reader_.data + afterId;
  def->dataLength = reader_.tagEnd - afterId;
}

// Atlases are searched when a bitmap tag is read, so an atlas must come before the bitmaps that
// use it. New entries go to the end of the list to keep the tag order.
void SpriteInstance::ReadAtlas() {
  const char* first = reader_.ReadText();
  const char* second = reader_.ReadText();
  if (reader_.overrun || !first || !second) return;
  void* handle = PlyxPort::HostLoadAtlas(player_->GetHostContext(), first, second);
  if (!handle) return;
  auto* entry = static_cast<AtlasEntry*>(PlyxMem::Alloc(sizeof(AtlasEntry), alignof(AtlasEntry), player_->Context()));
  if (!entry) {
    PlyxPort::ReleaseAtlas(player_->GetHostContext(), handle);
    return;
  }
  entry->next = nullptr;
  entry->handle = handle;
  AtlasEntry** tail = &atlases_;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
}

// Each handle has one entry with a count of its uses. False is returned only when a new entry
// cannot be allocated.
bool SpriteInstance::ReferenceClass(void* handle) {
  ClassReference** tail = &classRefs_;
  for (; *tail; tail = &(*tail)->next) {
    if ((*tail)->handle != handle) continue;
    ++(*tail)->uses;
    return true;
  }
  auto* entry =
      static_cast<ClassReference*>(PlyxMem::Alloc(sizeof(ClassReference), alignof(ClassReference), player_->Context()));
  if (!entry) return false;
  *entry = {nullptr, handle, 1};
  *tail = entry;
  return true;
}

void SpriteInstance::ReadHostAsset(int32_t code) {
  HostContext* host = player_->GetHostContext();
  const uint16_t id = reader_.ReadU16();
  if (reader_.overrun || FindCharacter(id)) return;
  if (code == 247) {
    const char* name = reader_.ReadText();
    if (reader_.overrun || !name) return;  // a damaged tag defines nothing
    // The character is defined even if no handle comes back; its first word is then 0 and Detach
    // has nothing to release.
    void* handle = PlyxPort::HostAssetByName(host, name);
    CharacterDef* def = DefineCharacter(id);
    if (!def) {
      if (handle) PlyxPort::ReleaseNamedAsset(host, handle);
      return;
    }
    def->kind = kCharNamedAsset;
    def->words[0] = reinterpret_cast<uintptr_t>(handle);
    return;
  }
  if (code == 248) {
    const int32_t start = reader_.position;
    const int32_t length = reader_.tagEnd - start;
    void* handle = nullptr;
    const int32_t status = PlyxPort::HostCreateSound(host, reader_.data + start, length, &handle, this);
    if (status == -2) player_->ReportError(7);
    // A failed sound still becomes a character, with no handle and with the status in its third
    // word.
    if (status <= 0) handle = nullptr;
    CharacterDef* def = DefineCharacter(id);
    if (!def) {
      if (handle) PlyxPort::ReleaseSound(host, handle);
      return;
    }
    def->kind = kCharSound;
    def->data = reader_.data + start;
    def->dataLength = length;
    def->words[0] = reinterpret_cast<uintptr_t>(handle);
    def->words[1] = kHostSoundFlags;
    def->words[2] = static_cast<uint32_t>(status);
    return;
  }
  // 250: the mode byte (bit 4: entries carry alpha), the count, three
  // bytes skipped, then the entries; the host gets exactly 16 of each.
  const uint8_t modes = reader_.ReadU8();
  const uint8_t count = reader_.ReadU8();
  reader_.Skip(3);
  const bool alpha = (modes & 0x10) != 0;
  // Entries past the sixteenth are left unread. With alpha and a count of 20, 16 * 5 = 80 bytes
  // must be left in the tag.
  const int32_t used = count > 16 ? 16 : count;
  const int32_t entrySize = alpha ? 5 : 4;
  if (reader_.overrun || static_cast<int64_t>(used) * entrySize > reader_.Left()) return;
  uint8_t record[82] = {};
  for (int32_t i = 0; i < 16; ++i) record[16 + 4 * i + 3] = 255;  // opaque black
  // The first byte of entry i goes to record[i], its colour to the four bytes from 16 + 4 * i:
  // entry 2 fills record[2] and record[24] to record[27]. Unused slots keep the opaque black set
  // above.
  for (int32_t i = 0; i < used; ++i) {
    record[i] = reader_.ReadU8();
    for (int32_t b = 0; b < 3; ++b) record[16 + 4 * i + b] = reader_.ReadU8();
    record[16 + 4 * i + 3] = alpha ? reader_.ReadU8() : 255;
  }
  record[80] = static_cast<uint8_t>(used);
  record[81] = static_cast<uint8_t>((modes & 0x0F) | (alpha ? 0x10 : 0));
  void* handle = PlyxPort::HostCreateGradient(host, record);
  CharacterDef* def = DefineCharacter(id);
  if (!def) {
    if (handle) PlyxPort::ReleaseGradient(host, handle);
    return;
  }
  def->kind = kCharGradient;
  def->words[0] = reinterpret_cast<uintptr_t>(handle);
}

// The order of the tests sets the precedence. For tags 57 and 71 a host that holds the movie comes
// first, then an exporter mode of 2 or more frees them from the general block. Other tags are
// subject to that block unless the movie is a library.
bool SpriteInstance::HeldByHost(int32_t code) {
  HostContext* host = player_->GetHostContext();
  if (NeverHeld(code)) return false;
  if (HeldOnlyByRequest(code)) return PlyxPort::HostHoldsMovie(host, this);
  if (code == 57 || code == 71) {
    if (PlyxPort::HostHoldsMovie(host, this)) return true;
    if (exporterMode_ >= 2) return false;
  }
  return !library_ && PlyxPort::HostBlocksMovie(host, this);
}

// Walks the tags from the first one with a separate reader, so it can be asked at any time without
// disturbing playback. While bytes may still arrive, the answer is false unless an error is
// already recorded.
bool SpriteInstance::DataDamaged(bool noMoreBytes) const {
  if (errorState_ < 0) return true;
  if (!IsRoot() || !reader_.data || (lengthPresent_ < declaredLength_ && !noMoreBytes)) return false;
  if (!headerParsed_) return true;  // every byte is here and the header still does not fit
  TagReader scan;
  scan.data = reader_.data;
  scan.upperLimit = lengthPresent_;
  scan.position = firstTag_;
  for (;;) {
    const int32_t code = scan.ReadTagHeader(lengthPresent_);
    // No further bytes can complete a tag here, so a negative code means damage and not a wait.
    if (code < 0) return true;
    if (code == 0) return false;
    scan.position = scan.tagEnd;
  }
}

int32_t SpriteInstance::ProcessTag() {
  if (endReached_) return kEndReached;
  // This call may also resolve pending imports, which puts the links into the dictionary before
  // the next tag can refer to them.
  if (!IsReadyToRead()) return kWait;
  const int32_t code = reader_.ReadTagHeader(lengthPresent_);
  if (code == TagReader::kBadData) return kBad;
  if (code == TagReader::kNeedMore) {
    // With every declared byte present nothing more will come: a tag that
    // does not fit is damage, not a wait.
    if (lengthPresent_ >= declaredLength_) {
      errorState_ = -1;
      return kBad;
    }
    return kWait;
  }
  if (HeldByHost(code)) {
    // Reading the header moved the reader, so it goes back and the next call meets the same tag
    // again.
    reader_.position = reader_.tagStart;
    return kWait;
  }
  if (!IsRoot()) {
    // A sprite's body holds control tags only.
    if (code == 0) endReached_ = true;
    else ReadControl(code);
  } else if (!ReadDefinition(code) && !library_) {
    // A library does not get here, so its ShowFrame tags do not advance currentFrame_ and its init
    // actions are not queued on itself; the importing movie queues them in
    // QueueLibraryInitActions.
    ReadControl(code);
  }
  // The next tag starts at the declared end, however much or little of this one was read.
  reader_.position = reader_.tagEnd;
  return errorState_;
}

// currentFrame_ is -1 before the first ShowFrame, so asking for frame 0 reads through the first
// one. A result of 0 means the frame was reached or scripts were aborted; anything else is what
// stopped ProcessTag.
int32_t SpriteInstance::ReadUntilFrame(int32_t frame) {
  int32_t result = 0;
  while (currentFrame_ < frame && result == 0 && !player_->ScriptsAborted()) result = ProcessTag();
  return result;
}

// The dictionary is kept. The definition tags are read again on the next pass, and DefineCharacter
// refuses the ids it already has.
void SpriteInstance::Rewind() {
  reader_.position = firstTag_;
  reader_.tagCode = -1;
  currentFrame_ = -1;
  label_ = nullptr;
  endReached_ = false;
}

// The body is referenced in place, not copied. A reader that ran past the tag's end gives a length
// of 0 instead of a negative one.
void SpriteInstance::TakeRest(CharacterDef* def) {
  def->data = reader_.data + reader_.position;
  def->dataLength = reader_.tagEnd - reader_.position;
  if (def->dataLength < 0) def->dataLength = 0;
}

// True means the tag belongs here, even when it was damaged, a duplicate or out of memory; only
// false lets the caller try it as a control tag. The define helper reads the id itself, so it must
// be called while the reader stands at the start of the body.
bool SpriteInstance::ReadDefinition(int32_t code) {
  CharacterDef* def = nullptr;
  auto define = [&](uint8_t kind) {
    def = DefineCharacter(reader_.ReadU16());
    if (def) def->kind = kind;
    return def != nullptr;
  };
  FixedRect discard;
  switch (code) {
    case 0:
      endReached_ = true;
      return true;
    case 2: case 22: case 32: case 67: case 80: case 83:
      if (!define(kCharShape)) return true;
      reader_.ReadRect(&def->bounds);
      // The second rectangle is read only to get past it, since TakeRest must start at the data
      // behind it.
      if (code == 67 || code == 80 || code == 83) reader_.ReadRect(&discard);
      if (code == 83) reader_.Skip(1);
      TakeRest(def);
      return true;
    case 3:
      reader_.Skip(2);
      return true;
    case 6: case 20: case 21: case 35: case 36: case 199: {
      const int32_t afterId = reader_.position + 2;
      if (!define(kCharBitmap)) return true;
      // The decoder starts from the tag's long header.
      const int32_t from = afterId - 8;
      // Eight bytes back covers the 2-byte id and a 6-byte long header. If that start lies outside
      // the reader's range, the data begins after the id instead.
      if (from < 0 || reader_.Outside(from)) {
        def->data = reader_.data + reader_.position;
        def->dataLength = reader_.tagEnd - reader_.position;
      } else {
        def->data = reader_.data + from;
        def->dataLength = reader_.tagEnd - from;
      }
      return true;
    }
    case 7: case 34:
      if (!define(kCharButton)) return true;
      if (code == 34) def->words[0] = reader_.ReadU8() ? 1 : 0;
      TakeRest(def);
      return true;
    case 11: case 33: {
      // Text and font definitions are checked whole first: a damaged one
      // defines nothing.
      const uint16_t id = reader_.ReadU16();
      FixedRect bounds;
      reader_.ReadRect(&bounds);
      if (reader_.overrun || !CheckStaticTextBody(static_cast<uint8_t>(code), reader_.data + reader_.position,
                                                  reader_.Left()))
        return true;
      def = DefineCharacter(id);
      if (!def) return true;
      def->kind = kCharStaticText;
      def->bounds = bounds;
      TakeRest(def);
      return true;
    }
    case 14:
      // A sound record without playable data: such a sound never plays.
      if (!define(kCharSound)) return true;
      reader_.Skip(5);
      return true;
    case 17: case 23: {
      CharacterDef* button = FindCharacter(reader_.ReadU16());
      const uint32_t slot = code == 17 ? 1 : 2;
      // The button must be defined before this tag, and the first body for a slot wins.
      if (button && button->kind == kCharButton && !button->words[slot] && !reader_.overrun) {
        button->words[slot] = reinterpret_cast<uintptr_t>(reader_.data + reader_.position);
        // Both bodies are read later, bounded by their length; a sound
        // body's length sits above the track-as-menu flag.
        const uintptr_t left = static_cast<uintptr_t>(static_cast<uint32_t>(reader_.Left()));
        if (code == 23) button->words[3] = left;
        if (code == 17) button->words[0] |= left << kButtonSoundShift;
      }
      return true;
    }
    case 37: {
      const uint16_t id = reader_.ReadU16();
      FixedRect bounds;
      reader_.ReadRect(&bounds);
      EditTextRecord record;
      if (reader_.overrun || !ReadEditTextRecord(reader_.data + reader_.position, reader_.Left(), &record)) return true;
      def = DefineCharacter(id);
      if (!def) return true;
      def->kind = kCharEditText;
      def->bounds = bounds;
      TakeRest(def);
      return true;
    }
    case 39:
      if (!define(kCharSprite)) return true;
      def->words[0] = reader_.ReadU16();
      def->words[1] = 0;  // init actions not queued
      TakeRest(def);
      return true;
    case 46: case 68: case 81: case 84: {
      if (!define(kCharMorphShape)) return true;
      reader_.ReadRect(&def->bounds);
      FixedRect end;
      reader_.ReadRect(&end);
      // The end bounds are stored as 32-bit patterns, so -20 becomes 0xFFFFFFEC and must be turned
      // back into a signed 32-bit value when used.
      def->words[0] = static_cast<uint32_t>(end.xmin);
      def->words[1] = static_cast<uint32_t>(end.xmax);
      def->words[2] = static_cast<uint32_t>(end.ymin);
      def->words[3] = static_cast<uint32_t>(end.ymax);
      if (code != 46) {
        reader_.ReadRect(&discard);
        reader_.ReadRect(&discard);
      }
      if (code == 84) reader_.Skip(1);
      TakeRest(def);
      return true;
    }
    case 48: case 75: {
      FontView view;
      const int32_t afterId = reader_.position + 2;
      // The whole font is checked before an id is taken, so a damaged font leaves the id free.
      if (reader_.Left() < 2 ||
          !ReadFontView(static_cast<uint8_t>(code), reader_.data + afterId, reader_.Left() - 2, &view))
        return true;
      if (define(kCharFont)) ReadFont(def);
      return true;
    }
    case 65: {
      const int32_t depth = reader_.ReadU16();
      const int32_t seconds = reader_.ReadU16();
      if (!reader_.overrun) player_->ApplyScriptLimits(depth, seconds);
      return true;
    }
    case 56:
      ReadExports();
      return true;
    case 243: case 245: case 246: case 254:
      ReadHostBitmap(code);
      return true;
    case 244:
      ReadAtlas();
      return true;
    case 247: case 248: case 250:
      ReadHostAsset(code);
      return true;
    case 71:
      ReadImports();
      return true;
    case 251: case 252: case 253:
      ReadHostFontTag(code);
      return true;
    // Nothing is read from these tags, but taking them here keeps them from ReadControl.
    case 57: case 69:
      return true;
    case 249:
      // HeldByHost consults this for tags 57 and 71, so the mode affects only those that come
      // after this tag.
      exporterMode_ = reader_.ReadU32();
      return true;
    default:
      return false;
  }
}

void SpriteInstance::ReadFont(CharacterDef* def) {
  uint8_t flags = reader_.ReadU8();
  uint8_t language = reader_.ReadU8();
  if (language == 0) language = 1;
  const int32_t nameStart = reader_.position;
  int32_t nameLength = reader_.ReadU8();
  if (nameLength > reader_.Left()) nameLength = reader_.Left();
  // Room for one style character, up to 255 name bytes and the terminator, 257 in all.
  char key[258];
  // The style bits lead the key, so one name in two styles makes two fonts. Flags of 0x03 give
  // character 35; the added 32 keeps the character from being 0, which would end the key at once.
  key[0] = static_cast<char>(32 + (flags & 0x43));
  reader_.ReadBytes(key + 1, nameLength);
  key[nameLength + 1] = 0;
  // The first font with a key is the one FindFont returns. A later one still becomes a character
  // but gets no fontKey.
  if (!FindFont(key)) {
    void* block = MemContext::Alloc(player_->Context(), sizeof(FontEntry));
    char* copy = PlyxStr::Duplicate(player_->Context(), key);
    if (block && copy) {
      FontEntry* entry = static_cast<FontEntry*>(block);
      FontEntry*& head = fonts_[FontBucket(key)];
      entry->next = head;
      entry->key = copy;
      entry->def = def;
      head = entry;
      def->fontKey = copy;
    } else {
      PlyxMem::FreeEntry(block);
      PlyxMem::FreeEntry(copy);
    }
  }
  def->words[0] = reader_.ReadU16();  // glyph count
  // The distance from the name's length byte to the data that TakeRest records, so the name can be
  // reached by going back from it. A 5-letter name gives 1 + 5 + 2 = 8.
  def->words[1] = static_cast<uint32_t>(reader_.position - nameStart);
  def->words[2] = language;
  TakeRest(def);
}

// Entries are added at the end, so the list keeps the order of the tags. The code is not copied,
// and it may lie in a library's bytes when an import queues it, so those bytes must stay while the
// entry is in use.
bool SpriteInstance::Queue(QueuedActions** list, const uint8_t* code, int32_t length) {
  void* block = MemContext::Alloc(player_->Context(), sizeof(QueuedActions));
  if (!block) return false;
  QueuedActions* entry = static_cast<QueuedActions*>(block);
  entry->next = nullptr;
  entry->sprite = this;
  entry->code = code;
  entry->length = length;
  while (*list) list = &(*list)->next;
  *list = entry;
  return true;
}

// Frees the entries only; the code they point to belongs to the movie's bytes.
void SpriteInstance::FreeQueue(QueuedActions** list) {
  while (*list) {
    QueuedActions* next = (*list)->next;
    PlyxMem::FreeEntry(*list);
    *list = next;
  }
}

void SpriteInstance::ReadStartSound() {
  CharacterDef* sound = FindCharacter(reader_.ReadU16());
  if (!sound || sound->kind != kCharSound) return;
  const uint8_t flags = reader_.ReadU8();
  // The optional fields come in a fixed order, so these two must be skipped before the loop count
  // is read. Without a loop count the sound plays once.
  if (flags & 1) reader_.Skip(4);
  if (flags & 2) reader_.Skip(4);
  const int32_t loops = (flags & 4) ? reader_.ReadU16() : 1;
  if (reader_.overrun) return;
  // Sounds of DefineSound carry no playable data; playable sounds come
  // from the host with the engine's sound tag.
  player_->StartSound(sound, loops, this, 0);
}

void SpriteInstance::ReadControl(int32_t code) {
  switch (code) {
    case 1:
      // The counter starts at -1, so the first ShowFrame makes it 0.
      ++currentFrame_;
      break;
    case 9: {
      const uint32_t color = reader_.ReadColor(false);
      // The first colour of a movie wins.
      if (!reader_.overrun && backgroundPriority_ < 1) {
        background_ = color;
        backgroundPriority_ = 1;
      }
      break;
    }
    case 4: case 26: case 70:
      ReadPlacement(code);
      break;
    case 5: case 28:
      ReadRemove(code);
      break;
    case 12:
      // With kSkipActions set, frame actions and sounds are passed over while placements and
      // removals still take effect.
      if (!(flags_ & kSkipActions)) Queue(&actions_, reader_.data + reader_.position, reader_.tagEnd - reader_.position);
      break;
    case 15:
      if (!(flags_ & kSkipActions)) ReadStartSound();
      break;
    case 18: case 45: {
      reader_.Skip(2);
      const uint16_t samples = reader_.ReadU16();
      if (samples != 0) player_->ReportError(7);
      break;
    }
    case 43:
      label_ = reader_.ReadText();
      break;
    case 59: {
      CharacterDef* sprite = FindCharacter(reader_.ReadU16());
      // The second word marks a sprite whose init actions are queued. It lives in the dictionary
      // entry, so it survives Rewind and a second pass does not queue them again.
      if (!sprite || sprite->kind != kCharSprite || sprite->words[1] || reader_.overrun) break;
      // The mark is set only after the entry is queued, so a failed allocation leaves the tag to
      // be tried on a later pass.
      if (Queue(&initActions_, reader_.data + reader_.position, reader_.tagEnd - reader_.position))
        sprite->words[1] = 1;
      break;
    }
    default:
      break;
  }
}

}  // namespace plyx
