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

class StreamReader;
class Modifier;
class Modifier_PLX;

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
inline constexpr uint32_t kPlayerStepLimit = 0x40;

// One playing movie instance as the manager keeps it.
class Player {
 public:
  Player(uint32_t slot, const PlayerDesc& desc) : mu32_Slot(slot), m_Desc(desc), mu32_Flags(desc.mu32_Flags) {}

  uint32_t Flags() const { return mu32_Flags.load(std::memory_order_relaxed); }
  void SetFlags(uint32_t flags) { mu32_Flags.store(flags, std::memory_order_relaxed); }
  // Reads one stored player record past its name (the description, movie
  // key, texture key, viewport and step limit) for a file of that version.
  bool ReadDescription(StreamReader& reader, uint32_t version);

  uint32_t mu32_Slot;
  PlayerDesc m_Desc;
  std::atomic<uint32_t> mu32_Flags;
  int32_t mi32_MovieIndex = -1;
  big::Key m_TextureKey = big::InvalidKey;
  uint16_t mu16_Viewport = 0;
  uint8_t mu8_StepLimit = 0;
  // The movie key of the stored record, registered once the file was read.
  big::Key mu32_PendingMovieKey = big::InvalidKey;
  MovieData* mp_Movie = nullptr;
  // The single-player modifier bound to it this frame, or null.
  Modifier_PLX* mp_Bound = nullptr;
};

class MovieManager {
 public:
  static constexpr uint32_t kMaxPlayers = 32;
  static constexpr uint32_t kFileNameBytes = 260;
  // Frames at least this long run the update inline instead of as a job.
  static constexpr uint32_t kJobFrameLimitUs = 18000;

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
  // The frame's update: group modifiers are bound to their players.
  void Update();
  uint32_t GetFrameTime() const { return mu32_FrameTimeUs; }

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

 private:
  MovieManager();
  ~MovieManager();
  void GrowMovieTable(uint32_t count);
  int32_t TakeFirstFree();
  void AdvanceHint();
  // The player's modifier list, made when absent.
  std::vector<Modifier_PLX*>* ModifierListOf(const Player* player);

  uint32_t mu32_RefCount = 0;
  uint32_t mu32_FrameTimeUs = 0;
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
};

}  // namespace Plyx
