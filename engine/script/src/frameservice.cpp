#include "script/frameservice.h"

#include "script/comchannels.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"

namespace script {

com::ClassDescriptor g_FrameServiceDescriptor = com::MakeDescriptor<FrameService>("script::FrameService");

com::ClassDescriptor* FrameService::GetClassDescriptor() const { return &g_FrameServiceDescriptor; }

void FrameService::CorePass() { ComChannels::Update(); }

void FrameService::ResetInstances() { AIGlobalLibraries_OnWorldSwitch(); }

void FrameService::ClearContext() {
  if (AIContext* context = AIContext::Get()) context->BeginInstance(nullptr);
}

}  // namespace script
