#pragma once
// ParticleGenerator: the run-time state of one particle effect. It owns the
// live particles of one model (ParticleSystem), emits new ones, moves them,
// applies the model's forces and hands particles on to linked generators.
// The game thread changes a generator only through command records that
// the render thread executes.
#include <cstdint>

#include "device/rendererjobs.h"
#include "effects/particlesystem.h"
#include "effects/particletypes.h"
#include "kernel/container/deferredcall.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "materials/multimaterial.h"

class MaterialList;
class Texture;
class VisualInstance;
class Zev_MeshList;

namespace zev {

class Zev_PARticule;
class RenderContext;
class TextureSourceInterface;
class Renderer;
struct DrawPacket;
struct DrawInstance;
struct ParticleDrawContext;
struct ParticleVertexChunk;
class ParticleIndexStream;
struct TrailRecord;
struct MetaballMesher;

// A command for a generator: the call header (its kind byte is the state:
// 1 runs, anything else is skipped) and up to 20 payload bytes.
struct ParticleCommand {
  DeferredCall header;
  uint8_t payload[24];
};

// Command kind 7: a code and a matrix.
struct alignas(16) ParticleMatrixCommand {
  DeferredCall header;
  uint32_t code;
  float matrix[16];
};

class ParticleGenerator final : public DeferredCallTarget, public JobParticleEmitter {
 public:
  // flags bits.
  static constexpr uint32_t kDrawn = 0x1;
  static constexpr uint32_t kRunning = 0x2;
  static constexpr uint32_t kEmitting = 0x4;
  static constexpr uint32_t kStopRequested = 0x8;
  static constexpr uint32_t kFullOwnerTransform = 0x100;
  static constexpr uint32_t kLocalPositions = 0x200;
  static constexpr uint32_t kDefaultFlags = 0x107;

  enum CommandKind : uint32_t {
    kCmdRefresh = 0,
    kCmdChangeFlags = 1,
    kCmdSetInt = 2,
    kCmdSetFloat = 3,
    kCmdSetVector = 4,
    kCmdSetWord = 5,
    kCmdReset = 6,
    kCmdSetMatrix = 7
  };
  enum EmitState : uint8_t { kNeverEmitted = 0, kEmittingState = 1, kStopping = 4, kFinished = 5 };
  static constexpr uint32_t kLinks = 4;

  explicit ParticleGenerator(Zev_PARticule* owner);
  ~ParticleGenerator() override;
  // The renderer that shows the owner visual (null without an owner or
  // when the visual has none): commands for the generator go there.
  Renderer* GetRenderer() const;
  // That renderer's context (null without one).
  RenderContext* GetContext() const;
  // That renderer's frame (none without one).
  FrameClock GetFrame() const;

  // Gives the generator a model (or none) and rebuilds it. False when the
  // model is refused (no defined birth point for its shape).
  bool SetModel(ParticleSystem* model);
  // Forgets the model (before another is given).
  void Detach();
  void Rebuild();
  void Release();
  uint32_t ComputeCapacity() const;
  bool AllocateStorage();
  uint8_t UpdateDrawState();

  void SetLink(uint32_t index, ParticleGenerator* generator);
  void SetActiveLimit(uint32_t n);
  void CopySettings(ParticleGenerator& to) const;
  void SetDrawParameters(float scale, Color32 tint);

  // Game thread: queue a command for the render thread (false when no
  // renderer takes commands).
  bool PostRefresh();
  bool PostChangeFlags(uint32_t set, uint32_t clear);
  bool PostSetInt(uint32_t id, uint32_t index, int32_t value);
  bool PostSetFloat(uint32_t id, uint32_t index, float value);
  bool PostSetVector(uint32_t id, uint32_t value, const mth::Vector3& vector);
  // Kind 5: the one-word setter, whose word is the material list (a full
  // pointer).
  bool PostSetMaterialList(MaterialList* list);
  bool PostReset();
  static ParticleCommand MakeCommand(ParticleGenerator* target, uint32_t kind, const void* payload, uint32_t bytes);
  // Runs a command; 0 when run (or when its state is 2), 1 when skipped.
  uint32_t Execute(DeferredCall* record) override;

