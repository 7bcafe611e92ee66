#pragma once
// ViewOwner: the base of everything the renderer places in the world with a
// matrix and hands to the visibility manager (visual instances, lights,
// texture projectors). It keeps the world matrix, the bounding volume, the
// flag and mask words, the visibility bookkeeping and a chain link, and it
// answers numbered property requests, directly or queued for the render
// thread on the frame's command lists.
#include <cstdint>

#include "device/frameclock.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/container/deferredcall.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"

namespace zev {
class LightingStages;
class LightView;
class RenderContext;
class Renderer;
class RenderPass;
struct DrawInstance;
struct CellLink;
}  // namespace zev

// A request to one owner: class 1 sets, class 2 gets (the answer replaces
// payload word 0). The payload is read as 32-bit words.
struct PropertyRequest {
  static constexpr uint8_t kClassSet = 1;
  static constexpr uint8_t kClassGet = 2;
  static constexpr uint8_t kPayloadOffset = sizeof(DeferredCall);

  DeferredCall m_Header;
  uint32_t* Payload() { return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(this) + m_Header.m_ArgOffset); }
};

// The sort plane an owner may offer a depth-sorted list: a point and a
// normal in the owner's frame, and whether it is used.
struct SortingPlane {
  mth::Vector3 m_Position;
  mth::Vector3 m_Normal;
  uint8_t mu8_Enabled;
};

class ViewOwner : public DeferredCallTarget {
 public:
  // View-owner flags.
  static constexpr uint32_t kFlagChoiceA = 0x40;
  static constexpr uint32_t kFlagChoiceB = 0x80;
  static constexpr uint32_t kFlagChoiceC = 0x100;
  static constexpr uint32_t kFlagNeedsUpdate = 0x800;
  static constexpr uint32_t kFlagMoved = 0x1000;
  static constexpr uint32_t kFlagUnculled = 0x4000;
  static constexpr uint32_t kFlagChained = 0x8000;
  static constexpr uint32_t kFlagInCells = 0x10000;
  static constexpr uint32_t kFlagOverlay = 0x40000;

  // Kind bytes of the owners the renderer tells apart.
  static constexpr uint8_t kKindVisualInstance = 0;
  static constexpr uint8_t kKindLight = 1;

  static constexpr uint32_t kInitialDisplayFlags = 0x14e4235;
  static constexpr uint32_t kDisplayPassBit = 0x40;

  // Property ids.
  static constexpr uint32_t kPropSetDisplayFlags = 33;
  static constexpr uint32_t kPropMaskedFlags = 66;
  static constexpr uint32_t kPropRenderFlags = 67;
  static constexpr uint32_t kPropTouchMaterials = 68;
  static constexpr uint32_t kPropVisibilityMask = 69;
  static constexpr uint32_t kPropMatrix = 70;
  static constexpr uint32_t kPropTransform = 71;
  static constexpr uint32_t kPropViewDistance = 72;
  static constexpr uint32_t kPropTimeStamp = 73;
  static constexpr uint32_t kPropFrameTime = 74;
  // Set only: payload word 0 the pass (above 4 reads as 0), word 1 non-zero
  // to draw outside the main pass.
  static constexpr uint32_t kPropRenderPass = 137;
  // Set only: the render flags are worked out again (the geometry changed).
  static constexpr uint32_t kPropUpdateRenderFlags = 138;

  // Record sizes of the posted requests (the header is 16 bytes here).
  static constexpr uint16_t kRenderFlagsRecordSize = 32;
  static constexpr uint16_t kMessageRecordSize = 32;
  static constexpr uint16_t kTransformRecordSize = 160;
  // Where a material request keeps its renderer's clock, from the payload.
  static constexpr uint32_t kFrameSlotOffset = 8;

  explicit ViewOwner(uint32_t renderFlags);
  ~ViewOwner() override;

