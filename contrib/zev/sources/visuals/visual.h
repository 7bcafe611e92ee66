#pragma once
// Visual: the base of every drawable shape (geometric objects, levels of
// detail, mesh lists, effects, particles, trails, ...). It keeps what all
// placements of one shape share: kind, vertex format, bounds, material list
// and the prebuilt draw record. The renderer reaches a kind only through
// the virtual operations below, kept in this order.
#include <cstdint>

#include "core/base/geometrypool.h"
#include "device/frameclock.h"
#include "kernel/container/deferredcall.h"
#include "materials/materialvisual.h"

class BoundingVolume;
class MaterialList;
class StreamReader;
class VisualClass;
class VisualInstance;

namespace big {
class FileHeader;
}

namespace zev {
struct DrawPacket;
class RenderContext;
class Renderer;
}

class Visual : public DeferredCallTarget, public MaterialVisual {
 public:
  // Kind numbers the renderer tests.
  static constexpr uint8_t kKindBase = 0;
  static constexpr uint8_t kKindGeometric = 1;
  static constexpr uint8_t kKindLod = 2;
  static constexpr uint8_t kKindMeshList = 4;
  static constexpr uint8_t kKindShaft = 5;
  static constexpr uint8_t kKindProjectorPanel = 14;
  static constexpr uint8_t kKindShapeSpriteGen = 15;
  static constexpr uint8_t kKindSHProbe = 16;
  static constexpr uint8_t kKindLensFlare = 17;
  static constexpr uint8_t kKindSpritePack = 18;
  // What GetMaterialFlags answers for a visual without materials.
  static constexpr uint32_t kNoMaterialFlags = 96;
  // mu16_VISFlags: more than one owner holds the visual.
  static constexpr uint16_t kVisShared = 0x10;

  Visual() = default;
  // Releases nothing: owned objects go in Release or in the kinds'
  // destructors. The base destructor cancels commands still queued.
  ~Visual() override = default;

  // ExecuteCommand and DiscardCommand are the deferred-call target's
  // Execute and Discard.
  // The frame is the one the materials' clocks advance to.
  virtual void Invalidate(void* context, const zev::FrameClock& frame);
  virtual VisualClass* GetClass() = 0;
  virtual void ReservedHookA(uintptr_t) {}
  Visual* GetGeometry(uint32_t) override { return nullptr; }
  virtual Visual* GetGeometryOfLevel(uint32_t) { return nullptr; }
  virtual Visual* GetGeometryFor(VisualInstance*) { return nullptr; }
  virtual Visual* GetGeometryForInstance(VisualInstance*) { return nullptr; }
  virtual uint32_t ReservedQuery(uintptr_t) { return 0; }
  virtual void* GetColorLayerBuffer(uint32_t) { return nullptr; }
  virtual uint32_t UpdateVertexFormat() = 0;
  // Frees the draw packet, releases the material list and the bounds, then
  // destroys the visual.
  virtual void Release();
  virtual void Prepare() {}
  uint32_t MarkUsedMaterials(MaterialList*) override { return 0; }
  virtual void ReleaseSourceData() {}
  // The other visual must have bounds.
  virtual void CopyFrom(const Visual& other);
  virtual void Load(StreamReader&, big::FileHeader&) {}
  virtual void ReservedHookB(uintptr_t) {}
  virtual void ReservedHookC(uintptr_t) {}
  virtual void ReservedHookD(uintptr_t) {}
  // Draws an instance itself, within a pass of the renderer whose context
  // is given.
  virtual void RenderDirect(VisualInstance*, zev::RenderContext*) {}
  // One step of a visual that animates by itself, with the state word of
  // the renderer that ticks it.
  virtual void Update(VisualInstance*, float, uint32_t) {}
  // Prepares an instance for the frame of the renderer that draws it, whose
  // context is given (null outside a renderer's frame).
  virtual void PrepareRender(VisualInstance*, uintptr_t, zev::RenderContext*) {}
  virtual uint32_t IsAnimated() { return 0; }
  virtual uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) = 0;
  virtual void SetMaterialList(MaterialList* list);
  virtual bool CanInstanceTogether(VisualInstance*, VisualInstance*) { return false; }
  uint32_t GetElementCount() override { return 0; }
  void* GetElement(uint32_t) override { return nullptr; }
  // The effect kind of the ocean, effect, particle and trail kinds; 0 for
  // the others.
  virtual uint32_t GetEffectKind() { return 0; }
  // What a trail's kind record says of its shape; false (nothing written)
  // for visuals that are not trails.
  struct TrailShape {
    bool hasProfileData = false;  // a profiler trail
    uint32_t hasProfile = 0;
    uint32_t modelPointCount = 0;
    uint32_t modelSegmentCount = 0;
    uint32_t vPeriod = 0;
    bool hasBoneData = false;  // a bone-driven trail
    uint32_t boneTrails = 0;
  };
  virtual bool GetTrailShape(TrailShape* /*shape*/) const { return false; }

  uint8_t kind = kKindBase;
  uint8_t dirty = 1;
  uint16_t mu16_VISFlags = 0;
  uint32_t vertexFormat = 0;
  BoundingVolume* bounds = nullptr;
  MaterialList* materials = nullptr;
  int32_t instanceable = 0;
  uint32_t instanceGroup = 0;
  // The prebuilt draw record, owned (a mesh list borrows its mesh's).
  zev::DrawPacket* drawPacket = nullptr;
  int32_t version = 1;
  // Set by a kind's Load when its stored payload is damaged: the loader
  // drops the visual instead of handing it out.
  uint8_t loadRefused = 0;
  // The build target of the renderer this visual was made for (its
  // context's, followed as the renderer starts and stops), handed by
  // whoever made it; null: it builds once a renderer draws it.
  const zev::GeometryBuildTarget* mp_BuildTarget = nullptr;
  zev::GeometryBuildTarget BuildTarget() const { return mp_BuildTarget ? *mp_BuildTarget : zev::GeometryBuildTarget{}; }

  // Drops what the draw packet binds, when there is one, so that it is
  // rebuilt before it draws again (the unload paths of the kinds).
  void InvalidateDrawPacket();

 protected:
  // What Release lets go of before it destroys the visual.
  void ReleaseHeld();

 private:
  // Releases the held list and takes one reference of the new one; false
  // (nothing done) when it is the held one.
  bool ReplaceMaterialList(MaterialList* list);
};