  // Parameter setters behind command kinds 2 to 4. Type and slot indices
  // out of range are ignored.
  void SetIntParameter(uint32_t code, uint32_t index, int32_t value);
  void SetFloatParameter(uint32_t code, uint32_t index, float value);
  void SetVectorParameter(uint32_t code, uint32_t index, const mth::Vector3& v, bool* changed);
  // Behind command kind 7: code 0 places the generator against its owner;
  // other codes change nothing.
  void SetMatrixParameter(uint32_t code, const mth::Matrix44& m);
  // Holds a reference to the new list and lets go of the old one; the
  // cached material instances (copies of the old list's) go with it.
  void SetMaterialList(MaterialList* list);
  // Holds a reference to the new texture (registered with the device) and
  // lets go of the old one; both through the source given, which the
  // generator keeps for the texture it holds.
  void SetTexture(TextureSourceInterface* source, Texture* newTexture);
  // The generator's own copy of a material of its list, made on first use;
  // null when the list has no such material.
  MultiMaterial* GetInstanceMaterial(uint32_t index);
  // The OR of the render flags of the materials the model's types draw
  // with; 0x60 without a list. Mesh particles without a mesh answer 0x60;
  // with one they are lit opaque geometry (0x20000008 added) and take the
  // visual's list (given) when they have none.
  uint32_t MaterialFlags(MaterialList* given, VisualInstance* instance);
  // A mesh-particle model with at least one mesh to place.
  bool HasMeshes() const;

  // ---- slots and phases
  int32_t AllocateParticle();
  void FreeParticle(int32_t slot);
  void StartPhase(Particle& p, const ParticleType& type);
  void InitLook(ParticleLook& look, uint32_t typeIndex, const ParticleLook* previous);
  void EndPhase(int32_t slot);

  // ---- emission
  void Emit(const mth::Vector3& position, const mth::Vector3& previous, float dt);
  void EmitParticles(const TransferItem* item, const mth::Vector3& position, const mth::Vector3& previous, float dt);
  void ReceiveParticle(Particle& particle, const mth::Vector3* normal, float dt);
  float EmissionRate(float dt, const mth::Vector3& position, const mth::Vector3& previous) const;
  uint32_t EmissionCount(float dt, float rate, float delay);
  mth::Vector3 EmitterCenter() const;
  void SubEmit(Particle& p, float normalisedAge, float dt);
  void OnParticleEvent(int32_t slot, Particle& p, const mth::Vector3* normal, float dt);

  // ---- motion
  void UpdateWorldTransform(const Transform& owner);
  void UpdateParticles(const mth::Matrix44& ownerMatrix, const mth::Vector3& previousOwner, float dt);
  void AnimateTiles(Particle& p, ParticleType& type, float t);
  void AnimateModelTiles(Particle& p, float t);

  // ---- forces
  void ApplyForces(const mth::Vector3& reference, Particle& p, const mth::Matrix44& ownerMatrix, float dt);
  void Bounce(int32_t slot, Particle& p, const mth::Vector3& normal, float restitution, float dt);

  // ---- mesh particles (particlemeshes.cpp)
  // Pairs of the model's meshes for render kind 2 (none otherwise), each
  // sized for the capacity and attached to the owner's instance.
  void RefreshMeshInstances();
  // Pairs beyond n are unlinked and destroyed, new ones made; false (the
  // old pairs kept) when the arrays cannot be had.
  bool SetMeshCount(uint32_t n);
  void AttachMeshInstance(uint32_t index, VisualInstance* source);
  // Fills each mesh list's instance table from the live particles.
  void BuildMeshInstances();
  // Links (attach and the owner drawn) or unlinks the mesh instances in
  // the owner instance's chain.
  void AttachMeshPlacement(uint32_t attach);
  // Forwards a view-owner message (value, mask) to every mesh instance.
  bool BroadcastToMeshInstances(uint32_t value, uint32_t mask);
  // A frame from a direction; rows are the frame's axes (row-vector
  // convention), for render orientations 11, 12 and 13.
  static mth::Matrix44 OrientFromDirection(uint32_t mode, const mth::Vector3& direction);

