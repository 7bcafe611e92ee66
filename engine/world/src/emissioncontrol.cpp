#include "world/emissioncontrol.h"

#include "world/gao.h"
#include "world/modifier.h"

namespace world {

EmissionControl* FindEmissionControl(Gao* object) {
  Modifier* particles = object != nullptr ? object->FindFirstModifierOfKind(EmissionControl::kParticlesKind) : nullptr;
  // A stand-in of the kind, or a kind that has no particles, answers none.
  return particles != nullptr ? dynamic_cast<EmissionControl*>(particles) : nullptr;
}

bool SetEffectEmission(Gao* object, bool emitting, float size) {
  EmissionControl* control = FindEmissionControl(object);
  if (control == nullptr) return false;
  control->ScaleSize(size);
  control->SetEmitting(emitting);
  return true;
}

}  // namespace world
