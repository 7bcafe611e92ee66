/*
 * Tests set the public fields of the visual and read back its counters, while the extension takes
 * its answers through its constructor and keeps the last value set. The services binding swaps a
 * component into a registry slot for its own lifetime. Requests are built in a fixed byte buffer
 * that is viewed as a property request, so they can be returned by value.
 */
#pragma once
// Small doubles the visual-framework tests share: a visual whose answers
// the test sets, and an extension that records what reaches it.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/com/registry.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"

namespace zevvisualtest {

// Binds the renderer services for one test and restores the slot.
class ServicesBinding {
 public:
  // The component must outlive this binding, because the slot holds it until the destructor runs.
  // A missing slot fails the test and leaves nothing to restore.
  explicit ServicesBinding(com::Component* services)
      : mp_Slot(com::InterfaceSlot::Find("renderer::ServicesInterface")) {
    EXPECT_NE(mp_Slot, nullptr);
    if (!mp_Slot) return;
    mp_Previous = mp_Slot->GetComponent();
    mp_Slot->Set(services);
  }
  ~ServicesBinding() {
    if (mp_Slot) mp_Slot->Set(mp_Previous);
  }
  // A copy would write the previous component back a second time, possibly over a later binding.
  ServicesBinding(const ServicesBinding&) = delete;
  ServicesBinding& operator=(const ServicesBinding&) = delete;

 private:
  com::InterfaceSlot* mp_Slot;
  com::Component* mp_Previous = nullptr;
};

class ScriptedVisual final : public Visual {
 public:
  explicit ScriptedVisual(uint8_t visualKind = kKindBase) { kind = visualKind; }
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return vertexFormat; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return mu32_Flags; }
  uint32_t IsAnimated() override { return mu32_Animated; }
  Visual* GetGeometryFor(VisualInstance*) override { return this; }
  // Off: a plain visual has no levels (on: it is its own level 0 mesh).
  Visual* GetGeometryOfLevel(uint32_t) override { return mb_OwnLevel ? this : nullptr; }
  bool CanInstanceTogether(VisualInstance*, VisualInstance*) override { return mb_Compatible; }
  void PrepareRender(VisualInstance*, uintptr_t, zev::RenderContext* context) override {
    ++mu32_Prepared;
    mp_PreparedFor = context;
  }

  uint32_t mu32_Flags = kNoMaterialFlags;
  uint32_t mu32_Animated = 0;
  uint32_t mu32_Prepared = 0;
  zev::RenderContext* mp_PreparedFor = nullptr;
  bool mb_Compatible = true;
  bool mb_OwnLevel = false;
};

class RecordingExtension final : public InstanceExtension {
 public:
  RecordingExtension(uint32_t kind, uint32_t flags, bool clones) : InstanceExtension(kind), mu32_Flags(flags), mb_Clones(clones) {}
  // A clone takes the kind and flags but starts with its own zeroed records; an extension that
  // doesn't clone answers null.
  InstanceExtension* Clone() override { return mb_Clones ? new RecordingExtension(mu32_Kind, mu32_Flags, true) : nullptr; }
  uint32_t RenderFlags() override { return mu32_Flags; }
  uint32_t SetProperty(PropertyRequest* request) override {
    mu32_LastSet = request->Payload()[0];
    return 1;
  }
  uint32_t GetProperty(PropertyRequest* request) override {
    // The high bits mark the answer as this double's: kind 3 gives 0xE0000003.
    request->Payload()[0] = 0xE0000000u | mu32_Kind;
    return 1;
  }
  void PrepareFrame(VisualInstance*, float) override { ++mu32_Prepared; }

  uint32_t mu32_Flags;
  bool mb_Clones;
  uint32_t mu32_LastSet = 0;
  uint32_t mu32_Prepared = 0;
};

// A request record with room for a pointer payload.
struct InstanceRequest {
  alignas(16) uint8_t bytes[64] = {};
  // The pointer is worked out from this object's own bytes on each call, so a copied request never
  // refers to the old buffer.
  PropertyRequest* Get() { return reinterpret_cast<PropertyRequest*>(bytes); }
  uint32_t* Payload() { return Get()->Payload(); }
};

// The header announces 32 payload bytes from kPayloadOffset, which must fit in the 64-byte buffer;
// payload words after word0 stay zero.
inline InstanceRequest MakeInstanceRequest(ViewOwner* owner, uint32_t id, uint8_t requestClass, uint32_t word0 = 0) {
  InstanceRequest r;
  r.Get()->m_Header = DeferredCall{owner, id, requestClass, PropertyRequest::kPayloadOffset, 32};
  r.Payload()[0] = word0;
  return r;
}

}  // namespace zevvisualtest
