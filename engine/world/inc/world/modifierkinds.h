#pragma once
// Modifier kinds whose classes the world owns besides groups, networks,
// text lists and render parameters: the lightmap layer (85) and
// the logic graph (87); and the
// stand-in of every kind whose class belongs to a subsystem above the
// world. A stand-in loads and keeps its stored data and does nothing else;
// the owning subsystem's factory (ModifierKindRegistry::SetFactory) takes
// the kind over.
#include <cstdint>
#include <vector>

#include "kernel/stream/streamreader.h"
#include "world/modifier.h"

class Gao;
class LogicGraph;
class ModifierKindFactory;

// Installs the world's own kinds as the registry's default factories.
void WorldKinds_InstallDefaults();
void WorldKinds_RemoveDefaults();

// --- Lightmap layer ---------------------------------------------------------------

struct LightmapLayerEntry {
  static constexpr uint32_t kMaxTextures = 3;
  uint32_t mu32_Key = 0;  // the object the layers go to
  uint32_t mau32_TextureKeys[kMaxTextures] = {};
  void* map_Textures[kMaxTextures] = {};
  uint16_t mau16_Values[kMaxTextures] = {};
  uint16_t mu16_TextureCount = 0;
  uint16_t mau16_Words[2] = {};
};

class Modifier_LML : public Modifier {
 public:
  static constexpr uint32_t kKind = 85;
  static constexpr float kTimeBudget = 0.003f;

  Modifier_LML();
  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return mu32_Capabilities; }
  void PrepareFrame(float step) override;
  void ResolveReferences() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  bool ReadFields(StreamReader& reader);
  // The budgeted passes of one frame, with the clock in seconds.
  void PrepareFrameAt(double (*clock)());

  std::vector<LightmapLayerEntry> m_Entries;
  std::vector<uint32_t> m_Pending;  // entries whose object is not loaded
  std::vector<uint32_t> m_Applied;  // entries given to their object
  uint32_t mu32_Capabilities = kCapPrepareFrame;
  double md_StartTime = 0.0;

 private:
  void ApplyEntry(uint32_t index);
  void TakeTextures(LightmapLayerEntry& entry);
  void ReleaseTextures(LightmapLayerEntry& entry);
  bool TexturesLoaded(const LightmapLayerEntry& entry) const;
};

// --- Logic graph ---------------------------------------------------------------------

class Modifier_VEL : public Modifier {
 public:
  static constexpr uint32_t kKind = 87;

  Modifier_VEL();
  ~Modifier_VEL() override;
  void Unregister(bool destroy) override;
  void Reinit() override;
  void OnLoaded() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;

  bool ReadFields(StreamReader& reader);
  // Takes the graph and registers it with the logic-graph engine.
  void AdoptGraph(LogicGraph* graph);

  uint16_t mu16_GraphId = 0;
  LogicGraph* mp_Graph = nullptr;

 private:
  void DropGraph();
};

// --- Stand-ins -----------------------------------------------------------------------

class Modifier_StandIn : public Modifier {
 public:
  // The owner of the kind's class, for the log line.
  static const char* OwnerOf(uint32_t kind);
  // Forgets which kinds were logged (tests).
  static void ResetLogged();

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return mu32_Capabilities; }
  void Apply(float /*step*/) override { NoteUnused(); }
  void PrepareFrame(float /*step*/) override { NoteUnused(); }
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;

  // Keeps every byte of the resource after the common header.
  bool ReadFields(StreamReader& reader);
  // Logs once per kind that the kind's class is not linked.
  void NoteUnused() const;

  std::vector<uint8_t> m_Stored;
  uint32_t mu32_Capabilities = 0;
};

template <uint32_t K>
class StandInKind final : public Modifier_StandIn {
 public:
  static constexpr uint32_t kKind = K;
  StandInKind();
  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
};

