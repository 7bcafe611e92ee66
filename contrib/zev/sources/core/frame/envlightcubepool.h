#pragma once
// The environment-light cube pool: ten cube targets that environment lights
// capture their surroundings into, shared by least-recent use. A light keeps
// its slot and a copy of the slot's use count; when another light acquires
// the slot the count moves and the first light captures again.
#include <cstdint>

#include "kernel/container/deferredcall.h"
#include "lighting/envlightcubeslot.h"

class Texture;

namespace zev {

class RenderTargetManager;
class Renderer;

class EnvLightCubePool : public DeferredCallTarget {
 public:
  static constexpr uint32_t kSlots = 10;
  static constexpr uint32_t kCubeSize = 128;
  static constexpr uint32_t kCubeUsage = 0x100000;
  static constexpr uint32_t kCubeSamplerBits = 3;
  // The refresh command: class 1, code 1, one payload word.
  static constexpr uint32_t kCommandRefresh = 1;
  static constexpr uint8_t kCommandClass = 1;

  // The pool of the renderer it serves; the targets come from the manager
  // (the renderer's when null).
  explicit EnvLightCubePool(Renderer& renderer, RenderTargetManager* targets = nullptr)
      : mp_Renderer(&renderer), mp_Targets(targets) {}
  ~EnvLightCubePool() override;

  // Makes the ten slots once; false when they cannot all be made.
  bool CreateSlots();
  // The least recently used slot (lowest index among equals), counted as
  // used now; its cube is made when it has none (use count back to 0).
  EnvLightCubeSlot* Acquire();
  void Touch(EnvLightCubeSlot* slot);
  // Drops the slot's cube and starts the slot afresh.
  void ReleaseSlot(EnvLightCubeSlot* slot);
  // Drops every cube; counts, dirty flags and last uses stay.
  void ReleaseAll();
  void MarkAllDirty();
  // Queues MarkAllDirty for the render thread; false when the command
  // lists do not take it.
  bool RequestRefresh();
  uint32_t Execute(DeferredCall* record) override;
  void Discard(DeferredCall*) override {}

  EnvLightCubeSlot* GetSlot(uint32_t index) const { return index < kSlots ? mp_Slots[index] : nullptr; }
  RenderTargetManager* Targets() const;

 private:
  uint32_t CurrentFrame() const;
  Renderer* mp_Renderer;
  RenderTargetManager* mp_Targets;
  EnvLightCubeSlot* mp_Slots[kSlots] = {};
};

}  // namespace zev
