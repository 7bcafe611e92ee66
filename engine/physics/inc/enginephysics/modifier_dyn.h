#pragma once
// The dynamics modifier (kind 21, "Dynamic"): a character-style motion of
// the owner computed by the engine. A speed changes under gravity, a
// per-axis linear friction and a traction force; simple shapes (spheres,
// boxes, ellipses) are swept from the owner's previous-frame placement to
// its current one against the triangles of the collision maps the spatial
// registry finds near it, and every contact met becomes a report scripts
// can read. The step runs in the world's fixed-step apply pass.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/transform.h"
#include "world/modifier.h"

class ModifierKindFactory;
class StreamReader;
struct SpatialRegistryEntry;

namespace physics {

class Modifier_COB;
struct GameMaterial;

// The largest diagonal term of the transform's scale (1 without scale).
float LargestScale(const Transform& t);

// One collision shape, in the owner's local frame. A box keeps its minimum
// and maximum relative to the centre.
struct ZDMShape {
  static constexpr uint8_t kSphere = 0;
  static constexpr uint8_t kBox = 1;
  static constexpr uint8_t kEllipse = 2;
  // Shape flags.
  static constexpr uint8_t kUnscaled = 0x1;
  static constexpr uint8_t kEndOfCollision = 0x2;
  static constexpr uint8_t kWallOnly = 0x4;
  // Body bytes of each type in a stored file.
  static constexpr uint32_t kSphereBytes = 20;
  static constexpr uint32_t kBoxBytes = 40;
  static constexpr uint32_t kEllipseBytes = 28;

  uint8_t mu8_Type = 0;
  uint8_t mu8_Flags = 0;
  mth::Vector3 m_Centre;
  // Sphere: radius in [0]. Box: minimum [0..2], maximum [3..5]. Ellipse:
  // radii [0..2].
  float maf_Data[6] = {};

  bool IsKnown() const { return mu8_Type <= kEllipse; }
  float& Radius() { return maf_Data[0]; }
  float Radius() const { return maf_Data[0]; }
  mth::Vector3 Min() const { return {maf_Data[0], maf_Data[1], maf_Data[2]}; }
  mth::Vector3 Max() const { return {maf_Data[3], maf_Data[4], maf_Data[5]}; }
  mth::Vector3 Radii() const { return Min(); }
  void SetMin(const mth::Vector3& v) { maf_Data[0] = v.x, maf_Data[1] = v.y, maf_Data[2] = v.z; }
  void SetMax(const mth::Vector3& v) { maf_Data[3] = v.x, maf_Data[4] = v.y, maf_Data[5] = v.z; }
};

// One contact met by a sweep.
struct DynReport {
  // Report flags.
  static constexpr uint32_t kWall = 0x1;
  static constexpr uint32_t kGround = 0x2;
  static constexpr uint32_t kFacingAway = 0x10000000;
  static constexpr uint32_t kEmbeddedEdge = 0x20000000;
  static constexpr uint32_t kDidNotMove = 0x40000000;
  static constexpr uint32_t kStartOverlap = 0x80000000;

  Modifier_COB* mp_Colmap = nullptr;
  mth::Vector3 m_ContactPoint;
  mth::Vector3 m_Speed;
  Transform m_Placement;  // its translation is the report's position
  mth::Vector3 m_ContactNormal;
  mth::Vector3 m_TriangleNormal;
  float mf_Travelled = 0.0f;
  uint32_t mu32_Triangle = 0;
  uint32_t mu32_Element = 0;
  uint32_t mu32_Flags = 0;
  uint32_t mu32_Shape = 0;
  const GameMaterial* mp_GameMaterial = nullptr;
  const GameMaterial* mp_MaterialEntry = nullptr;
  uint32_t mu32_Consumed = 0;
  int32_t mi32_NextApplied = -1;
};

// Gather flags of one contact pass.
inline constexpr uint32_t kGatherStartOverlap = 0x1;
inline constexpr uint32_t kGatherEmbeddedEdge = 0x2;
inline constexpr uint32_t kGatherFacingAway = 0x4;
inline constexpr uint32_t kGatherDidNotMove = 0x8;

// The sweep of one shape against one colmap, in the colmap's frame unless
// said otherwise.
struct DynSweep {
  const Transform* mp_Global = nullptr;  // G, the owner's current placement
  const Transform* mp_Old = nullptr;     // O, its previous-frame placement
  Transform m_Colmap;                    // C, the colmap owner's placement
  Transform m_InverseGlobal;
  Transform m_InverseColmap;
  Modifier_COB* mp_Colmap = nullptr;
  mth::Vector3 m_Start;  // s
  mth::Vector3 m_End;    // e
  mth::Vector3 m_Move;
  float mf_Length = 0.0f;  // L
  mth::Vector3 m_Direction;
  mth::Vector3 m_SphereCentre;
  float mf_SphereRadius = 0.0f;
  float mf_WorldRadius = 0.0f;  // r
  float mf_Radius = 0.0f;       // r' in colmap units
  mth::Vector3 m_ShapeCentreLocal;
  // Oriented box of a box shape.
  mth::Vector3 m_BoxAxes[3];
  float maf_BoxHalf[3] = {};
  mth::Vector3 m_EllipseRadii;
};

class Modifier_DYN : public Modifier {
 public:
  static constexpr uint32_t kKind = 21;
  static constexpr uint32_t kCurrentVersion = 4;
  static constexpr uint32_t kCapabilities = 0x2000001;
  // Dynamics flags.
  static constexpr uint32_t kKinematic = 0x1;
  static constexpr uint32_t kLocalAxes = 0x2;
  static constexpr uint32_t kNeverRest = 0x8;
  static constexpr uint32_t kResting = 0x10;
  static constexpr uint32_t kOnGround = 0x20;
  static constexpr uint32_t kAlwaysResolve = 0x40;
  static constexpr uint32_t kVerticalOnly = 0x100;
  static constexpr uint32_t kStopOnReverse = 0x200;
  static constexpr uint32_t kStuck = 0x10000000;
  // Contact state bits.
  static constexpr uint32_t kWallApplied = 0x1;
  static constexpr uint32_t kGroundApplied = 0x2;
  // Colmap modifier flag that makes a character standing on it its child.
  static constexpr uint32_t kColmapCarries = 0x20000;
  static constexpr uint32_t kReportGrowth = 10;
  static constexpr uint32_t kUnCollidableGrowth = 5;

