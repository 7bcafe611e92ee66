#pragma once
// The two modifier kinds that tie world objects to the navigation bridge:
// the navigation modifier (kind 80, resource "NAV_") carries navigation
// meshes and navigation links and follows an anchor object, and the mobile
// obstacle (kind 81, resource "NMOB") reports a moving object so that the
// meshes are patched around it. Their script library is NAV_.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "kernel/services/navigation.h"
#include "world/modifier.h"

class ModifierKindFactory;

namespace navigation {

// A link clearance query: a link from A to B, its width and height (the
// patch edges the bridge reports are tested the same way).
using LinkClearanceQuery = PatchEdgeQuery;
// Flag 2: the lower ray across the link's middle hit; flag 1: the upper.
struct LinkClearance {
  uint32_t mu32_Flags = 0;
  float mf_Value = 0.0f;
};

}  // namespace navigation

namespace navigation {
// The navigation modifiers' patch-edge answer, their link clearance test
// ("navigation::NavEdgeTest", bound as navigation::EdgeTestInterface).
extern com::ClassDescriptor g_NavEdgeTestDescriptor;
}  // namespace navigation

class Modifier_NAV final : public Modifier {
 public:
  static constexpr uint32_t kKind = 80;
  static constexpr uint16_t kCurrentVersion = 17;
  // Links on layers from this one on are read past and dropped.
  static constexpr uint8_t kLayerCount = 8;

  // The bridge's view of the modifier: the anchor object's place.
  class Listener final : public navigation::ActorSource {
   public:
    explicit Listener(Modifier_NAV* modifier) : mp_Modifier(modifier) {}
    void FillFootprint(navigation::ActorFootprint* out) override;
    uint16_t GetActorNumber() override { return 0; }
    uint32_t GetState() override { return 0; }

   private:
    Modifier_NAV* mp_Modifier;
  };

  Modifier_NAV();
  ~Modifier_NAV() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a ".nav" resource (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reinit() override;
  void RegisterAILibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void OnLoaded() override;

  // The payload behind the common header, for the stored version. The
  // modifier changes only once the whole payload was read; meshes the
  // bridge made from it are its own from then on.
  bool ReadFields(StreamReader& reader);

  // The client operations: the anchor object's position, global matrix and
  // world box (neutral without an anchor), and the matrix handed on to the
  // bridge when it changed in any word.
  mth::Vector3 GetAnchorPosition() const;
  void GetAnchorMatrix(float out[4][4]) const;
  void GetAnchorBox(mth::Vector3* min, mth::Vector3* max) const;
  void UpdateTransform();
  // Places the meshes with the anchor's matrix (identity without one);
  // true when the bridge took it.
  bool ApplyTransform();
  // Two rays across the middle of the link, at a third and at two thirds
  // of its height, each three widths long. Every navigation modifier hands
  // the bridge this test for the edges of the actor patches.
  static navigation::LinkClearance TestLinkClearance(const navigation::LinkClearanceQuery& query);

  Listener m_Listener{this};
  std::vector<navigation::NavlinkDescriptor> m_Navlinks;
  big::Key m_AnchorKey = big::InvalidKey;
  Gao* mp_Anchor = nullptr;
  std::vector<uint64_t> m_MeshIds;
  uint32_t mb_NavmeshAvailable = 0;
  float m_DynNavmeshUpdateSuggestedTimeSlice = 1.0f;
  uint32_t m_isMasterNavmesh = 0;
  float maf_LastMatrix[4][4] = {};
  bool mb_ListenerRegistered = false;
};

class Modifier_NMOB final : public Modifier {
 public:
  static constexpr uint32_t kKind = 81;

  // The bridge's view of the obstacle: its footprint (the owner's matrix
  // and the footprint box), its 16-bit number and its enabled word.
  class Obstacle final : public navigation::ActorSource {
   public:
    explicit Obstacle(Modifier_NMOB* modifier) : mp_Modifier(modifier) {}
    void FillFootprint(navigation::ActorFootprint* out) override;
    uint16_t GetActorNumber() override;
    uint32_t GetState() override;

   private:
    Modifier_NMOB* mp_Modifier;
  };

  Modifier_NMOB();
  ~Modifier_NMOB() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  void RegisterAILibrary() override;
  void Apply(float step) override;
  void SetApplied(bool on, uint32_t flag) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override { RegisterObstacle(); }

  bool ReadFields(StreamReader& reader);

  // Registers with the bridge (when not yet) and, when the obstacle is
  // usable, sends the owner's matrix and becomes active.
  void RegisterObstacle();
  // Leaves the bridge; with destroyMeshes the obstacle's meshes also leave
  // the owner's navigation modifier.
  void UnregisterObstacle(bool destroyMeshes);
  // The throttled resend of a registered, active obstacle's matrix.
  void ThrottledUpdate();
  // Enabled, applied, and the owner wants to be applied.
  bool IsUsable() const;
  // With box, the footprint becomes the owner's visual box (0.4 on a side
  // without one); with position, the position the owner's.
  void RefreshFootprint(bool position, bool box);

  Obstacle m_Obstacle{this};
  uint16_t mu16_ObstacleId = 0;
  uint8_t mu8_Registered = 0;
  uint8_t mu8_Active = 0;
  float maf_LastSent[4][4] = {};
  float mf_LastCheck = 0.0f;
  float mf_LastMove = 0.0f;
  float mf_CheckInterval = 0.1f;
  float mf_Tolerance = 0.5f;
  float mf_SettleTime = 1.0f;
  // The file's setting: the enabled word the bridge reads as the state.
  uint32_t mu32_Enabled = 1;
  mth::Vector3 m_Position;
  mth::Vector3 m_FootprintMin{-0.2f, -0.2f, -0.2f};
  mth::Vector3 m_FootprintMax{0.2f, 0.2f, 0.2f};
  std::vector<uint64_t> m_MeshIds;
  bool mb_HasMeshes = false;  // the last mesh query found the obstacle's multistate

 private:
  void TakeOwnerMatrix(float out[4][4]) const;
  void Send(const float matrix[4][4]);
};

// The NAV_ script library, registered on the navigation kind.
void NAV_RegisterLibrary(uint32_t kind);
void NAV_BuildNavmesh(Modifier* navigation);
// The link (high << 32) + low, low sign-extended, switched on or off.
void NAV_enableNavlink(Modifier* navigation, int32_t high, int32_t low, bool enable);
