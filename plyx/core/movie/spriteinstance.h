#pragma once
// A timeline: a movie root (the movie bytes, the header, the character
// dictionary that definition tags fill) or a light sprite over a
// DefineSprite body. Both read their tag stream frame by frame, place, move
// and remove display nodes, seek, and carry the clip's script object.
#include <cstddef>
#include <cstdint>

#include "plyx/core/movie/tagreader.h"
#include "plyx/core/render/fixedmath.h"
#include "plyx/core/script/scriptobject.h"

namespace plyx {

struct LoaderRecord;

class PlayerCore;
struct DisplayNode;
struct PlaceRecord;
struct MovieContext;

// The display side that a clip's script object points back to.
class DisplayObject {};

// The dictionary id of the empty sprite that scripts' empty clips show.
inline constexpr uint16_t kEmptyClipCharacterId = 65530;
// The character of a node showing a movie loaded into a clip.
inline constexpr uint16_t kLoadedClipId = 0xFFFD;

enum CharacterKind : uint8_t {
  kCharShape = 0,
  kCharBitmap = 1,
  kCharButton = 2,
  kCharFont = 3,
  kCharStaticText = 4,
  kCharSound = 5,
  kCharSprite = 6,
  kCharMorphShape = 7,
  kCharEditText = 9,
  kCharAttachedBitmap = 12,
  kCharGradient = 13,
  kCharNamedAsset = 14,
  kCharImportLink = 96,
  kCharLoadedClip = 97,
  kCharMovieRoot = 98,
};

// One dictionary entry; data points into the movie bytes.
class ShapeMesh;
class DrawingList;

// A bitmap the host supplies by name (the exporter's tags 243, 245, 246
// and 254), resolved by name or through one of the movie's atlases.
struct HostBitmap {
  void* image;       // the host's image handle, null when none (yet)
  const char* name;  // the name used, in the movie bytes
  uint32_t atlasWord;
  FixedMatrix matrix;  // image to twips
  uint16_t v;          // the tag's v word (243, 246), 0 otherwise
  bool fromNameTag;    // tag 245
};

// An atlas the host loaded for a movie, in the order the movie named them.
struct AtlasEntry {
  AtlasEntry* next;
  void* handle;
};

// A script class the host knows, counted for the clip whose scripts named it.
struct ClassReference {
  ClassReference* next;
  void* handle;
  uint32_t uses;
};

// A Button's first word: the track-as-menu flag in bit 0, the length of
// its DefineButtonSound body from this bit up.
inline constexpr uint32_t kButtonSoundShift = 32;

struct CharacterDef {
  const uint8_t* data;
  // Per kind: sprite frame count and init-actions-queued flag; button
  // track-as-menu, sound slot and colour-transform slot; morph end bounds;
  // font glyph count, name block size and language; text key of a font.
  uintptr_t words[4];
  FixedRect bounds;
  CharacterDef* next;
  SpriteInstance* owner;
  char* exportName;
  const char* fontKey;  // the font table's key copy when this entry is in it
  ShapeMesh* mesh;      // the renderer's meshes of a shape, made on first draw
  int32_t dataLength;
  int32_t useCount;  // display nodes showing it
  HostBitmap* hostBitmap;  // host bitmaps only, owned
  uint16_t id;
  uint8_t kind;
  uint8_t tagCode;
  uint8_t copy;
};

// The entry an import link stands for (through at most 16 links); null
// for a broken chain.
inline CharacterDef* FollowImportLinks(CharacterDef* d) {
  for (uint32_t hops = 0; d && d->kind == kCharImportLink && hops < 16; ++hops)
    d = reinterpret_cast<CharacterDef*>(const_cast<uint8_t*>(d->data));
  return d && d->kind != kCharImportLink ? d : nullptr;
}

// A queued action block (DoAction, DoInitAction).
struct QueuedActions {
  QueuedActions* next;
  SpriteInstance* sprite;
  const uint8_t* code;
  int32_t length;
};

class SpriteInstance : public DisplayObject {
 public:
  // Timeline flags.
  static constexpr uint32_t kPlaying = 0x1;
  static constexpr uint32_t kLoop = 0x2;
  static constexpr uint32_t kHostSounds = 0x8;
  static constexpr uint32_t kFirstFrameRead = 0x20;
  static constexpr uint32_t kSkipActions = 0x40;
  static constexpr uint32_t kSeeking = 0x80;
  static constexpr uint32_t kUnloading = 0x400;
  static constexpr uint32_t kEndTagReached = 0x1000;
  static constexpr uint32_t kEnterFrameHandlers = 0x8000;
  static constexpr uint32_t kLoadRaised = 0x10000;
  static constexpr uint32_t kNewSpriteFlags = kPlaying | kLoop | 0x100 | 0x800 | 0x4000 | kEnterFrameHandlers;
  // Clip events.
  static constexpr uint32_t kEventLoad = 0x1;
  static constexpr uint32_t kEventEnterFrame = 0x2;
  static constexpr uint32_t kEventUnload = 0x4;
  static constexpr uint32_t kEventData = 0x100;
  static constexpr uint32_t kEventInitialize = 0x200;
  static constexpr uint32_t kEventConstruct = 0x40000;
  // The error state of buttons and text fields, which have no timeline.
  static constexpr int32_t kNoTimeline = 2;
  // The character id of a removed clip's placeholder.
  static constexpr uint16_t kPlaceholderId = 0xFFFC;

