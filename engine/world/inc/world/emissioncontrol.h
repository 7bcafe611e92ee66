#pragma once
// What a splash or wake effect object offers the water volumes: its
// particles' size scaled and their emission switched. The particles
// modifier implements it; SetEffectEmission finds it on an object.
#include <cstdint>

class Gao;

namespace world {

class EmissionControl {
 public:
  // The kind of modifier that carries the particles of an effect.
  static constexpr uint32_t kParticlesKind = 10;

  virtual ~EmissionControl() = default;
  // The size factor is multiplied by factor.
  virtual void ScaleSize(float factor) = 0;
  // Every emitter starts or stops emitting.
  virtual void SetEmitting(bool on) = 0;
};

// The particles modifier of the object (the first of its kind), as its
// emission control; null when it has none.
EmissionControl* FindEmissionControl(Gao* object);

// Switches the particles of a splash or wake effect: when the object has a
// particles modifier, its size factor is multiplied by size and each of its
// emitters switched to emitting. False (nothing done) without one.
bool SetEffectEmission(Gao* object, bool emitting, float size);

}  // namespace world
