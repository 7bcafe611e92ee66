#pragma once
// The movie modifier (kind 56, resource "PLX"): in mode 1 its file lists a
// movie set (movies, player groups, players) and it becomes the movie
// manager's main modifier; in mode 2 it names one movie and a player group
// and is bound each frame to a free player of that group, whose movie it
// shows on a surface of its owner (a projector the renderer keeps).
#include <atomic>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/services/renderer/video.h"
#include "world/modifier.h"

class ModifierKindFactory;

namespace Plyx {
class Player;
}

class alignas(16) Modifier_PLX final : public Modifier, public renderer::VideoInterface::MovieSurfaceSink {
 public:
  static constexpr uint32_t kKind = 56;
  static constexpr uint16_t kCurrentVersion = 8;
  static constexpr uint32_t kCapabilities = 0x400001;
  static constexpr uint32_t kCapabilitiesWithProjector = 0x400003;

  // A single-player block's surface as stored: a word, a visual key, and
  // for the invalid key the panel's width and height.
  struct SurfaceRecord {
    uint32_t mu32_Word = 0;
    big::Key m_VisualKey = big::InvalidKey;
    float mf_Width = 0.0f;
    float mf_Height = 0.0f;
    bool Read(StreamReader& reader);
  };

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
  void Reinit() override;
  // Mode 2: the modifier's state goes to the instance that shows its
  // surface (hidden while there is none).
  void Update(uint32_t changes) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return mp_Projector != nullptr ? kCapabilitiesWithProjector : kCapabilities; }
  // The instance of the projector's surface, which the world places and
  // registers with the owner; null without projector.
  void* GetVisualInstance() override { return ShownInstance(); }
  // The instance that shows the movie's surface; null without a projector.
  renderer::InstanceHandle* ShownInstance();
  // Render thread, when the surface is drawn: the attached player renders
  // onto it while its movie is active.
  void OnProjectorDraw() override;

  // The payload behind the common header for the stored version: versions
  // 5 to 8 in the current form, 0 to 4 (and anything above 8, read as 2)
  // in the old one. Registers the file's movies and creates its players;
  // false when the payload is damaged, with nothing of it made.
  bool ReadFields(StreamReader& reader);
  // Mode 1: the main modifier when there is none yet; mode 2: a group
  // modifier.
  void RegisterWithManager();

  // Binds the player (or none) to a mode-2 modifier: the player takes the
  // modifier's movie and is drawn on its projector.
  void AttachPlayer(Plyx::Player* player);
  Plyx::Player* GetAttachedPlayer() const { return mp_Attached.load(std::memory_order_acquire); }
  renderer::MovieProjectorHandle* GetProjector() const { return mp_Projector; }

  uint32_t mu32_Mode = 0;
  uint32_t mb_HasOwner = 0;
  // The modifier holds one reference on the movie manager.
  uint32_t mb_Counted = 0;
  uint32_t mu32_GroupId = 0;
  big::Key m_MovieKey = big::InvalidKey;
  uint32_t mu32_LogLevel = 0;
  // Read by the render thread when the surface is drawn.
  std::atomic<Plyx::Player*> mp_Attached{nullptr};

 private:
  void DestroyProjector();

  bool ReadNewFormat(StreamReader& reader, uint32_t version);
  bool ReadOldFormat(StreamReader& reader, uint32_t version);

  // Made with the modifier for an owner by this renderer, which destroys it.
  renderer::MovieProjectorHandle* mp_Projector = nullptr;
  renderer::VideoInterface* mp_ProjectorRenderer = nullptr;
};