  // ---- vertices (particlevertices.cpp)
  // Vertex bytes of the model's sprite format: 44, 36 or 32.
  uint32_t SpriteVertexSize() const;
  // Quads drawn per particle (1 for the centred format).
  uint32_t QuadsPerParticle() const;
  // Chunk, index streams and per-type tables for the current capacity; 0
  // without a model or capacity, or when the tables cannot be had.
  uint32_t BuildBuffers(ParticleDrawContext& context);
  void FillQuadIndices(ParticleDrawContext& context);
  // 0: no space or no chunk; 1: this frame's vertices already exist; 2:
  // new space, its pointer in destination.
  uint32_t ReserveVertices(ParticleDrawContext& context, uint32_t vertexSize, void** destination);
  void PrepareSpriteRanges(ParticleDrawContext& context, uint32_t reserved);
  void GetSpriteAxes(const Particle& p, mth::Vector3& right, mth::Vector3& up, mth::Vector3& normal) const;
  // The particle's world position (local positions placed by the world
  // transform).
  mth::Vector3 DrawPosition(const Particle& p) const;
  // The frame's builders work four wide.
  void BuildSpriteVertices(const Particle* source, void* destination);
  void BuildFrameBlendVertices(const Particle* source, void* destination);
  void BuildCentredVertices(const Particle* source, void* destination);
  // The builder of the model's format (what a vertex job runs).
  void BuildVertices(const Particle* source, void* destination);
  // The same vertices one corner at a time with plain floats: the reference
  // the four-wide builders are checked and measured against.
  void BuildReferenceVertices(const Particle* source, void* destination);

  // ---- trails and metaballs (particletrails.cpp)
  void BuildTrails(ParticleDrawContext& context);
  void ShapeAttachedTrail(TrailRecord& record);
  void BuildMetaballMesh(ParticleDrawContext& context);
  // Advances a trail's history to the particle's current state.
  void AdvanceTrail(TrailRecord& record, const Particle& p);

  // ---- drawing (particledrawing.cpp)
  // The draw of one instance (slot: its draw-instance index) with the
  // materials of list: packet and draw instance kept while current, this
  // frame's vertices, the packet pointed at them.
  // The context of the renderer drawing it gives the frame and the vertex
  // formats (none without one).
  void Draw(const RenderContext* renderContext, ParticleDrawContext& context, VisualInstance* instance,
            uint32_t slot, MaterialList* list);
  // Readies the types' materials; the programs they bind.
  // The frame is the one the materials' programs are made ready for.
  uint32_t CountMaterialBindings(VisualInstance* instance, MaterialList* list, const FrameClock& frame);
  bool BuildDrawPacket(ParticleDrawContext& context, VisualInstance* instance, MaterialList* list,
                       const FrameClock& frame);
  DrawInstance* AcquireDrawInstance(const RenderContext* renderContext, VisualInstance* instance, uint32_t slot);
  // 1 when this frame's vertices were prepared.
  uint32_t BuildFrameVertices(ParticleDrawContext& context, float sortDepthValue);
  // One of the three sprite paths: reserve, then build inline or offer the
  // build to the job worker.
  void BuildSpritePath(ParticleDrawContext& context, uint32_t vertexSize);
  // Queues the build on the calling thread's job queue; null (nothing
  // queued) when no record or no queue room is left.
  JobRecord* PostVertexJob(ParticleDrawContext& context, void* destination, uint32_t bytes);
  // The emitter-update job builds the same vertices, the variant (32-, 36-
  // or 44-byte) picked from the model's flags and tile-animation switch.
  uint32_t JobSettingsFlags() const override { return model ? model->Settings().mu32_PARFlags : 0; }
  uint32_t JobSettingsWord() const override { return model ? model->Settings().mu32_TileAnimOn : 0; }
  void UpdateVariant1(void* output, void* particles) override;
  void UpdateVariant2(void* output, void* particles) override;
  void UpdateVariant3(void* output, void* particles) override;
  void ReleaseDrawBuffers();

  // The sort copy the draw side reads when the model sorts by distance.
  const Particle* GetDrawParticles() const { return renderCopy ? renderCopy : particles; }

