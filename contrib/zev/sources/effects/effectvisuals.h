#pragma once
// The effect visual (one procedural element) and the trail visual (one
// trail of the Rect or Skid kind) as visual kinds: their commands, their
// per-frame update, their draw counts and their material flags. Parameter
// writes from the game side travel as 32-byte command records: the call
// header, the code (u32, byte 16) and either a 12-byte value at byte 20 or
// a pointer at byte 24.
#include <cstddef>
#include <cstdint>

#include "effects/effectdraw.h"
#include "effects/effectelements.h"
#include "effects/effectgeometry.h"
#include "effects/trailkinds.h"
#include "effects/trailprofiler.h"
#include "effects/trailxmen.h"
#include "kernel/container/deferredcall.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "visuals/visualinstance.h"

namespace zev {

inline constexpr uint16_t kEffectCommandBytes = 32;
inline constexpr uint8_t kEffectCommandPayload = 16;

// A command record for a visual: op, then code and value.
struct EffectCommand {
  DeferredCall header;
  uint32_t code;
  // A 12-byte value, or a pointer in its last eight bytes (byte 24).
  uint8_t value[12];
};
static_assert(sizeof(EffectCommand) == kEffectCommandBytes, "32-byte command record");
static_assert(offsetof(EffectCommand, code) == 16 && offsetof(EffectCommand, value) == 20);

EffectCommand MakeEffectCommand(DeferredCallTarget* target, uint32_t op, uint32_t code, const void* value,
                                uint32_t valueBytes);
EffectCommand MakeEffectPointerCommand(DeferredCallTarget* target, uint32_t op, uint32_t code, void* pointer);

// The OR of the material flags of the given material indices (each clamped
// to the list); 0x60 without a list or without entries.
uint32_t EffectMaterialFlags(MaterialList* list, VisualInstance* instance, const uint16_t* indices, uint32_t count);

// The instance an effect or trail visual carries, so that the visual can be
// placed in the world without one of its own: it shows the visual.
void SetUpOwnInstance(VisualInstance& instance, Visual* visual);
// A copy's own instance: identity placement, the copy's bounds, its sort
// layer and render flags taken from the source's instance.
void CopyOwnInstance(VisualInstance& target, const VisualInstance& source);

class Zev_EFFects final : public Visual {
 public:
  // kCmdPlacementRow: row code (0-3) of the owner's placement.
  enum Command : uint32_t { kCmdVector = 1, kCmdFloat = 2, kCmdInt = 3, kCmdMaterialList = 4, kCmdPlacementRow = 5 };
  static constexpr uint32_t kVertexFormat = 11;
  static constexpr uint32_t kEffectKindValue = 8;

  static constexpr uint32_t kOwnDisplayFlags = 0x14E4231;

  Zev_EFFects();
  ~Zev_EFFects() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return vertexFormat = kVertexFormat; }
  uint32_t IsAnimated() override { return 1; }
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetEffectKind() override { return kEffectKindValue; }
  // Moves the instance's box to the owner's position, then steps the kind
  // by dt at the owner's placement; nothing while a cube face is drawn.
  void Update(VisualInstance* instance, float dt, uint32_t rendererState) override;
  // Runs a posted parameter write (phase byte 0 only); 1 when handled.
  uint32_t Execute(DeferredCall* record) override;

  // Game side: post a write on the renderer's list for its render thread
  // (false without a renderer or when it takes no commands).
  bool PostFloatParameter(RenderContext* context, uint32_t code, float value);
  bool PostIntParameter(RenderContext* context, uint32_t code, int32_t value);
  bool PostVectorParameter(RenderContext* context, uint32_t code, const mth::Vector3& value);

  // Gives the visual a material list of its own (released on destruction).
  void SetOwnMaterialList(MaterialList* list);

  // Copies the element, the material lists and the bounds; the buffers are
  // made by the copy's first preparation.
  void CopyFrom(const Visual& other) override;
  void ResetInstance();