  static constexpr int32_t kFramesAllLoaded = 16000;
  static constexpr uint32_t kBuckets = 64;
  static constexpr uint32_t kFontBuckets = 7;
  // Load modes: borrow the caller's buffer, take it over, or copy it.
  static constexpr int32_t kBorrow = 0;
  static constexpr int32_t kTakeOver = 10;
  static constexpr int32_t kCopy = 2;
  // ProcessTag results besides the error state.
  static constexpr int32_t kEndReached = 2;
  static constexpr int32_t kWait = 1;
  static constexpr int32_t kBad = -1;

  // A new movie root of the player; null when out of memory.
  static SpriteInstance* Create(PlayerCore* player, int32_t level);
  // A light sprite for a display node: over the sprite definition's body,
  // or without a timeline (error state 2) for buttons and text fields.
  static SpriteInstance* CreateLight(PlayerCore* player, DisplayNode* node, SpriteInstance* root,
                                     const CharacterDef* def);
  static void Destroy(SpriteInstance* sprite);

  // Seeks (seek true) or advances to the frame; the ProcessTag result of
  // the last tag read.
  int32_t GotoFrame(int32_t frame, bool seek);
  void Play(bool restartAtEnd);
  void Stop() { flags_ &= ~kPlaying; }
  void GotoAndStop(int32_t frame);
  // Back to the first frame, entered again (its actions queued) even when
  // the sprite stands on it, then playing.
  void RestartFromFirstFrame();
  void UpdateCachedTransform(const DisplayNode* node);
  // Rebuilds the node's matrix after a scale (2, 3, 27), size (8, 9, 28)
  // or rotation (10) property was written.
  void ApplyTransformProperty(int32_t kind, double value, double second);
  // Clip actions of the placing record; false when their records do not
  // fit the bytes given (nothing is installed then).
  bool InstallClipActions(const uint8_t* bytes, int32_t length, MovieContext* context);
  // Whether a clip-action record handles any of the event bits.
  bool HasClipEvent(uint32_t bits) const;
  // The installed clip-action bytes (null when none).
  const uint8_t* ClipActionBytes(int32_t* length) const {
    *length = clipActionsLength_;
    return clipActions_;
  }
  // The end offset of well-formed clip-action records, -1 when malformed.
  static int32_t ClipActionsEnd(const uint8_t* bytes, int32_t length);
  // A copy of a child clip at a stored depth of this clip, named; the
  // child at that depth is replaced (its Unload raised). Null when the
  // source has no node, is a movie root, or the depth is out of range.
  DisplayNode* DuplicateClip(SpriteInstance* source, const char* name, int32_t depth, ScriptObject* initObject);
  // A new empty clip (one frame, nothing on it) at a script depth (the
  // script base is added); null when it cannot be placed.
  DisplayNode* CreateEmptyClip(const char* name, int32_t depth);
  // The movie's empty sprite of one frame (made on first use); null when
  // it cannot be made.
  CharacterDef* EmptyClipCharacter();
  // Places a child; a node already at the record's depth is removed once
  // the new one stands.
  DisplayNode* PlaceReplacing(const PlaceRecord& record);
  bool FrameSizeInPixels(int32_t* width, int32_t* height) const;
  // The frame index of a label (letter case ignored), -1 when none.
  int32_t FindFrameLabel(const char* label) const;
  // The action blocks (DoAction) of a loaded frame, in tag order: fills up
  // to max code/length pairs and answers how many the frame has.
  int32_t FrameActions(int32_t frame, const uint8_t** codes, int32_t* lengths, int32_t max) const;
  int32_t Level() const { return level_; }
  // The event-method mask of the clip's object with its prototypes, kept
  // to what the node's kind can receive.
  uint32_t EventMethodMask();