  // The deferred call: the property handler. 1 when handled.
  uint32_t Execute(DeferredCall* record) override { return AccessProperty(reinterpret_cast<PropertyRequest*>(record)); }
  virtual uint32_t AccessProperty(PropertyRequest* request);
  virtual void UpdateRenderFlags() {}
  // The frame is the one the materials' clocks advance to.
  virtual void TouchMaterials(const zev::FrameClock&) { UpdateRenderFlags(); }
  virtual void SetDisplayFlags(uint32_t word);
  virtual void UpdateNeedsUpdate() { mu32_OwnerFlags &= ~kFlagNeedsUpdate; }
  virtual void BindVisualBounds() {}
  virtual void UpdateViewDistance() {}
  // Once per frame (or per view) before the owner is drawn, by the
  // renderer that draws it, whose context is given (null: no renderer, the
  // frame time stays).
  virtual void PrepareFrame(uint32_t stamp, uint32_t secondWord, zev::RenderContext* context);
  // The lighting of the renderer an owner is prepared for (null without a
  // context or while the renderer has none).
  static zev::LightingStages* LightingOf(const zev::RenderContext* context);
  // The depth key of a sorted list, in the view of the renderer whose
  // context is given (none: world z); plane receives a sort plane or is
  // disabled. A negative sign selector reverses the order.
  virtual uint32_t ComputeSortKey(mth::Vector3& centre, float signSelector, float referenceDepth,
                                  SortingPlane& plane, const zev::RenderContext* context);
  // The light data of an owner that is a light; null otherwise.
  virtual const zev::LightView* AsLight() const { return nullptr; }
  // The layer by which sort-layer lists order owners (visual instances
  // keep one).
  virtual uint8_t GetSortLayer() const { return 0; }
  // What a render pass draws of the owner: the number of its draw records
  // for the pass with that bit, and the records (null ones are skipped).
  // 0 means the owner draws itself, through DrawSelf (in a pass of the
  // renderer whose context is given).
  virtual uint32_t GetDrawRecords(uint32_t /*passBit*/, zev::DrawInstance* const** records) {
    *records = nullptr;
    return 0;
  }
  virtual void DrawSelf(zev::RenderPass& /*pass*/, zev::RenderContext* /*context*/) {}
  // Recomputes the display flags the passes test from the display flags
  // and the renderer's pass-enable mask (owners that keep such flags).
  virtual void RefreshEffectiveFlags(uint32_t /*passEnableMask*/) {}

  // Puts the owner in the cells of its scene its volume reaches (up to 8;
  // the root cell when it reaches none); without a volume it leaves every
  // cell.
  void PlaceInCells();
  void SetMatrix(const float values[16]);
  void SetTransform(const Transform& transform);
  void SetSharedRef(BoundingVolume* volume);
  void CopyFrom(const ViewOwner& other);
  void Link(ViewOwner* owner);
  ViewOwner* Unlink(ViewOwner* owner);
  // Sets (payload word 0 non-zero) or clears the mask bits of flags.
  static void ApplyFlagRequest(uint32_t& flags, PropertyRequest* request, uint32_t mask);
  void ApplyExclusiveFlagRequest(PropertyRequest* request, uint32_t bit);

  // Posting from any thread: queued on the current command list of the
  // renderer given, the one that shows the owner (applied at once when
  // there is no renderer or no list to queue on). False when the request
  // could neither be queued nor applied.
  bool PostSetRenderFlags(zev::Renderer* renderer, uint32_t word);
  bool DispatchMessage(zev::Renderer* renderer, uint32_t value, uint32_t mask);
  bool PostSetTransform(zev::Renderer* renderer, const Transform& transform);
  // Any set request whose payload fits a transform record; false when it
  // does not fit or could neither be queued nor applied.
  bool PostRequest(zev::Renderer* renderer, uint32_t property, const void* payload, uint32_t payloadBytes);
  // A set request that brings the owner's materials up to date (payload
  // word 0 the request's word): it carries the clock of the renderer that
  // runs it, whose frame the materials advance to.
  bool PostMaterialRequest(zev::Renderer* renderer, uint32_t property, uint32_t word);
  // The frame of a request posted that way; none (frame 0, no step) for a
  // request that names no renderer.
  static zev::FrameClock RequestFrame(PropertyRequest* request);
  // The game time of the renderer whose frame clock the request carries (0
  // for a request that names none).
  static float RequestGameTime(PropertyRequest* request);

