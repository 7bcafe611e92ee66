#pragma once
// The engine's owner of the interface movies: the movie table (by key and by
// index), the players (at most 32), the player groups that world-projected
// movies bind to, the main movie-set modifier and the key-to-file-name table
// movies use to name other files.
//
// The render thread reads entry flags, player flags and the player table
// without a lock: flags are relaxed atomics, the table is published with
// release stores; players are created or released only while the render
// thread is idle (loading and destruction).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "kernel/big/key.h"
#include "storage/big/hashmapu32.h"
#include "ui/movietext.h"
#include "ui/player.h"
#include "ui/streamregistry.h"

class StreamReader;
namespace renderer {
class FrameInterface;
}
class Modifier;
class Modifier_PLX;

namespace Plyx {

class MovieCallBridge;
class MovieTranslatorBridge;
class PlyxEngineServices;
class InputForwarder;

class MovieManager {
 public:
  static constexpr uint32_t kMaxPlayers = 32;
  static constexpr uint32_t kFileNameBytes = 260;
  // Frames at least this long run the update inline instead of as a job.
  static constexpr uint32_t kJobFrameLimitUs = 18000;
  // Under the second project (descriptor 1) this player slot gets these
  // memory sizes.
  static constexpr uint32_t kLargeMemorySlot = 9;
  static constexpr uint32_t kLargeFirstMemory = 0x40000;
  static constexpr uint32_t kLargeSecondMemory = 0x10000;

  struct KeyFileName {
    char ma_Name[kFileNameBytes];
    big::Key m_Key;
  };

  static MovieManager* GetOrCreate();
  static MovieManager* Get();
  static void Destroy();
  static void AddRef();
  // The new count (0 when it already was); the manager goes at 0.
  static uint32_t Release();

  // The movie index of the key, registering it when new (preferred index
  // -1: the first free one).
  int32_t RegisterMovieKey(big::Key key, int32_t preferred = -1);
  int32_t GetMovieIndexFromKey(big::Key key) const;
  void ReleaseMovie(int32_t index);
  // Asks the preloader for the movie file of a registered index.
  void RequestMovieLoad(int32_t index);
  uint32_t GetMovieCount() const { return static_cast<uint32_t>(m_Entries.size()); }
  MovieEntry* GetEntry(int32_t index);
  MovieData* GetMovieData(int32_t index);

  // A new player at the first empty slot; null when all 32 are taken.
  Player* CreatePlayer(const PlayerDesc* desc);
  void ReleasePlayer(uint32_t slot);
  Player* GetPlayer(uint32_t slot) const;
  uint32_t GetPlayerCount() const { return mu32_PlayerCount.load(std::memory_order_acquire); }

  // The mode-1 block of a movie modifier file. Counts are checked against
  // the bytes left before anything is made; false with nothing registered
  // or created when the block is damaged or fewer than trailingBytes
  // follow it.
  bool LoadMovieSet(StreamReader& reader, uint32_t version, uint32_t trailingBytes = 0);
  // After a movie set and its movies loaded: players take their movie's
  // data and the groups' players are made.
  void ResolveAfterLoad();
  void SetMainModifier(Modifier_PLX* modifier);
  Modifier_PLX* GetMainModifier() const { return mp_Main; }
  void RegisterGroupModifier(Modifier_PLX* modifier);
  void UnregisterModifier(Modifier_PLX* modifier);
  const std::vector<Modifier_PLX*>* FindPlayerModifiers(const Player* player) const;
  void RemoveModifierFromPlayers(Modifier_PLX* modifier);
  // Binds every registered single-player modifier to the first player of
  // its group that has none this frame.
  void BindGroupModifiers();
  // The players of a group, created from the group's description once.
  void CreateGroupPlayers();
  const std::vector<Player*>* FindGroupPlayers(uint32_t groupId) const;
  const std::vector<PlayerDesc>& GetGroups() const { return m_Groups; }

