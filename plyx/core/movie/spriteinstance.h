#pragma once
// A movie's root timeline: the movie bytes, the header, the tag stream read
// frame by frame, and the character dictionary that definition tags fill.
// Display-list placement of the control tags comes with the display list;
// until then placements and removals are read over.
#include <cstddef>
#include <cstdint>

#include "plyx/core/movie/tagreader.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

class PlayerCore;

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
  kCharGradient = 13,
  kCharNamedAsset = 14,
  kCharImportLink = 96,
  kCharLoadedClip = 97,
  kCharMovieRoot = 98,
};

// One dictionary entry; data points into the movie bytes.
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
  int32_t dataLength;
  uint16_t id;
  uint8_t kind;
  uint8_t tagCode;
  uint8_t copy;
};

// A queued action block (DoAction, DoInitAction).
struct QueuedActions {
  QueuedActions* next;
  SpriteInstance* sprite;
  const uint8_t* code;
  int32_t length;
};

class SpriteInstance {
 public:
  static constexpr int32_t kFramesAllLoaded = 16000;
  static constexpr uint32_t kBuckets = 64;
  static constexpr uint32_t kFontBuckets = 7;
  // Load modes: borrow the caller's buffer, take it over, or copy it.
  static constexpr int32_t kBorrow = 0;
  static constexpr int32_t kTakeOver = 10;
  // ProcessTag results besides the error state.
  static constexpr int32_t kEndReached = 2;
  static constexpr int32_t kWait = 1;
  static constexpr int32_t kBad = -1;

  // A new movie root of the player; null when out of memory.
  static SpriteInstance* Create(PlayerCore* player, int32_t level);
  static void Destroy(SpriteInstance* sprite);

  bool LoadFromMemory(const uint8_t* bytes, size_t length, int32_t mode);
  void ParseHeader();
  int32_t ProcessTag();
  int32_t ReadUntilFrame(int32_t frame);
  // Back to the first tag: the timeline starts again, the dictionary stays.
  void Rewind();
  // Frees the data it owns, the dictionary and the tables; back to the
  // state before a load.
  void Detach();

  CharacterDef* DefineCharacter(uint16_t id);
  CharacterDef* FindCharacter(uint16_t id) const;
  CharacterDef* FindFont(const char* key) const;

  bool IsReadyToRead() const { return true; }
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
  bool OwnsData() const { return ownsData_; }
  uint32_t ExporterMode() const { return exporterMode_; }
  // The first background colour of the movie (bytes r, g, b, a from the
  // low end) and whether one was set.
  uint32_t BackgroundColor() const { return background_; }
  bool HasBackground() const { return backgroundPriority_ > 0; }
  const QueuedActions* Actions() const { return actions_; }
  const QueuedActions* InitActions() const { return initActions_; }

 private:
  SpriteInstance(PlayerCore* player, int32_t level);
  ~SpriteInstance();

  bool HeldByHost(int32_t code);
  bool ReadDefinition(int32_t code);
  void ReadControl(int32_t code);
  void ReadFont(CharacterDef* def);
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
};

}  // namespace plyx