  // ---- drawing (render thread)
  // Builds the frame's geometry once per frame, then binds the draw packet
  // and the instance's draw instance to it.
  void PrepareRender(VisualInstance* instance, uintptr_t submit, zev::RenderContext* context) override;
  // The line, lightning and lasso path; 0 when nothing was written.
  uint32_t BuildGeometry(const EffectCamera& camera);
  // The flare writes its indices into the frame's dynamic index buffer.
  uint32_t BuildFlare(const EffectCamera& camera);
  // Drops the buffers and the draw records' bindings: the next
  // preparation makes them again.
  void Invalidate(void* context, const zev::FrameClock& frame) override;
  // The list the visual draws with: its own, else the one it was given.
  MaterialList* DrawList() const { return ownMaterials ? ownMaterials : materials; }

  EffectElement element;
  uint8_t bufferMode = 2;
  MaterialList* ownMaterials = nullptr;
  EffectDrawCounts drawCounts;
  EffectGpuBuffers gpu;
  VisualInstance effectInstance;
};

class EffectVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_EFFects"; }
  const char* GetDisplayName() const override { return "Effect visual"; }
  Visual* Create() const override;
  static EffectVisualClass s_Class;
};

class Zev_TRG final : public Visual {
 public:
  enum Command : uint32_t {
    kCmdSkidUpdate = 1,
    kCmdSkidClear = 2,
    kCmdRectCreate = 3,
    kCmdRectKill = 4,
    kCmdRectRecomputeNormal = 5,
    kCmdSkidStartStop = 6,
    kCmdXMenOffset = 7,
    kCmdXMenDirection = 8,
    kCmdXMenWidth = 9,
    kCmdXMenRun = 10,
    kCmdXMenStop = 11,
    kCmdXMenHide = 12,
    kCmdVector = 22,
    kCmdFloat = 23,
    kCmdInt = 24,
    // Not a script's: row code (0-3) of the owner's placement.
    kCmdOwnerRow = 25,
    // Not a script's: the trail joins the renderer's frame updates.
    kCmdStartTicking = 26,
  };
  static constexpr uint32_t kVertexFormat = 59;
  static constexpr uint32_t kEffectKindValue = 9;
  static constexpr uint16_t kNoMaterial = 0xffff;

  Zev_TRG();
  ~Zev_TRG() override;

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override { return vertexFormat = kVertexFormat; }
  uint32_t IsAnimated() override { return 1; }
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetEffectKind() override { return kEffectKindValue; }
  bool GetTrailShape(TrailShape* shape) const override;
  // Moves the instance's box to the owner's position, then steps the kind
  // by dt at the owner's placement (the ribbons face the camera of the
  // renderer whose frames tick the trail); nothing while a cube face is
  // drawn.
  void Update(VisualInstance* instance, float dt, uint32_t rendererState) override;
  // A command for another kind than the trail's is ignored (returns 0).
  uint32_t Execute(DeferredCall* record) override;

  // Chooses the kind: frees the old record (after its release), allocates
  // a zeroed record with the kind's defaults. The render side reads no
  // record until the owner applies the visual again.
  bool SetTrailKind(uint32_t kind);
  // Fills the kind's record from its stored block (file format version);
  // false for a cut or damaged block (the record is left as it was).
  bool LoadKindBlock(StreamReader& reader, uint32_t version);
  void ApplyToRenderSide();
  // Queues the trail's joining of the renderer's frame updates (its
  // Update each frame); false without a context. The command names the
  // renderer's context, through which the trail joins its tick list and
  // later leaves it.
  bool QueueStartTicking(RenderContext* context);
  // Copies the kind, its record (pools made anew, empty), the material and
  // the bounds; the buffers are made by the copy's first preparation.
  void CopyFrom(const Visual& other) override;
  void ResetInstance();
  // The visual's reset: empties the pool bookkeeping (Skid: a forced clear,
  // Profiler: the ring restarts, XMen: the ribbons and their buffers).
  void ResetKind();