  Modifier_DYN();
  ~Modifier_DYN() override;

  static ModifierKindFactory& Factory();

  // Modifier operations.
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  void Reset() override;
  uint32_t GetCapabilities() override { return kCapabilities; }
  void RegisterAILibrary() override;
  void Apply(float step) override;
  void Update(uint32_t changes) override;
  void SetApplied(bool on, uint32_t flag) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Keyed access for lower layers (keys are the script library's function
  // numbers): SetVector(30) sets the speed, SetInt(5, set, clear) changes
  // the dynamics flags, GetInt(6) reads them.
  void SetVector(uint64_t key, const mth::Vector3& value) override;
  void SetInt(uint64_t key, uint32_t set, uint32_t clear) override;
  uint32_t GetInt(uint64_t key) override;

  // The preloader callback of ".dyn" files: a new modifier for the
  // request's owner, or null (nothing kept).
  static void* ReadFile(const big::Key* key);
  // The payload behind the common header, for a file of the version, up
  // to end. False for a damaged body (shapes read so far are dropped).
  bool ReadBody(StreamReader& reader, uint32_t version, uint32_t end);

  // Shapes.
  int32_t AddShape(uint8_t type, bool initialise);
  uint32_t GetShapeCount() const { return static_cast<uint32_t>(mpt_Shapes.size()); }
  ZDMShape* GetShape(uint32_t i) { return i < mpt_Shapes.size() ? &mpt_Shapes[i] : nullptr; }
  // The largest extent (box), radius (sphere) or largest radius (ellipse);
  // -1 for an index out of range or another type.
  float GetShapeSize(uint32_t i) const;
  void SetShapeSize(uint32_t i, const mth::Vector3& size);
  bool GetShapeCentre(uint32_t i, mth::Vector3& out) const;
  void SetShapeCentre(uint32_t i, const mth::Vector3& centre);
  // The centre in world space (the owner's translation for another type);
  // false out of range.
  bool GetShapeCentreWorld(uint32_t i, mth::Vector3& out);
  // The registry box: the union of the shapes' boxes relative to the
  // owner's position, +-100 without shapes.
  void RefreshBounds();
  // The entry follows the owner's translation and previous transform
  // (again after the owner's transform slots moved).
  void RebindOwnerTransform();
  void ComputeBounds(mth::Vector3& outMin, mth::Vector3& outMax);

  // Reports.
  DynReport* AddReport(const DynReport& report);
  void ClearReports();
  void DropDyingReports();
  uint32_t GetReportCount() const { return mu32_ReportCount; }
  uint32_t GetReportCapacity() const { return mu32_ReportCapacity; }
  DynReport* GetReport(uint32_t i) { return i < mu32_ReportCount ? &mpt_Reports[i] : nullptr; }
  // The n-th report of the applied list (newest first) whose flags share a
  // bit with mask; null when there is none.
  DynReport* FindAppliedReport(uint32_t n, uint32_t mask);
  uint32_t CountAppliedReports(uint32_t mask);

  // Objects whose colmaps this modifier ignores.
  void AddUnCollidable(Gao* object);
  void RemoveUnCollidable(Gao* object);
  bool IsUnCollidable(const Gao* object) const;
  uint32_t GetUnCollidableCount() const { return mu32_UnCollidableCount; }

  // Contact gathering.
  void GatherContacts(bool initial, uint32_t iteration, uint32_t& gatherFlags);
  void TestColmap(Modifier_COB* colmap, bool initial, uint32_t& gatherFlags);
  void PrepareShapeSweep(uint32_t shape, Modifier_COB* colmap);
  void SweepShape(uint32_t shape, uint32_t& gatherFlags);

  // The step and its parts.
  DynReport* ResolveContacts(bool initial, uint32_t iteration, uint32_t& stop, uint32_t& gatherFlags);
  void RespondToContact(const DynReport& report, float step);
  // One pass at the current placement; 1 when the shapes overlap colmap
  // geometry at the start (the nearest such report is consumed).
  int32_t TestShapeOverlap();
  // New size and centre for a shape, pushing the owner out of what the
  // bigger shape overlaps; 0 (everything put back) when it does not fit.
  int32_t CheckAndSetShape(uint32_t shape, const mth::Vector3& size, const mth::Vector3& centre);

  // The scratch set of tested triangles (grown to the geometry's count).
  uint32_t GetScratchBits() const { return static_cast<uint32_t>(m_TestedTriangles.size() * 32); }
  // Game-material lookups of the crossable filter since construction.
  uint32_t GetMaterialLookups() const { return mu32_MaterialLookups; }

  SpatialRegistryEntry* mp_SpatialEntry = nullptr;
  DynSweep m_Sweep;
  float mf_MaxStep = 0.0f;
  float mf_WallCosAngle = 0.5f;
  uint32_t mu32_CrossableMask = 0;
  uint32_t mu32_UpwardClamp = 0;
  float mf_Mass = 1.0f;
  float mf_FrictionMinSpeed = 0.0f;
  float mf_FrictionMinTraction = 0.0f;
  float mf_FrictionTimeToStop = 1.0f;
  float mf_StopTimer = 0.0f;
  mth::Vector3 m_Friction;
  mth::Vector3 m_Gravity{0.0f, 0.0f, -9.81f};
  mth::Vector3 m_Traction;
  mth::Vector3 m_Speed;
  uint32_t mu32_DynFlags = 0;
  uint8_t mu8_MaxRec = 5;
  uint32_t mu32_GroundedInStep = 0;
  uint32_t mu32_ContactState = 0;
  int32_t mi32_OldestApplied = -1;
  int32_t mi32_NewestApplied = -1;
  uint32_t mu32_AppliedCount = 0;
  uint32_t mu32_PassStart = 0;

 private:
  void TakeRegistryEntry();
  void DropRegistryEntry(bool destroy);
  void EnsureOldMatrix();
  bool GrowReports(uint32_t capacity);
  void ReleaseAll();
  bool CanSweepColmap(Modifier_COB* colmap, bool initial, uint32_t iteration) const;
  void TestTriangle(uint32_t shape, const mth::Vector3 points[3], const mth::Vector3& normal, uint32_t element,
                    uint32_t triangle, const mth::Vector3 sweepBox[2], uint32_t& gatherFlags);
  void SweepSphere(uint32_t shape, const mth::Vector3 points[3], const mth::Vector3& normal, uint32_t element,
                   uint32_t triangle, uint32_t& gatherFlags);
  void SweepBox(uint32_t shape, const mth::Vector3 points[3], const mth::Vector3& normal, uint32_t element,
                uint32_t triangle, uint32_t& gatherFlags);
  void SweepEllipse(uint32_t shape, const mth::Vector3 points[3], const mth::Vector3& normal, uint32_t element,
                    uint32_t triangle, uint32_t& gatherFlags);
  bool FillReport(DynReport& report, uint32_t shape, const mth::Vector3& point, mth::Vector3 centre,
                  const mth::Vector3& normal, uint32_t triangle, uint32_t element, float travelled, uint32_t* mode);
  // The report with the start-overlap flag from index from on whose
  // position is nearest to p (null when there is none).
  DynReport* NearestOverlap(uint32_t from, const mth::Vector3& p);

  DynReport* mpt_Reports = nullptr;
  uint32_t mu32_ReportCount = 0;
  uint32_t mu32_ReportCapacity = 0;
  std::vector<ZDMShape> mpt_Shapes;
  Gao** mpp_UnCollidable = nullptr;
  uint32_t mu32_UnCollidableCount = 0;
  uint32_t mu32_UnCollidableCapacity = 0;
  std::vector<uint32_t> m_TestedTriangles;
  std::vector<uint32_t> m_ElementOffsets;
  std::vector<uint32_t> m_CellStack;
  uint32_t mu32_MaterialLookups = 0;
};

}  // namespace physics