  bool IsRoot() const { return root_ == this; }
  SpriteInstance* Root() const { return root_; }
  DisplayNode* Node() const { return node_; }
  // The host's identifier of the clip ("plyxDPSId"): its text as UTF-8 in
  // out, false when the clip has none. Setting releases the old one; a
  // non-empty text is handed to the host as UTF-16.
  bool HostIdentifierText(ScriptValue* out);
  void SetHostIdentifier(const char* utf8);
  void SetNode(DisplayNode* node) { node_ = node; }
  // Load, unload, initialize and construct reach a sprite once: false when
  // the sprite already had this one. enterFrame and data recur (every frame,
  // every load of variables); a movie loaded into a clip is a new sprite and
  // hears its own load.
  bool TakeOnceEvent(uint32_t event) {
    constexpr uint32_t kOnce = kEventLoad | kEventUnload | kEventInitialize | kEventConstruct;
    if (event & eventsHad_ & kOnce) return false;
    eventsHad_ |= event & kOnce;
    return true;
  }
  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t bits, bool on) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  bool IsLibrary() const { return library_; }
  ScriptObject* Object() { return &object_; }
  PlayerCore* Player() const { return player_; }
  double Rotation() const { return rotation_; }
  double XScale() const { return xScale_; }
  double YScale() const { return yScale_; }
  void SetCachedValues(double rotation, double xScale, double yScale) {
    rotation_ = rotation;
    xScale_ = xScale;
    yScale_ = yScale;
  }
  SpriteInstance* NextLevel() const { return nextLevel_; }
  void SetNextLevel(SpriteInstance* next) { nextLevel_ = next; }
  // The bound init object (counted) handed over by duplication.
  void BindInitObject(ScriptObject* object);
  // Removes a child clip by script: only clips at script depths go (any
  // depth for an unload, which keeps the place); with keepPlace an empty
  // placeholder clip takes the child's place. False when nothing was
  // removed.
  bool RemoveChildClip(SpriteInstance* child, bool keepPlace, bool anyDepth = false);
  // A new owned character of the id and kind with the child's bounds, and
  // the record that places it in the child's place (depth, matrix, colour,
  // ratio, blend mode, name, clip actions); null when out of memory.
  CharacterDef* StandInRecord(SpriteInstance* child, uint16_t id, uint8_t kind, PlaceRecord* record);
  ScriptObject* InitObject() const { return initObject_.GetObject(); }

  bool LoadFromMemory(const uint8_t* bytes, size_t length, int32_t mode);
  void ParseHeader();
  // A movie arriving through a transfer: the buffer (taken over) with the
  // bytes present and the declared length, then the length present after
  // each arrival; the header and the frames loaded follow the bytes.
  void AttachStream(uint8_t* buffer, int32_t present, int32_t declared);
  void StreamGrew(int32_t present);
  // Whether every byte of a streamed movie arrived; the sequence number of
  // the newest load issued into this clip.
  bool LoadComplete() const { return loadComplete_; }
  void SetLoadComplete(bool on) { loadComplete_ = on; }
  uint32_t LastLoadSequence() const { return lastLoadSequence_; }
  // The MovieClipLoader load that brought this root's movie, kept (owned)
  // until the loader's listeners heard "onLoadInit"; a new record replaces
  // an older one.
  LoaderRecord* LoadInitLoader() const { return loadInitLoader_; }
  void SetLoadInitLoader(LoaderRecord* record);
  void SetLastLoadSequence(uint32_t sequence) { lastLoadSequence_ = sequence; }
  void SetErrorState(int32_t state) { errorState_ = state; }
  int32_t ProcessTag();
  int32_t ReadUntilFrame(int32_t frame);
  // Back to the first tag: the timeline starts again, the dictionary stays.
  void Rewind();
  // Host sounds keep {handle, flags, status} in their words.
  static constexpr uint32_t kHostSoundFlags = 0x80F00000u;
  // Frees the data it owns, the dictionary and the tables; back to the
  // state before a load.
  void Detach();

