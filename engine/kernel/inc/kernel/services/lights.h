#pragma once
// Lights as game code reaches them: a renderer light owned by a world
// modifier, read from its stored record, read back from the light's own
// fields and changed through numbered requests that the render thread
// applies in order (a read that follows a change in the same frame still
// sees the old value). The handle is the light as the renderer shows it
// (a modifier's GetVisual), so the world places and registers it like any
// visual instance. Bound as "renderer::LightsInterface" from
// "renderer::Lights" by the renderer it serves, while that renderer exists;
// null while absent: a light modifier then keeps no
// light and its reader refuses its data.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kernel/com/registry.h"

class StreamReader;

namespace renderer {

// The light is an instance the renderer draws (renderer.h).
struct InstanceHandle;

class LightsInterface : public com::Component {
 public:
  // The light's own fields that game code reads directly.
  struct Fields {
    uint8_t mu8_Type = 0;
    uint8_t mu8_Mask = 0;
    // The byte the light's request 176 sets.
    uint8_t mu8_ByteProperty = 0;
    bool mb_HasTypeData = false;
    uint32_t mu32_Flags = 0;
    uint32_t mu32_Colour = 0;
    // The float the light's request 139 sets.
    float mf_FloatProperty = 1.0f;
  };

  // A light with no kind yet; null when none can be made.
  virtual InstanceHandle* CreateLight() = 0;
  // Frees the light; it must no longer be placed in the world.
  virtual void DestroyLight(InstanceHandle* light) = 0;
  // The light record at the reader's position; false when it is short or
  // damaged (the light keeps what it held before).
  virtual bool LoadLight(InstanceHandle* light, StreamReader& reader) = 0;
  // A duplicate: the other light's fields, new references on its textures.
  virtual bool CopyLight(InstanceHandle* to, const InstanceHandle* from) = 0;
  // After loading: the stored render mask applied, textures registered.
  virtual void ResolveLight(InstanceHandle* light) = 0;

  virtual bool GetLightFields(const InstanceHandle* light, Fields* out) = 0;
  // The live value of the field a request number (137-254) sets, copied
  // into out when it is exactly out's size; false when the light has no
  // such field (no type data, or its width differs).
  virtual bool GetLightField(const InstanceHandle* light, uint32_t request, std::span<std::byte> out) = 0;
  // Queues the set request (value of 1 to 12 bytes) for the render thread;
  // applied at once when nothing renders. False when it was refused.
  virtual bool PostLightField(InstanceHandle* light, uint32_t request, std::span<const std::byte> value) = 0;
  // Game-side writes made at once (main thread).
  virtual void SetLightFlagBits(InstanceHandle* light, uint32_t bits, bool on) = 0;
  // A sun's cascade count; false (nothing written) without type data.
  virtual bool SetSunCascadeCount(InstanceHandle* light, uint8_t count) = 0;
  // The light's view-owner message (viewport visibility bits and mask).
  virtual void DispatchLightMessage(InstanceHandle* light, uint32_t value, uint32_t mask) = 0;
};

extern com::InterfacePointer<LightsInterface> g_pLights;

}  // namespace renderer