  // The pass byte and the outside-main-pass display bit; true when the
  // display flags changed.
  bool ApplyRenderPass(uint32_t pass, bool outsideMainPass);

  int32_t mi32_PrepareStamp = -1;
  uint32_t mu32_OwnerFlags = 0;
  uint32_t mu32_RenderFlags;
  uint32_t mu32_VisitStamp = 0;
  uint32_t mu32_DisplayFlags = kInitialDisplayFlags;
  uint32_t mu32_VisibilityMask = 0xffff;
  mth::Matrix44 m_Matrix;
  BoundingVolume* mp_Volume = nullptr;
  float mf_ViewDistance = 10000.0f;
  uint8_t mu8_RenderPass = 3;
  uint8_t mu8_Kind = 3;
  // Set: the fixed-view pass leaves the owner's effective display flags as
  // they are instead of recomputing them from the pass-enable mask.
  uint8_t mu8_FixedFlags = 0;
  uint8_t mu8_Scene = 0;
  float mf_TimeStamp;
  zev::CellLink* mp_CellLinks = nullptr;
  int32_t mi32_PendingAdd = -1;
  int32_t mi32_PendingList = -1;
  ViewOwner* mp_Next = nullptr;
  uint32_t mu32_DefaultVisibilityMask = 0xffff;

 private:
  bool Post(zev::Renderer* renderer, uint32_t property, const void* payload, uint32_t payloadBytes,
            uint16_t recordSize, bool withFrame = false);
  void ReportMove();
};

namespace zev {

// What the render lists read of a light; the lighting subsystem's lights
// implement it (ViewOwner::AsLight).
class LightView {
 public:
  // The light's own flag bits and kinds (lighting/lighttypes.h names them
  // all).
  static constexpr uint32_t kFlagEnabled = 0x1;
  static constexpr uint32_t kFlagMainSun = 0x2;
  static constexpr uint32_t kFlagViewportScaled = 0x8;
  static constexpr uint32_t kFlagCastShadows = 0x40;
  static constexpr uint8_t kTypeSun = 9;
  // Probe volumes are listed apart from the lights that shade.
  static constexpr uint8_t kTypeProbeVolume = 12;

  // Distances, cone angles, two extents and the shadow or projection
  // texture holder.
  struct Parameters {
    float mf_Start;
    float mf_End;
    float mf_InnerAngle;
    float mf_OuterAngle;
    mth::Vector3 m_ExtentA;
    mth::Vector3 m_ExtentB;
    void* mp_TextureHolder;
  };

  virtual ~LightView() = default;
  virtual uint8_t GetLightType() const = 0;
  virtual uint8_t GetChannel() const = 0;
  // Packed colour, byte 0 the first component.
  virtual uint32_t GetColour() const = 0;
  virtual float GetIntensity() const = 0;
  virtual uint32_t GetLightFlags() const = 0;
  virtual mth::Vector3 GetBoxHalfSize() const = 0;
  virtual const Parameters& GetParameters() const = 0;
  // A light switched off for now (box lights skip it).
  virtual bool IsActive() const { return true; }
  // The byte texture projectors name the light they belong to by.
  virtual uint8_t GetKey() const { return 0; }
  // The owner that places the light in the world (null for a light that
  // is only a description).
  virtual const ViewOwner* GetOwner() const { return nullptr; }

  // |intensity| x the colour's weighted brightness.
  float GetLuminance() const;
};

}  // namespace zev