  CharacterDef* DefineCharacter(uint16_t id);
  CharacterDef* FindCharacter(uint16_t id) const;
  CharacterDef* FindFont(const char* key) const;
  // The character exported under a name (ASCII case ignored) by this
  // movie; null when none. FindExportFrom starts at the sprite's movie.
  CharacterDef* FindExport(const char* name) const;
  static CharacterDef* FindExportFrom(const SpriteInstance* sprite, const char* name);

  // False while the movie waits for a library (or resolves its imports):
  // its timeline then reads no tag and its scripts are held.
  bool IsReadyToRead();
  // The imports of this root from the library (null: the library is gone,
  // nothing is imported).
  void StartImportResolution(SpriteInstance* library);
  void ResolveImports(SpriteInstance* library);
  // The number of the movie this root waits for: kNotAwaiting, or
  // kAwaitingSelf for a movie importing from its own url.
  static constexpr int32_t kNotAwaiting = -1;
  static constexpr int32_t kAwaitingSelf = -2;
  int32_t AwaitedLevel() const { return awaitedLevel_; }
  SpriteInstance* AwaitedMovie();
  // Whether the scripts of this root's timelines are held.
  bool HoldsScripts() const { return Root()->awaitedLevel_ != kNotAwaiting || Root()->resolvingImports_; }
  // The url the movie was loaded from (null when none); false when out of
  // memory.
  const char* Url() const { return url_; }
  bool SetUrl(const char* url);
  // Reads every tag that has arrived (a library reads its frames at once).
  void ReadAllFrames();

  // Fonts the host supplies by name: a request defines the font when the
  // host has it ready, queues it while the host loads it, and releases it
  // when the host failed. CompletePendingFonts completes the queued
  // requests (newest first) once the host finished loading. The host font
  // of a character id, null when none.
  void RequestHostFont(uint16_t id, const char* name, int32_t tag, const char* style, bool bold, bool italic);
  bool DefineHostFont(uint16_t id, void* font, int32_t styleOverride);
  void CompletePendingFonts();
  void* HostFont(uint16_t id) const;
  uint32_t PendingFontCount() const;
  const AtlasEntry* Atlases() const { return atlases_; }
  // Counts a use of a host class handle; false when out of memory.
  bool ReferenceClass(void* handle);
  const ClassReference* ClassReferences() const { return classRefs_; }
  void SetLibrary(bool on) { library_ = on; }

  TagReader& Reader() { return reader_; }
  int32_t ErrorState() const { return errorState_; }
  int32_t DeclaredLength() const { return declaredLength_; }
  int32_t LengthPresent() const { return lengthPresent_; }
  int32_t FramesLoaded() const { return framesLoaded_; }
  int32_t CurrentFrame() const { return currentFrame_; }
  const char* CurrentLabel() const { return label_; }
  int32_t FrameCount() const { return frameCount_; }
  int32_t FrameRate() const { return frameRate_; }
  int32_t FrameIntervalMs() const { return frameIntervalMs_; }
  const FixedRect& FrameSize() const { return frameSize_; }
  bool HeaderParsed() const { return headerParsed_; }
  bool EndReached() const { return endReached_; }
  // For a root: true when its data is damaged, that is refused already or
  // its tags do not reach an end tag within the bytes present (a cut
  // movie). While fewer bytes than declared are present the answer is
  // false, unless the caller knows that no more will come.
  bool DataDamaged(bool noMoreBytes) const;
  bool OwnsData() const { return ownsData_; }
  uint32_t ExporterMode() const { return exporterMode_; }
  // The first background colour of the movie (bytes r, g, b, a from the
  // low end) and whether one was set.
  uint32_t BackgroundColor() const { return background_; }
  bool HasBackground() const { return backgroundPriority_ > 0; }
  const QueuedActions* Actions() const { return actions_; }
  const QueuedActions* InitActions() const { return initActions_; }
  // Hands over the queued frame and init action blocks (the caller frees
  // the entries with PlyxMem::FreeEntry).
  void TakeQueuedActions(QueuedActions** frame, QueuedActions** init) {
    *frame = actions_;
    *init = initActions_;
    actions_ = initActions_ = nullptr;
  }

 private:
  friend class PlayerCore;
  SpriteInstance(PlayerCore* player, int32_t level);
  ~SpriteInstance();

