#pragma once
// The physics component ("Implementation" of physics::Interface): starts
// and stops the physics library with one worker thread and the engine's
// allocator, owns "Physics Main World" and "Physics Zde World" and steps
// them once per engine frame, keeps the collision-layer table and the
// default query masks, and hands out the engine-side wrappers.
#include <cstdint>
#include <vector>

#include "collision/query/queryrecords.h"
#include "kernel/container/dynamicarray.h"
#include "kernel/mem/ptrpool.h"
#include "enginephysics/queryresult.h"
#include "kernel/services/physics.h"
#include "world/frameservices.h"

class Modifier;

namespace motion {
class QueryShape;
}

namespace physics {

extern com::ClassDescriptor g_ComponentDescriptor;
extern com::ClassDescriptor g_FrameServiceDescriptor;

class PhysicsWorld;
class PhysicsObject;
class PhysicsBody;
class PhysicsMaterialHandle;
class PhysicsShape;
class PhysicsSphereShape;
class PhysicsCapsuleShape;
class PhysicsBoxShape;
class PhysicsConvexShape;
class PhysicsMeshShape;
class MeshHandle;
class PhysicsJoint;
struct HingeJointDescription;
struct ConeTwistJointDescription;
struct SixDofJointDescription;
class AllocatorHook;
struct PhysicsPools;
class RayQuery;
class SphereSweepQuery;
class CapsuleSweepQuery;
class BoxSweepQuery;
class SphereOverlapQuery;
class CapsuleOverlapQuery;
class BoxOverlapQuery;
class QueryFilter;
class QueryResult;
using PhysicsObjectList = DynamicArray<PhysicsObject*>;

inline constexpr uint32_t kLayerCount = 20;
// Bit k of layer i: layers i and k collide.
uint64_t LayerMaskOf(uint32_t layer);
// The default query mask of a filter index (0 outside 0..19).
uint64_t DefaultFilterMask(uint32_t index);

class Component final : public Interface {
 public:
  Component();
  ~Component() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ComponentDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  void Start() override;
  void Stop() override;
  bool IsStarted() const { return mb_Started; }

  PhysicsWorld* CreateWorld(const char* name);
  void DestroyWorld(PhysicsWorld* world);
  PhysicsWorld* GetWorld(uint32_t index) { return GetWorldByIndex(index); }
  PhysicsWorld* GetWorldByIndex(uint32_t index) override;
  uint32_t GetWorldCount() override { return static_cast<uint32_t>(m_Worlds.size()); }
  motion::CollisionWorld* GetCollisionWorld() override;

  PhysicsObject* CreateObject(const char* name);
  void DestroyObject(PhysicsObject* object);
  PhysicsBody* CreateBody(const char* name, PhysicsObject* object);
  PhysicsBody* CreateStaticBody(const char* name, PhysicsObject* object);
  PhysicsBody* CreateVolumeBody(const char* name, PhysicsObject* object);
  static void DestroyBody(PhysicsBody* body);

  // Shapes on a body; transform is three rotation rows and the translation
  // (12 floats), null for identity. Null when the body takes no shape (no
  // body, a full shape table, no hull from the points, no mesh).
  PhysicsSphereShape* CreateSphereShape(const char* name, float radius, const float* transform, PhysicsBody* body);
  PhysicsCapsuleShape* CreateCapsuleShape(const char* name, float halfHeight, float radius, const float* transform,
                                          PhysicsBody* body);
  PhysicsBoxShape* CreateBoxShape(const char* name, const float halfExtents[3], const float* transform,
                                  PhysicsBody* body);
  PhysicsConvexShape* CreateConvexShape(const char* name, const float* points, uint32_t pointCount,
                                        const float* transform, PhysicsBody* body);
  PhysicsMeshShape* CreateMeshShape(const char* name, const MeshHandle* mesh, const float scale[3],
                                    const float* transform, PhysicsBody* body);
  static void DestroyShape(PhysicsShape* shape);