  // The engine frame's entry, once per frame: with the job flag the
  // update is queued for the job worker (frames shorter than 18 ms), without
  // it the update runs here (frames of 18 ms or more). True when the update
  // ran or was queued.
  bool UpdateFrame(uint32_t microseconds, bool asJob);
  // The frame's update: group modifiers are bound to their players, and
  // the active players of active movies take input and advance (those on
  // the render thread excepted).
  void Update();
  uint32_t GetFrameTime() const { return mu32_FrameTimeUs; }
  // True from the queuing of the frame's player job until its update ran:
  // the job binds movie modifiers on the worker, so the frame leaves them
  // alone until then.
  bool IsJobPending() const { return mb_JobPending.load(std::memory_order_acquire); }
  uint32_t GetFrameStamp() const { return mu32_FrameStamp; }
  // The render thread's part: movies flagged for it advance, then the
  // players drawn into their own texture draw.
  void AdvanceRenderThreadMovies(uint32_t microseconds);
  void RenderTexturePlayers();
  // The back buffer changed size (render thread): every player restarts
  // at the new size, and the refresh of what the main thread owns (the
  // preloader's queue, the logic graphs' active list, the texture
  // registry) is left to the next frame update.
  void OnDisplayResize();
  // The main thread's part of a resize, once per resize: with the
  // preloader held, its pending work runs, the logic graphs' active list
  // is reset and the registry's textures are refreshed.
  void FinishDisplayResize();
  bool IsResizePending() const { return mb_ResizePending.load(std::memory_order_acquire); }
  // At most once per rendered frame: every player back to its description.
  void ResetPlayers();
  InputForwarder* GetInputForwarder() { return mp_Input; }

  MovieTextTranslator& GetTranslator() { return m_Translator; }
  MovieCallHandler& GetCallHandler() { return m_CallHandler; }

  // Clears (1) or sets (0) the input bit of every movie entry.
  void SetInputBlocked(uint32_t flag);
  // 1 when the player's movie clears its area with its background colour.
  uint32_t PlayerMovieDrawsBackground(uint32_t slot);

  // The key-to-file-name table: a count, then {260-byte name, key} each.
  // A table whose count exceeds its bytes is refused and the old one kept.
  bool ReadKeyFileNameTable(StreamReader& reader);
  bool LoadKeyFileNameTable(big::Key key);
  big::Key FindKeyByFileName(const char* name) const;
  uint32_t GetKeyFileNameCount() const { return static_cast<uint32_t>(m_KeyFileNames.size()); }

  // The open streams movies may name ("^XXXXXXXX^" names).
  StreamRegistry& GetStreams() { return m_Streams; }

 private:
  MovieManager();
  ~MovieManager();
  void GrowMovieTable(uint32_t count);
  void UpdatePlayers();
  int32_t TakeFirstFree();
  void AdvanceHint();
  // The player's modifier list, made when absent.
  std::vector<Modifier_PLX*>* ModifierListOf(const Player* player);

  uint32_t mu32_RefCount = 0;
  uint32_t mu32_FrameTimeUs = 0;
  uint32_t mu32_FrameStamp = 0;
  std::atomic<bool> mb_JobPending{false};
  std::atomic<bool> mb_ResizePending{false};
  // Hands a resize's main-thread part to the world's deferred calls, which
  // the main thread runs at the frame's hand-over.
  class ResizeRelay final : public DeferredCallTarget {
   public:
    explicit ResizeRelay(MovieManager& manager) : m_Manager(manager) {}
    uint32_t Execute(DeferredCall* record) override;

   private:
    MovieManager& m_Manager;
  };
  ResizeRelay m_ResizeRelay{*this};
  renderer::FrameInterface* mp_FrameRenderer = nullptr;
  // The frame of the last player reset (all ones: none yet).
  uint32_t mu32_ResetStamp = 0xFFFFFFFFu;
  // The library was started by this manager (one reference), with the
  // memory callbacks it installed when the embedding had none.
  bool mb_LibraryStarted = false;
  bool mb_InstalledMemory = false;
  MovieCallBridge* mp_CallBridge = nullptr;
  MovieTranslatorBridge* mp_TranslatorBridge = nullptr;
  PlyxEngineServices* mp_HostServices = nullptr;
  InputForwarder* mp_Input = nullptr;
  Modifier_PLX* mp_Main = nullptr;
  // Deques: the preloader writes into a movie's data slot while later keys
  // grow the table.
  std::deque<MovieEntry> m_Entries;
  std::deque<MovieData*> m_Data;
  std::vector<big::Key> m_Keys;
  big::HashMapU32<int32_t> m_KeyMap;
  uint64_t mu64_FreeMask = 0;
  int32_t mi32_Hint = -1;
  std::array<std::atomic<Player*>, kMaxPlayers> m_Players{};
  std::atomic<uint32_t> mu32_PlayerCount{0};
  // Keyed by player slot + 1 (0 is the empty key).
  big::HashMapU32<uint32_t> m_PlayerModifierMap;
  std::vector<std::vector<Modifier_PLX*>> m_PlayerModifiers;
  std::vector<PlayerDesc> m_Groups;
  big::HashMapU32<uint32_t> m_GroupMap;
  std::vector<std::vector<Player*>> m_GroupPlayers;
  std::vector<Modifier_PLX*> m_GroupModifiers;
  std::vector<KeyFileName> m_KeyFileNames;
  MovieTextTranslator m_Translator;
  MovieCallHandler m_CallHandler;
  StreamRegistry m_Streams;
};

}  // namespace Plyx