  void ReadPlacement(int32_t code);
  void ReleaseClipActions();
  void ReadRemove(int32_t code);
  void EnsureRootNode();

  bool HeldByHost(int32_t code);
  bool ReadDefinition(int32_t code);
  void ReadControl(int32_t code);
  void ReadFont(CharacterDef* def);
  void ReadExports();
  void ReadImports();
  void QueueLibraryInitActions(SpriteInstance* library);
  CharacterDef* FindExportWithin(const char* name, int32_t depth) const;
  void ReleaseImports();
  // 251-253: fonts by name, with language pairs.
  void ReadHostFontTag(int32_t code);
  struct HostFontRecord;
  HostFontRecord* FindHostFontRecord(uint16_t id) const;
  void ReleaseHostFonts();
  void ReadHostBitmap(int32_t code);
  void ReadAtlas();
  // The exporter's named asset (247), host sound (248) and gradient (250).
  void ReadHostAsset(int32_t code);
  void ReadStartSound();
  bool Queue(QueuedActions** list, const uint8_t* code, int32_t length);
  void FreeQueue(QueuedActions** list);
  // The rest of the tag from the position.
  void TakeRest(CharacterDef* def);
  void ScanFrames();

  TagReader reader_;
  PlayerCore* player_;
  int32_t level_;
  uint8_t header_[8] = {};
  uint32_t headerBytes_ = 0;
  int32_t declaredLength_ = -1;
  int32_t lengthPresent_ = 0;
  FixedRect frameSize_;
  int32_t frameRate_ = 0;
  int32_t frameIntervalMs_ = 1;
  int32_t frameCount_ = 0;
  int32_t firstTag_ = 0;
  int32_t scanPosition_ = 0;
  int32_t currentFrame_ = -1;
  const char* label_ = nullptr;
  int32_t framesLoaded_ = -1;
  int32_t errorState_ = 0;
  uint32_t exporterMode_ = 0;
  uint32_t background_ = 0;
  int32_t backgroundPriority_ = 0;
  CharacterDef* dictionary_[kBuckets] = {};
  AtlasEntry* atlases_ = nullptr;
  ClassReference* classRefs_ = nullptr;
  uint32_t eventsHad_ = 0;
  struct FontEntry {
    FontEntry* next;
    char* key;
    CharacterDef* def;
  };
  FontEntry* fonts_[kFontBuckets] = {};
  QueuedActions* actions_ = nullptr;
  QueuedActions* initActions_ = nullptr;
  bool ownsData_ = true;
  bool headerParsed_ = false;
  bool library_ = false;
  bool signatureSeen_ = false;
  bool plausibilityTested_ = false;
  bool endReached_ = false;
  bool loadComplete_ = false;
  uint32_t lastLoadSequence_ = 0;
  LoaderRecord* loadInitLoader_ = nullptr;

  // Imports: the awaited movie's number, the ImportAssets2 body waiting
  // for it (offsets in the movie bytes), and the libraries whose init
  // actions were queued for this root.
  struct LibraryLink {
    LibraryLink* next;
    SpriteInstance* library;
  };
  char* url_ = nullptr;
  int32_t awaitedLevel_ = -1;
  int32_t importBody_ = -1;
  int32_t importEnd_ = 0;
  bool resolvingImports_ = false;
  LibraryLink* libraries_ = nullptr;
  HostFontRecord* hostFonts_ = nullptr;    // defined, with their handles
  HostFontRecord* pendingFonts_ = nullptr;  // waiting for the host, newest first

  // Display and timeline state.
  SpriteInstance* root_ = this;
  DisplayNode* node_ = nullptr;
  SpriteInstance* nextLevel_ = nullptr;
  uint32_t flags_ = kNewSpriteFlags;
  double rotation_ = 0;
  double xScale_ = 100;
  double yScale_ = 100;
  int32_t xAngle_ = 0;
  int32_t yAngle_ = 0;
  const uint8_t* clipActions_ = nullptr;
  int32_t clipActionsLength_ = 0;
  MovieContext* clipContext_ = nullptr;  // counted
  void* hostIdentifier_ = nullptr;       // the host's, released with the clip
  ScriptValue initObject_;
  DisplayScriptObject object_;
  DrawingList* drawing_ = nullptr;  // what scripts drew on the clip

 public:
  // The clip's drawing, made on first use when create is set (null when
  // memory runs out).
  DrawingList* Drawing(bool create);
};

}  // namespace plyx