  // Joints between two bodies; null when a body is missing.
  PhysicsJoint* CreatePointJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                 const float firstPivot[3], const float secondPivot[3]);
  PhysicsJoint* CreateHingeJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                 const HingeJointDescription& description);
  PhysicsJoint* CreateSixDofJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                  const SixDofJointDescription& description);
  PhysicsJoint* CreateConeTwistJoint(const char* name, PhysicsBody* first, PhysicsBody* second,
                                     const ConeTwistJointDescription& description);
  void DestroyJoint(PhysicsJoint* joint);

  PhysicsMaterialHandle* GetDefaultMaterial() const { return mp_DefaultMaterial; }
  PhysicsMaterialHandle* CreateMaterial(const char* name, float friction, float restitution, int32_t code) override;
  void ReleaseMaterial(PhysicsMaterialHandle* material) override;
  void DestroyMaterial(PhysicsMaterialHandle* material);
  // The materials made through CreateMaterial and not yet destroyed.
  size_t GetMaterialCount() const { return m_Materials.size(); }

  float GetPhysicsTime() override { return mf_PhysicsTime; }
  // Where the camera is, for the water surface's wave near it (none: every
  // surface is flat).
  void SetCameraPosition(const float* position);
  bool GetCameraPosition(float out[3]) const;
  uint32_t GetStepCount() const { return mu32_StepCount; }
  float GetMaxStep() const { return mf_MaxStep; }
  void SetMaxStep(float step) { mf_MaxStep = step; }
  uint64_t GetLayerMask(uint32_t layer) override { return LayerMaskOf(layer); }
  void MergeFilterMask(uint64_t& mask, uint32_t index, bool useDefault) override;

  void FrameStep(bool run, float step) override;
  uint32_t SetPauseState(uint32_t kind) override;
  void ClearPauseState() override;
  bool IsPausedByGame() const { return mb_PausedByGame; }
  bool IsPausedByEngine() const { return mb_PausedByEngine; }
  // Scene queries. Records and filters come from the component's pools
  // (null when a pool is exhausted or the component is stopped) and go back
  // through the matching Destroy. A submit queues the finalised record with
  // the prepared filter (null: everything is seen) into a batch (0 to 8)
  // against a world or only against the listed objects, and returns the
  // result to read once the batch is completed; null when nothing was
  // queued. Batch 0 is for callers that complete at once, 1 is completed by
  // the frame step, 2 belongs to the sound engine.
  RayQuery* NewRayQuery();
  SphereSweepQuery* NewSphereSweepQuery();
  CapsuleSweepQuery* NewCapsuleSweepQuery();
  BoxSweepQuery* NewBoxSweepQuery();
  SphereOverlapQuery* NewSphereOverlapQuery();
  CapsuleOverlapQuery* NewCapsuleOverlapQuery();
  BoxOverlapQuery* NewBoxOverlapQuery();
  QueryFilter* NewQueryFilter();
  void DestroyRayQuery(RayQuery* query);
  void DestroySphereSweepQuery(SphereSweepQuery* query);
  void DestroyCapsuleSweepQuery(CapsuleSweepQuery* query);
  void DestroyBoxSweepQuery(BoxSweepQuery* query);
  void DestroySphereOverlapQuery(SphereOverlapQuery* query);
  void DestroyCapsuleOverlapQuery(CapsuleOverlapQuery* query);
  void DestroyBoxOverlapQuery(BoxOverlapQuery* query);
  void DestroyQueryFilter(QueryFilter* filter);
  void DestroyQueryResult(QueryResult* result);

  QueryResult* CastRay(uint32_t batch, const PhysicsObjectList& objects, const RayQuery* query, uint32_t limit,
                       const QueryFilter* filter);
  QueryResult* CastRay(uint32_t batch, PhysicsWorld* world, const RayQuery* query, uint32_t limit,
                       const QueryFilter* filter);
  QueryResult* SweepSphere(uint32_t batch, const PhysicsObjectList& objects, const SphereSweepQuery* query,
                           uint32_t limit, const QueryFilter* filter);
  QueryResult* SweepSphere(uint32_t batch, PhysicsWorld* world, const SphereSweepQuery* query, uint32_t limit,
                           const QueryFilter* filter);
  QueryResult* SweepCapsule(uint32_t batch, const PhysicsObjectList& objects, const CapsuleSweepQuery* query,
                            uint32_t limit, const QueryFilter* filter);
  QueryResult* SweepCapsule(uint32_t batch, PhysicsWorld* world, const CapsuleSweepQuery* query, uint32_t limit,
                            const QueryFilter* filter);
  QueryResult* SweepBox(uint32_t batch, const PhysicsObjectList& objects, const BoxSweepQuery* query, uint32_t limit,
                        const QueryFilter* filter);
  QueryResult* SweepBox(uint32_t batch, PhysicsWorld* world, const BoxSweepQuery* query, uint32_t limit,
                        const QueryFilter* filter);
  QueryResult* OverlapSphere(uint32_t batch, const PhysicsObjectList& objects, const SphereOverlapQuery* query,
                             uint32_t limit, const QueryFilter* filter);
  QueryResult* OverlapSphere(uint32_t batch, PhysicsWorld* world, const SphereOverlapQuery* query, uint32_t limit,
                             const QueryFilter* filter);
  QueryResult* OverlapCapsule(uint32_t batch, const PhysicsObjectList& objects, const CapsuleOverlapQuery* query,
                              uint32_t limit, const QueryFilter* filter);
  QueryResult* OverlapCapsule(uint32_t batch, PhysicsWorld* world, const CapsuleOverlapQuery* query, uint32_t limit,
                              const QueryFilter* filter);
  QueryResult* OverlapBox(uint32_t batch, const PhysicsObjectList& objects, const BoxOverlapQuery* query,
                          uint32_t limit, const QueryFilter* filter);
  QueryResult* OverlapBox(uint32_t batch, PhysicsWorld* world, const BoxOverlapQuery* query, uint32_t limit,
                          const QueryFilter* filter);
  // Runs the batch's queries and fills the results submitted to it since
  // its last completion and not destroyed since.
  void CompleteQueries(uint32_t batch);
  PhysicsPools* GetPools() const { return mp_Pools; }

  // The surface under a contact point: a ray from point + direction x
  // length / 2 along -direction for length in the main world; 0 for none.
  uint32_t GetSurfaceUnderContact(const float* point, const float* direction, float length, uint32_t maskLow,
                                  uint32_t maskHigh) override;
  // Lookups of what a query or a contact met. A mesh triangle's material
  // group is its palette entry, its material the id of the game material
  // behind that entry and its surface that material's sound value (0 when
  // the mesh has no palette).
  static uint16_t GetTriangleMaterialGroup(const PhysicsShape* shape, int32_t triangle);
  static int32_t GetShapeMaterial(const PhysicsObject* object, const PhysicsShape* shape, int32_t triangle);
  static uint32_t GetTriangleSurface(const PhysicsShape* shape, int32_t triangle);
  uint32_t GetCompletedBatchCount() const { return mu32_CompletedBatches; }

  // Ballistic launches (z up, g negative downwards): true with the launch
  // velocity in out, false (out untouched) when there is none.
  static bool SolveLaunchForApex(float distance, float apexHeight, float dirX, float dirY, float g, float out[3]);
  static bool SolveLaunchSpeedAlongDirection(const float direction[3], const float start[3], const float target[3],
                                             float g, float out[3]);
  static bool SolveLaunchForSpeed(float speed, const float start[3], const float target[3], float g, float out[3]);
  int32_t GetRagdollMaxCount() override;
  // The blocks the physics library holds from the engine allocator.
  int64_t GetHostBlockCount() const;
  // Every allocation, reallocation and free the physics library asked the
  // engine allocator for since the component was made.
  uint64_t GetHostAllocatorCalls() const;

 private:
  std::vector<PhysicsWorld*> m_Worlds;
  std::vector<PhysicsMaterialHandle*> m_Materials;
  uint32_t mu32_StepCount = 0;
  float mf_PhysicsTime = 0.0f;
  float mf_MaxStep = 1.0f / 15.0f;
  bool mb_PausedByGame = false;
  bool mb_PausedByEngine = false;
  bool mb_Started = false;
  // Query is the record's own type, so its block is read without a virtual
  // call.
  template <class Query>
  QueryResult* Submit(uint32_t batch, PhysicsWorld* world, const PhysicsObjectList* objects, const Query* query,
                      uint32_t limit, const QueryFilter* filter);
  QueryResult* SubmitShape(uint32_t batch, PhysicsWorld* world, const PhysicsObjectList* objects,
                           const motion::QueryShape& shape, bool overlap, uint32_t limit, const QueryFilter* filter);

  uint32_t mu32_CompletedBatches = 0;
  AllocatorHook* mp_AllocatorHook = nullptr;
  PhysicsPools* mp_Pools = nullptr;
  // Each batch's results waiting for its completion, in submission order; a
  // result destroyed before it leaves a null entry.
  DynamicArray<QueryResult*> m_Pending[motion::kQueryContextCount];
  // The results of the completing batch that met something (storage kept).
  DynamicArray<ListedRecords> m_Listed;
  bool mb_HasCamera = false;
  float mf_Camera[3] = {};
  PhysicsMaterialHandle* mp_DefaultMaterial = nullptr;
};

// The physics object a modifier made, looked for in every world of that
// physics.
PhysicsObject* FindObjectOwnedBy(Interface& physics, const Modifier* owner);

// "physics::FrameService": the world's physics frame steps, forwarded to
// the bound component (skipped while there is none).
class FrameService final : public world::PhysicsFrameInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_FrameServiceDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::PhysicsFrameInterface>(this, id); }
  void Step(uint32_t phase, float step) override;
  void SetPauseLevel(uint32_t level) override;
  void ResetWorlds() override;
};

}  // namespace physics
