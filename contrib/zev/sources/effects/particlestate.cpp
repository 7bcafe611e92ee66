#include "effects/particlestate.h"

namespace zev {

com::ClassDescriptor g_ParticleStateDescriptor = com::MakeDescriptor<ParticleState>("renderer::ParticleSystem");

com::ClassDescriptor* ParticleState::GetClassDescriptor() const { return &g_ParticleStateDescriptor; }

void ParticleState::CreateStateObject() {
  mb_StateObject = true;
  mf_Time = 0.0f;
  mu32_Frames = 0;
}

void ParticleState::DestroyStateObject() {
  mb_Started = false;
  mb_StateObject = false;
}

void ParticleState::StartShared() { mb_Started = mb_StateObject; }

void ParticleState::ShutdownShared() { mb_Started = false; }

void ParticleState::AdvanceState(float frameTime) {
  if (!mb_Started || !(frameTime > 0.0f)) return;
  mf_Time += frameTime;
  ++mu32_Frames;
}

void ParticleState::ResetState() {
  mf_Time = 0.0f;
  mu32_Frames = 0;
}

}  // namespace zev
