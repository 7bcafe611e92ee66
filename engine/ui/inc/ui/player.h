#pragma once
// One running interface movie inside the engine: a player of the player
// library plus its slot, flags, the movie it plays, where it is drawn (its
// own render target or the world through a projector), the time it has to
// catch up, and the movie elements scripts drive.
//
// Flags and the movie pointer are read by the render thread without a
// lock (relaxed atomics); every call into the library takes the player's
// own library lock.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/container/deferredcall.h"
#include "kernel/math/vector.h"
#include "plyx/host/plyxapi.h"
#include "zev/plyxhost.h"

class StreamReader;
class Modifier_PLX;
namespace renderer {
struct MovieProjectorHandle;
class VideoInterface;
}

namespace Plyx {

// A player description and a player group as stored: flags, player count,
// group id (8 bytes, read field by field).
struct PlayerDesc {
  uint32_t mu32_Flags = 0x115;
  uint16_t mu16_PlayerCount = 1;
  uint16_t mu16_GroupId = 0;
};

// Movie entry flags.
inline constexpr uint32_t kEntryRestartOnReset = 0x01;
inline constexpr uint32_t kEntryBackground = 0x02;
inline constexpr uint32_t kEntryActive = 0x04;
inline constexpr uint32_t kEntryRenderThread = 0x08;
inline constexpr uint32_t kEntryInput = 0x10;
inline constexpr uint32_t kEntryParameter = 0x20;
inline constexpr uint32_t kEntryOption = 0x40;
inline constexpr uint32_t kEntryHighQuality = 0x80;
inline constexpr uint32_t kEntryDefaultFlags = 0x71;
inline constexpr uint32_t kEntryDefaultParameter = 256;

struct MovieEntry {
  std::atomic<uint32_t> mu32_Flags{kEntryDefaultFlags};
  uint32_t mu32_LoadedFlags = kEntryDefaultFlags;
  uint32_t mu32_Parameter = kEntryDefaultParameter;
  uint32_t Flags() const { return mu32_Flags.load(std::memory_order_relaxed); }
};

// The bytes of one loaded movie file; owned by the preloader.
struct MovieData {
  uint8_t* mp_Bytes = nullptr;
  uint32_t mu32_Size = 0;
  MovieEntry* mp_Entry = nullptr;
};

// Player flags.
inline constexpr uint32_t kPlayerMain = 0x01;
inline constexpr uint32_t kPlayerInput = 0x02;
inline constexpr uint32_t kPlayerTextureKey = 0x08;
inline constexpr uint32_t kPlayerActive = 0x10;
inline constexpr uint32_t kPlayerPlaybackOption = 0x20;
inline constexpr uint32_t kPlayerStepLimit = 0x40;
inline constexpr uint32_t kPlayerNoReset = 0x80;
inline constexpr uint32_t kPlayerDrawn = 0x100;

// A player record of a movie set as stored, past its name.
struct StoredPlayer {
  PlayerDesc m_Desc;
  big::Key m_MovieKey = big::InvalidKey;
  big::Key m_TextureKey = big::InvalidKey;
  uint16_t mu16_Viewport = 0;
  uint8_t mu8_StepLimit = 5;
  // The description, movie key, texture key, viewport and step limit for a
  // file of that version; older files gain the flags they did not store.
  bool Read(StreamReader& reader, uint32_t version);
};

class Player;

// An element operation run as a render command: the record's operation is
// the command kind (ElementCommandKind). Texts are copies the record owns
// (NewText), freed once the command ran or was dropped; a null text is
// an empty one.
struct ElementCommand {
  DeferredCall m_Header;
  // Kinds with numbers: x, y (world position x, y, z); the colour
  // transform's additive terms then multipliers, red to alpha.
  float maf_Values[8] = {};
  // Frame number or blend mode.
  int32_t mi32_Number = 0;
  // Visible, play, or the boolean argument.
  uint8_t mu8_Flag = 0;
  // Text, label or function name; kind 19's string argument.
  char16_t* mp_Text = nullptr;
  char16_t* mp_Argument = nullptr;
};

enum ElementCommandKind : uint32_t {
  kCommandPosition,
  kCommandX,
  kCommandY,
  kCommandWorldPosition,
  kCommandScale,
  kCommandXScale,
  kCommandYScale,
  kCommandSize,
  kCommandWidth,
  kCommandHeight,
  kCommandAlpha,
  kCommandVisible,
  kCommandRotation,
  kCommandBlendMode,
  kCommandColorTransform,
  kCommandText,
  kCommandGotoFrame,
  kCommandGotoLabel,
  kCommandCallNumber,
  kCommandCallText,
  kCommandCallBoolean,
};

// A named clip of a player's movie that scripts drive.
class MovieElement final : public DeferredCallTarget {
 public:
  MovieElement(Player& owner, const std::u16string& path);
  // Queued commands (and their texts) go first; the clip is hidden before
  // its reference goes.
  ~MovieElement() override;

