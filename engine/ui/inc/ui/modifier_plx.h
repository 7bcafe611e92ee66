#pragma once
// The movie modifier (kind 56, resource "PLX"): in mode 1 its file lists a
// movie set (movies, player groups, players) and it becomes the movie
// manager's main modifier; in mode 2 it names one movie and a player group
// and is bound each frame to a free player of that group.
#include <cstdint>

#include "kernel/big/key.h"
#include "world/modifier.h"

class ModifierKindFactory;

namespace Plyx {
class Player;
}

class alignas(16) Modifier_PLX final : public Modifier {
 public:
  static constexpr uint32_t kKind = 56;
  static constexpr uint16_t kCurrentVersion = 8;

  Modifier_PLX();
  ~Modifier_PLX() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".plx" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void Unregister(bool destroy) override;
  // Mode 1: the owner's text lists serve the movies' translations, and the
  // set's players take their movies.
  void ResolveReferences() override;
  // Flag updates put the players back to their descriptions (once a
  // rendered frame).
  void Update(uint32_t changes) override;
  void RegisterAILibrary() override;

  // The payload behind the common header for the stored version: versions
  // 5 to 8 in the current form, 0 to 4 (and anything above 8, read as 2)
  // in the old one. Registers the file's movies and creates its players;
  // false when the payload is damaged, with nothing of it made.
  bool ReadFields(StreamReader& reader);
  // Mode 1: the main modifier when there is none yet; mode 2: a group
  // modifier.
  void RegisterWithManager();

  // Binds the player (or none) to a mode-2 modifier: the player takes the
  // modifier's movie.
  void AttachPlayer(Plyx::Player* player);
  uint32_t GetTypeFlags() const { return 0x400001; }

  uint32_t mu32_Mode = 0;
  uint32_t mb_HasOwner = 0;
  // The modifier holds one reference on the movie manager.
  uint32_t mb_Counted = 0;
  uint32_t mu32_GroupId = 0;
  big::Key m_MovieKey = big::InvalidKey;
  uint32_t mu32_LogLevel = 0;
  Plyx::Player* mp_Attached = nullptr;

 private:
  bool ReadNewFormat(StreamReader& reader, uint32_t version);
  bool ReadOldFormat(StreamReader& reader, uint32_t version);
};
