#pragma once
// The engine frame's input step over the kernel's input layer: the device
// manager's update (pads, keyboard, mouse read once a frame), and the
// layer's reset at a world switch. Bound by the application shell as
// "world::InputFrame".
#include "world/frameservices.h"

namespace world {

class InputFrame final : public InputFrameInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<InputFrameInterface>(this, id); }

  void Update() override;
  void Reset() override;
};

extern com::ClassDescriptor g_InputFrameDescriptor;

}  // namespace world
