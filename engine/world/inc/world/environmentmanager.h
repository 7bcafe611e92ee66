#pragma once
// The environment of the four views: every frame, for each sub-block bit of
// a view's render settings, the record of the highest priority that offers
// the bit wins, and the view's live record fades from what it showed to the
// winner. Records come from render-parameters modifiers: a world's modifier
// offers its record every frame it is applied, an object's modifier offers
// a zone, weighted by where the camera stands. A base record of priority 0
// with every bit always competes, so every bit always has a source.
//
// The records themselves are the renderer's (renderer::EnvironmentInterface):
// without it the manager keeps nothing and does nothing. Main thread only.
#include <cstdint>
#include <vector>

#include "kernel/math/vector.h"
#include "kernel/services/environment.h"

class Modifier;
class Modifier_RDP;
class RenderSettings;

class EnvironmentManager {
 public:
  static constexpr uint32_t kViewCount = 4;
  static constexpr uint32_t kBitCount = renderer::SettingsHeader::kBitCount;
  static constexpr uint32_t kAllBits = renderer::SettingsHeader::kAllBits;
  // A duration below this is stretched to it (0 still finishes at once).
  static constexpr float kMinDuration = 0.001f;
  static constexpr uint32_t kBaseBackColor = 0xFFC0C0C0;

  struct Entry {
    RenderSettings* mp_Settings;
    Modifier* mp_Modifier;
  };
  struct Transition {
    RenderSettings* mp_Target = nullptr;
    float mf_Start = 0.0f;
    float mf_Duration = 0.0f;
  };
  struct View {
    RenderSettings* mp_Live = nullptr;
    RenderSettings* mp_Snapshot = nullptr;
    RenderSettings* mp_ZoneMix = nullptr;
    Transition ma_Transitions[kBitCount];
    uint32_t mau32_PreviousPriority[kBitCount] = {};
    uint32_t mu32_InProgress = 0;
  };

  EnvironmentManager();
  ~EnvironmentManager();
  EnvironmentManager(const EnvironmentManager&) = delete;
  EnvironmentManager& operator=(const EnvironmentManager&) = delete;

  // The manager of the engine world, or null.
  static EnvironmentManager* Get();
  static void SetCurrent(EnvironmentManager* manager);

  // False when the renderer's environment is absent or a record could not
  // be made; the manager then does nothing.
  bool IsValid() const { return mb_Valid; }

  // Settings offered for the current frame (emptied by BeginFrame).
  void OfferSettings(RenderSettings* settings, Modifier* modifier) { Offer(m_Active, settings, modifier); }
  // A zone, kept until its modifier leaves.
  void OfferZone(RenderSettings* settings, Modifier_RDP* modifier);
  // Forgets the modifier's records; a transition that fades to one of them
  // fades to the base record instead.
  void RemoveModifier(Modifier* modifier);
  void BeginFrame() { m_Active.clear(); }
  void ResetForWorldSwitch();
  // The per-frame update of one view: camera is where zones are weighed,
  // now is the game time in seconds. Nothing while an override is set.
  void Update(uint32_t view, const mth::Vector3& camera, bool zonesOn, float now);

  // What the renderer receives for a view.
  RenderSettings* GetRendererSettings(uint32_t view) const;
  void SetOverride(RenderSettings* settings) { mp_Override = settings; }
  // The record scripts read and change: the override when there is one,
  // else the first view's live record while it blends, else the base.
  RenderSettings* GetActiveRecord() const {
    if (mp_Override != nullptr) return mp_Override;
    if (ma_Views[0].mu32_InProgress != 0 && ma_Views[0].mp_Live != nullptr) return ma_Views[0].mp_Live;
    return mp_Base;
  }
  renderer::EnvironmentInterface* GetEnvironment() const { return mp_Env; }
  void SetBaseOnly(bool on) { mu32_BaseOnly = on ? 1 : 0; }
  // On while the camera tracker has the world paused: a load then makes
  // its last world current even when a current world exists.
  void SetTracking(bool on) { mu32_Tracking = on ? 1 : 0; }
  bool IsTracking() const { return mu32_Tracking != 0; }

  const View& GetView(uint32_t view) const { return ma_Views[view]; }
  RenderSettings* GetBaseRecord() const { return mp_Base; }
  uint32_t GetActiveCount() const { return static_cast<uint32_t>(m_Active.size()); }
  uint32_t GetZoneCount() const { return static_cast<uint32_t>(m_Zones.size()); }

 private:
  struct Zone {
    RenderSettings* mp_Settings;
    Modifier_RDP* mp_Modifier;
    renderer::SettingsHeader m_Header;
    float mf_Weight;
    float maf_BitWeight[kBitCount];
  };

  static void Offer(std::vector<Entry>& list, RenderSettings* settings, Modifier* modifier);
  bool Init();
  void Free();
  void ResetLive(View& view);
  void WeighZones(const mth::Vector3& camera);
  void LayerZones();
  void MixZones(View& view, float now);
  void BlendBit(View& view, RenderSettings* source, RenderSettings* target, uint32_t bit, float factor,
                bool finished, float now);

  renderer::EnvironmentInterface* mp_Env = nullptr;
  View ma_Views[kViewCount];
  RenderSettings* mp_Override = nullptr;
  RenderSettings* mp_Missing = nullptr;
  RenderSettings* mp_Base = nullptr;
  uint32_t mu32_BaseOnly = 0;
  uint32_t mu32_Tracking = 0;
  std::vector<Entry> m_Active;
  std::vector<Zone> m_Zones;
  std::vector<uint32_t> m_ZoneLists[kBitCount];
  float maf_MixCoverage[kBitCount] = {};
  Modifier_RDP* mp_MixOwner = nullptr;
  bool mb_Valid = false;
};