  // Parameters by id (render thread; the getters answer the game side).
  void SetFloatParam(uint32_t id, float value);
  void SetWordParam(uint32_t id, int32_t value);
  void SetVectorParam(uint32_t id, const mth::Vector3& value);
  float GetFloatParam(uint32_t id) const;
  int32_t GetWordParam(uint32_t id) const;
  // The bone-trail settings by id (13 to 21) as raw 32-bit values: 1 when
  // handled (also, without effect, for a trail of another kind), 0 for an
  // id outside them. Setting 19 (the ring size) resets the trail.
  uint32_t SetBoneTrailSetting(uint32_t id, uint32_t value, VisualInstance* instance);
  uint32_t GetBoneTrailSetting(uint32_t id, uint32_t* value) const;
  // The mode of bone trail n (0 for another kind or past the count).
  uint32_t GetBoneMode(uint32_t n) const;

  TrailRectData* RectData() const { return trailKind == kTrailRect ? static_cast<TrailRectData*>(kindData) : nullptr; }
  TrailSkidData* SkidData() const { return trailKind == kTrailSkid ? static_cast<TrailSkidData*>(kindData) : nullptr; }
  mpt_Profiler* ProfilerData() const {
    return trailKind == kTrailProfiler ? static_cast<mpt_Profiler*>(kindData) : nullptr;
  }
  mpt_XMen* XMenData() const { return trailKind == kTrailXMen ? static_cast<mpt_XMen*>(kindData) : nullptr; }

  struct DrawCounts {
    uint32_t vertexCapacity = 0, indexCapacity = 0;
    uint32_t vertexCount = 0, triangleCount = 0, indexCount = 0;
    uint32_t dynamicIndices = 0;
  };
  // From renderKind; zero when the record is not the render kind's.
  DrawCounts ComputeDrawCounts() const;
  // Writes the frame's geometry into the given memory once per frame
  // stamp: 0 when nothing was written (already built this frame, no live
  // element, no room, or a buffer mode other than 1 and 2).
  uint32_t BuildGeometry(uint32_t frameStamp, TrailVertex* vertices, uint32_t vertexCapacity, uint16_t* indices,
                         uint32_t indexCapacity, DrawCounts* written);
  // Renderer side: the buffers sized from the capacities, the frame's
  // geometry written straight into locked memory, the draw records bound.
  void PrepareRender(VisualInstance* instance, uintptr_t submit, zev::RenderContext* context) override;
  uint32_t BuildFrame(const DrawCounts& counts, zev::RenderContext& context);
  // Lets go of the instance's draw instance, the draw records and the
  // buffers (made again, for the current counts, by the next preparation)
  // and resets the kind's pool bookkeeping.
  void Rebuild(VisualInstance* instance);
  // Flags the list's material at the trail's material index (clamped) as
  // used; nothing for the no-material index.
  uint32_t MarkUsedMaterials(MaterialList* list) override;

  // Game side: parameter writes queued on the list of the context's
  // renderer for its render thread (false without a context or when it
  // takes no commands): vector, float and word by id.
  bool QueueCommand22(RenderContext* context, uint32_t id, const mth::Vector3& value);
  bool QueueCommand23(RenderContext* context, uint32_t id, float value);
  bool QueueCommand24(RenderContext* context, uint32_t id, int32_t value);

  uint32_t trailKind = kTrailNone;
  uint32_t renderKind = kTrailNone;
  void* kindData = nullptr;  // owned, the record of trailKind
  uint8_t bufferMode = 2;
  uint16_t materialIndex = kNoMaterial;
  uint16_t renderMaterialIndex = kNoMaterial;
  uint8_t sortLayer = 3;
  uint32_t builtStamp = 0xffffffffu;
  // The box the cull tests, about the owner's position (the instance stays
  // at the identity: the trail's vertices are in world space).
  EffectBounds localBounds;
  // The owner's placement, posted by the owner row by row.
  mth::Matrix44 ownerMatrix = mth::Matrix44::Identity();
  EffectGpuBuffers gpu;
  VisualInstance trailInstance;

 private:
  void FreeKindData();
  void StopTicking();
  uint32_t ticking = 0;
  // The context of the renderer whose tick list holds the trail (null
  // while not ticking).
  RenderContext* mp_TickContext = nullptr;
};

class TrailVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_TRG"; }
  const char* GetDisplayName() const override { return "Trail visual"; }
  Visual* Create() const override;
  static TrailVisualClass s_Class;
};

}  // namespace zev