  ParticleSystem* model = nullptr;
  Zev_PARticule* owner = nullptr;
  float baseRateScale = 1.0f, rateScale = 1.0f;
  float lifeScale = 1.0f, delayScale = 1.0f, scale2 = 1.0f, scale3 = 1.0f, scale4 = 1.0f;
  Particle* particles = nullptr;
  Particle* renderCopy = nullptr;
  Particle* renderCopy2 = nullptr;
  uint16_t* typeCount16 = nullptr;
  uint32_t typeCountCapacity = 0;
  uint32_t drawVertexCount = 0, drawRangeCount = 0, liveCount = 0, slotCount = 0;
  int32_t freeHead = -1;
  float sizeScale = 1.0f;
  Color32 tint = Color32(0xFFFFFFFFu);
  uint32_t trailDraw = 0;
  Transform emitterTransform, spawnTransform, worldTransform;
  Transform previousEmitter, previousSpawn, previousWorld;
  uint32_t previousValid = 0;
  // The current camera (rows: right, up, look, position), set by the
  // visual before a step; identity until then.
  mth::Matrix44 cameraMatrix = mth::Matrix44::Identity();
  mth::Matrix44 worldRotationDelta, spawnRotationDelta;
  mth::Vector3 emitterTranslationDelta;
  uint32_t flags = kDefaultFlags, defaultFlags = kDefaultFlags;
  uint32_t capacity = 0, activeLimit = 0;
  int32_t lastIndex = -1;
  uint8_t emitting = 0;
  float phaseScale = 1.0f;
  // Emission bookkeeping.
  float clock = 0.0f, emitTime = 0.0f, emitCarry = 0.0f, invEmitterLife = 1.0f;
  float warmupTime = 0.0f;
  uint32_t emittedCount = 0;
  uint8_t emitState = kNeverEmitted;
  TransferItem* subRecords = nullptr;
  uint32_t subRecordCount = 0, subRecordCapacity = 0;
  ParticleGenerator* links[kLinks] = {};
  mth::Vector3* patternPositions = nullptr;
  uint32_t patternLength = 0, patternIndex = 0;
  uint8_t patternFull = 0;
  // ---- draw state
  ParticleVertexChunk* vertexChunk = nullptr;
  uint16_t* typeMaterials = nullptr;  // per type
  uint32_t* typeFirstVertex = nullptr;
  uint32_t* typeNextVertex = nullptr;
  uint32_t drawTypeCapacity = 0;
  uint32_t builtCapacity = 0;
  uint32_t buffersWanted = 0;  // set by Rebuild

  uint32_t vertexStamp = 0;
  ParticleIndexStream* privateIndices = nullptr;
  TrailRecord* trailRecords = nullptr;
  uint32_t trailRecordCount = 0;
  MetaballMesher* metaballs = nullptr;  // attached by its owner, not owned
  // Mesh particles: one instance and one mesh list per model mesh.
  VisualInstance** meshInstances = nullptr;
  Zev_MeshList** meshLists = nullptr;
  uint32_t meshCount = 0;
  float sortDepth = 0.0f;
  DrawPacket* drawPacket = nullptr;
  // The model's materials (a counted reference) and this generator's own
  // animated copies of them, lent to the instance while it draws.
  MaterialList* materialList = nullptr;
  MaterialInstanceSet instanceMaterials;
  // The model's texture, held while the generator runs the model.
  Texture* texture = nullptr;
  // The source the texture above came from.
  TextureSourceInterface* textureSource = nullptr;
  // Seconds of the frame being drawn (the life byte's lag).
  float drawFrameTime = 0.0f;
  // The four-lane generator of random colour keys.
  uint16_t colorLanes[4] = {42, 119, 2113, 65535};

 private:
  void ResetSimulation();
  void FreeStorage();
  void InitBirth(Particle& p, const TransferItem* item, const Transform& inverse, const mth::Vector3& position,
                 const mth::Vector3& previous, float dt);
  mth::Vector3 BirthOffset(uint32_t& meshVertex);
  mth::Vector3 InitVelocity(Particle& p, uint32_t meshVertex);
  void UpdateLook(Particle& p, const ParticleType& type, float n);
  void IntegrateOrbit(Particle& p, float dt);
  mth::Vector3 RotateByCurves(const mth::Vector3& v, const ParticleType& type, uint32_t firstCurve, uint32_t frame,
                              const mth::Vector3& position, float n) const;
  void AxisFrame(uint32_t kind, const mth::Vector3& position, mth::Vector3 axes[3]) const;
  void ApplyContactLimits(Particle& p);
  void SendTransfers(int32_t eventSlot, Particle& p, const mth::Vector3* normal, float dt);
  float NormalisedEmitterAge() const { return invEmitterLife * clock; }
};

}  // namespace zev