  // A command record addressed to this element; false for a kind past 20.
  bool MakeCommand(uint32_t kind, ElementCommand* out);
  static char16_t* NewText(const char16_t* text);
  uint32_t Execute(DeferredCall* record) override;
  void Discard(DeferredCall* record) override;

  const std::u16string m_Path;
  plyx::PlyxApiElement m_Element;

 private:
  // The library's code of the command.
  int32_t Run(uint32_t kind, const ElementCommand& command);
  static void FreeTexts(ElementCommand* command);

  Player& m_Owner;
};

// Element operations of the facade and the script library.
enum class ElementOp : uint32_t {
  kPosition,
  kScale,
  kSize,
  kRotation,
  kAlpha,
  kVisible,
};

class Player final : public plyx::PlyxApiPlayer, public zev::PlyxMovie, public DeferredCallTarget {
 public:
  static constexpr uint16_t kNoViewport = 0xFFFF;
  static constexpr uint32_t kWorldSize = 512;
  static constexpr uint32_t kDefaultFirstMemory = 0x20000;
  static constexpr uint32_t kDefaultSecondMemory = 0x10000;
  // Languages the movie's strings come in.
  enum Language : int32_t { kNoLanguage = -1, kJapanese = 1, kRussian = 2, kEnglish = 3 };
  // The boot environment's Japanese region, and the engine's text
  // languages with strings of their own.
  static constexpr int32_t kJapaneseRegion = 2;
  static constexpr int32_t kEngineJapanese = 7;
  static constexpr int32_t kEngineRussian = 26;
  // The library's name of a language; null for none.
  static const char* LanguageName(int32_t language);

  // Bound to the renderer's host (when there is one) with its display size
  // as viewport size.
  Player(uint32_t slot, const PlayerDesc* desc);
  ~Player() override;

  uint32_t Flags() const { return mu32_Flags.load(std::memory_order_relaxed); }
  void SetFlags(uint32_t flags) { mu32_Flags.store(flags, std::memory_order_relaxed); }
  void SetFlagBits(uint32_t bits, bool on) {
    if (on)
      mu32_Flags.fetch_or(bits, std::memory_order_relaxed);
    else
      mu32_Flags.fetch_and(~bits, std::memory_order_relaxed);
  }
  MovieData* Movie() const { return mp_Movie.load(std::memory_order_acquire); }
  MovieEntry* Entry() const {
    MovieData* data = Movie();
    return data != nullptr ? data->mp_Entry : nullptr;
  }
  // Takes a stored record's description, texture key, viewport and step
  // limit; a texture key is asked of the renderer at once (the texture
  // then shows what the player draws).
  void Apply(const StoredPlayer& stored);

  // Hands the language to the library (a started movie loads again to
  // take it); the library's code.
  int32_t SetLanguage(int32_t language);
  int32_t GetLanguageIndex() const { return mi32_Language; }
  // Picks the language from the boot region and the engine's text
  // language; handed over only when it changes.
  void ChooseLanguage();

  void SetMemorySizes(uint32_t first, uint32_t second) {
    mu32_FirstMemory = first;
    mu32_SecondMemory = second;
  }
  // 1 when attached or detached, 0 when that data already was attached.
  int32_t SetMovie(MovieData* data);
  // SetMovie, and a start when that changed something; 0.
  int32_t SetMovieAndLoad(MovieData* data);
  // The private vertex heap: the library's option follows; on, the
  // renderer's vertex memory is made (sized by the renderer to the two
  // memory sizes); off, the library's cached render data goes and the
  // heap with it.
  void SetVertexHeap(bool on);
  bool HasVertexHeap() const { return mp_VertexPool != nullptr; }
  void Load();
  // The library's code; -1 while an earlier start failed.
  int32_t LoadMovieData(const uint8_t* bytes, uint32_t size);
  void Unload();
  bool IsStarted() const { return mb_Started != 0; }
  bool StartFailed() const { return mb_StartFailed != 0; }

  // Players not drawn in a frame keep the time for the frame they are.
  void Advance(uint32_t microseconds, uint32_t stamp);
  // The library's code, or -1 when not started or its viewport is unusable.
  int32_t Render();
  void Reset();
  void OnDisplayResize(uint16_t width, uint16_t height);
  // The projector it is drawn on (null: none). With a movie, the
  // projector's background bit follows the movie's.
  void SetProjector(renderer::MovieProjectorHandle* projector, renderer::VideoInterface* renderer);
  renderer::MovieProjectorHandle* GetProjector() const { return mp_Projector; }

