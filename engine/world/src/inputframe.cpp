/*
 * Presents engine input as a world component: Update forwards to EngineInput::FrameStep and Reset
 * to EngineInput::WorldSwitch, adding no work of its own.
 */
#include "world/inputframe.h"

#include "kernel/input/engineinput.h"

namespace world {

com::ClassDescriptor g_InputFrameDescriptor = com::MakeDescriptor<InputFrame>("world::InputFrame");

com::ClassDescriptor* InputFrame::GetClassDescriptor() const { return &g_InputFrameDescriptor; }

void InputFrame::Update() { EngineInput::FrameStep(); }

void InputFrame::Reset() { EngineInput::WorldSwitch(); }

}  // namespace world
