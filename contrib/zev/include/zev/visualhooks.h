#pragma once
// The services the visual framework reaches above itself: physics meshes of
// geometric visuals, skinning (the vertex modifiers that weigh points to
// bones), and the lighting subsystem's lights, sun and light probes. Each
// is a component interface bound by name by the subsystem that implements
// it (the ocean's water simulation among them); while a pointer is null the service is absent and the caller takes
// its "none" path (no physics mesh, no skinning, no lights or probes).
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

class VertexModifier;
class ViewOwner;
class Visual;
class VisualInstance;
class Zev_Ocean;

namespace zev {

class RenderContext;
class Renderer;

// The reader of stored visual resources: a key of the visual resource type
// becomes a new visual that the caller owns (null when the key names none
// or its data is refused). Absent while the stored visual formats are not
// read; then nothing that is loaded by key gets a visual.
class VisualResourceInterface : public com::Component {
 public:
  virtual Visual* LoadVisual(big::Key key) = 0;
};
// The preloader's completion callback for keys of the visual resource type
// ("VISU": ".geo" geometric visuals, ".lod" levels of detail): the new
// visual, or null when the key names none or its data is refused (the
// resource is released either way). The request's user argument is the
// build target of the renderer the visual is for (a RenderContext's
// GetBuildTarget(); 0: none, the visual builds when first drawn).
void* VisualResource_Load(const big::Key* key);
extern com::InterfacePointer<VisualResourceInterface> g_pVisualResources;

class PhysicsMeshInterface : public com::Component {
 public:
  // A physics mesh over the points and triangles (three 16-bit point
  // indices each); null when it cannot be made.
  virtual void* CreateMesh(const mth::Vector3* points, uint32_t pointCount, const uint16_t* indices,
                           uint32_t triangleCount) = 0;
  virtual void ReleaseMesh(void* mesh) = 0;
  // A physics mesh from the stored mesh data a geometric visual's resource
  // embeds (the data is the caller's, read only during the call); null when
  // the data makes none.
  virtual void* CreateFromBuffer(const char* name, const void* data, uint32_t size) = 0;
};
extern com::InterfacePointer<PhysicsMeshInterface> g_pPhysicsMeshes;

class SkinningInterface : public com::Component {
 public:
  // The value an instanced draw record of the leader is acquired with.
  virtual uint32_t InstancingValue(VisualInstance* leader) = 0;
  // Told of a carrier drawing instances of the leader's geometry.
  virtual void RegisterCarrier(VisualInstance* carrier, VisualInstance* leader) = 0;
  // A new registry object of the skin kind for the vertex-modifier kind
  // table (which then owns it), or null.
  virtual VertexModifier* CreateSkinKind() = 0;
};

// One spherical-harmonics probe volume of the lighting subsystem.
struct ProbeVolume {
  static constexpr uint32_t kGrid = 64;
  struct Tetrahedron {
    uint16_t mu16_Probes[4];
    float mf_Sign;  // the orientation sign of the four signed volumes
  };

  mth::Vector3 m_Min;
  mth::Vector3 m_Max;
  uint8_t mu8_Byte = 0;
  uint32_t mu32_ProbeCount = 0;
  const float* mp_Probes = nullptr;  // 20 floats each: x, y, z, a word, 16 coefficients
  uint32_t mu32_TetrahedronCount = 0;
  const Tetrahedron* mp_Tetrahedra = nullptr;
  // Cell c (x + 64 y) lists mp_CellTetrahedra[mp_CellStarts[c] .. mp_CellStarts[c + 1]).
  const uint32_t* mp_CellStarts = nullptr;  // 64 x 64 + 1 entries
  const uint16_t* mp_CellTetrahedra = nullptr;
};

class LightSourceInterface : public com::Component {
 public:
  // The light list in order (light view owners, ViewOwner::AsLight).
  virtual uint32_t GetLightCount() = 0;
  virtual ViewOwner* GetLight(uint32_t index) = 0;
  // The frame's sun light, or null.
  virtual const ViewOwner* GetSun() = 0;
  virtual uint32_t GetProbeVolumeCount() = 0;
  virtual const ProbeVolume* GetProbeVolume(uint32_t index) = 0;
  // Raised whenever the probe-volume list changes.
  virtual uint32_t GetVolumeCounter() = 0;
};
extern com::InterfacePointer<LightSourceInterface> g_pLightSource;

// The effect visuals' water: simulates and draws an ocean visual in its
// pass (of the renderer whose context is given), and tears down what it built before the visual goes.
class OceanContentInterface : public com::Component {
 public:
  virtual void RenderDirect(Zev_Ocean& ocean, VisualInstance* instance, RenderContext* context) = 0;
  virtual void TearDown(Zev_Ocean& ocean) = 0;
};
extern com::InterfacePointer<OceanContentInterface> g_pOceanContent;

}  // namespace zev