  // The index of the element of that path (made when new); the table's
  // count when it cannot be stored.
  int32_t CreateElement(const char16_t* path);
  int32_t FindElement(const char16_t* path) const;
  // 1 when an element was removed.
  int32_t RemoveElement(int32_t index);
  void RemoveAllElements();
  MovieElement* GetElement(int32_t index) const;
  uint32_t GetElementCount() const { return static_cast<uint32_t>(m_Elements.size()); }
  // The library's code of an element operation (-27 for a bad index, -12
  // for an alpha outside 0 to 1). Rotation in degrees.
  int32_t SetElement(int32_t index, ElementOp op, float a, float b = 0.0f);
  // The point projected into the engine view of the player's viewport
  // (view 0 for a player drawn without one), in its pixels, becomes the
  // element's position; -1 with nothing moved while that view is not
  // applied or the point lies at or behind the eye.
  int32_t SetElementWorldPosition(int32_t index, const mth::Vector3& point);
  // The point in pixels of that view; false while the view is not applied
  // or the point lies at or behind the eye.
  bool ProjectToView(const mth::Vector3& point, float* x, float* y) const;
  int32_t SetElementText(int32_t index, const char16_t* text);
  int32_t ElementGotoFrame(int32_t index, int32_t frame, bool play);
  int32_t ElementGotoLabel(int32_t index, const char16_t* label, bool play);

  // Calls the movie's event with arguments in slots of 255 characters from
  // the first one.
  int32_t CallEventNow(const char16_t* name, uint32_t count, const char16_t* firstArgument);

  // A file its movie asks for: a JPEG image named by an open stream the
  // engine registered ("^XXXXXXXX^...jpg") is not fetched, the engine's
  // image resources decode it from the stream; anything else keeps load.
  bool FilterExternalLoad(bool load, const char* url) override;

  // Event calls and pad buttons posted for the render thread.
  uint32_t Execute(DeferredCall* record) override;
  void Discard(DeferredCall* record) override;

  // ---- the renderer's view
  bool DrawsIntoTarget() const override { return (Flags() & kPlayerMain) != 0; }
  Texture** GetColorTargetHolder() override { return &mp_Texture; }
  // A player without a texture key has no texture of the world that shows
  // its target: the renderer lays it over the screen.
  bool ShowsTargetOnScreen() const override { return DrawsIntoTarget() && m_TextureKey == big::InvalidKey; }
  Texture* GetKeyTexture() const override { return mp_KeyTexture; }
  void GetTextureSize(uint32_t* width, uint32_t* height) const override;
  void GetViewport(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const override;
  const zev::PlyxPlacement* GetPlacement() const override { return nullptr; }
  bool GetBackgroundColor(uint8_t rgba[4]) const override;
  void GetObjectMatrix(mth::Matrix44& out) const override;
  void GetTextureMatrix(mth::Matrix44& out) const override;
  uint32_t GetFlags() const override { return 0; }
  void SetFrameStamp(uint32_t stamp) override { mu32_DrawnStamp.store(stamp, std::memory_order_relaxed); }
  zev::PlyxVertexPool* GetVertexPool() override { return mp_VertexPool; }
  uint32_t GetVertexPoolBytes() const override { return mu32_FirstMemory + mu32_SecondMemory; }
  int32_t GetPlayerSlot() const override { return static_cast<int32_t>(mu32_Slot); }
  zev::PlyxMovie* Frame() override { return this; }

  const uint32_t mu32_Slot;
  uint16_t mu16_Viewport = 0;
  PlayerDesc m_Desc;
  int32_t mi32_MovieIndex = -1;
  big::Key m_TextureKey = big::InvalidKey;
  uint8_t mu8_StepLimit = 5;
  // The single-player modifier bound to it this frame, or null.
  Modifier_PLX* mp_Bound = nullptr;
  uint32_t mu32_FirstMemory = kDefaultFirstMemory;
  uint32_t mu32_SecondMemory = kDefaultSecondMemory;

 private:
  void ReleaseMovieData();
  // Gives back the texture its key names, with its own pixels.
  void ReleaseKeyTexture();

  int32_t mi32_Language = kNoLanguage;

  std::atomic<uint32_t> mu32_Flags;
  std::atomic<MovieData*> mp_Movie{nullptr};
  std::atomic<uint32_t> mu32_DrawnStamp{0};
  uint32_t mb_Started = 0;
  uint32_t mb_StartFailed = 0;
  uint32_t mu32_Accumulated = 0;
  uint16_t mu16_Width = 0;
  uint16_t mu16_Height = 0;
  renderer::MovieProjectorHandle* mp_Projector = nullptr;
  Texture* mp_Texture = nullptr;
  // The texture its key names, filled by the preloader; null without key.
  Texture* mp_KeyTexture = nullptr;
  zev::PlyxVertexPool* mp_VertexPool = nullptr;
  // The renderer's host the player was bound to, whose drawing context
  // gives the object and texture matrices; null without a renderer.
  zev::PlyxHost* mp_Host = nullptr;
  std::vector<MovieElement*> m_Elements;
};

// The size players take as their viewport: the renderer host's movie
// coordinate space, or the render surface's size when the host has none.
void HostDisplaySize(uint16_t* width, uint16_t* height);

}  // namespace Plyx
