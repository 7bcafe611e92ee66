// The renderer's job entries.
#include "device/rendererjobs.h"

#include <cstring>

namespace zev {

namespace {

// The value of a parameter slot (slot 0 is the record's first parameter).
uintptr_t Slot(const JobRecord* job, uint32_t index) { return job->m_Params[index].m_Value; }
// The group entries are start indexes into m_Params, so ValuesStart(job) + 1 names the second
// value parameter.
uint32_t ValuesStart(const JobRecord* job) { return job->m_Groups[3]; }
uint32_t OutputsStart(const JobRecord* job) { return job->m_Groups[5]; }

template <class T>
T* Pointer(uintptr_t value) {
  return reinterpret_cast<T*>(value);
}

}  // namespace

// The third-variant flag is tested first, so flags 0x600000 run UpdateVariant3. The second variant
// also needs a non-zero settings word: 0x200000 with word 0 falls back to UpdateVariant1.
void ParticleEmitterUpdateJob(JobFrame* frame) {
  const JobRecord* job = frame->m_pJob;
  JobParticleEmitter* emitter = Pointer<JobParticleEmitter>(Slot(job, ValuesStart(job)));
  void* output = Pointer<void>(Slot(job, OutputsStart(job)));
  void* shared = Pointer<void>(Slot(job, 0));
  const uint32_t flags = emitter->JobSettingsFlags();
  if (flags & JobParticleEmitter::kThirdVariantFlag) {
    emitter->UpdateVariant3(output, shared);
  } else if ((flags & JobParticleEmitter::kSecondVariantFlag) && emitter->JobSettingsWord() != 0) {
    emitter->UpdateVariant2(output, shared);
  } else {
    emitter->UpdateVariant1(output, shared);
  }
  frame->m_Result = 1;
}

// Slots 0 to 2 carry the input, the index pairs and the second input. The result is set to 1
// whether or not a builder was present.
void MatrixPaletteJob(JobFrame* frame) {
  const JobRecord* job = frame->m_pJob;
  if (MatrixPaletteBuilder* builder = Pointer<MatrixPaletteBuilder>(Slot(job, ValuesStart(job) + 1))) {
    builder->BuildMatrixPalette(static_cast<uint32_t>(Slot(job, ValuesStart(job))),
                                          Pointer<void>(Slot(job, OutputsStart(job))), Pointer<const void>(Slot(job, 0)),
                                          Pointer<const void>(Slot(job, 1)), Pointer<const void>(Slot(job, 2)));
  }
  frame->m_Result = 1;
}

void ParticleGeneratorStepJob(JobFrame* frame) {
  const JobRecord* job = frame->m_pJob;
  const uint32_t first = ValuesStart(job);
  JobParticleSystem* system = Pointer<JobParticleSystem>(Slot(job, first));
  const uint32_t stepBits = static_cast<uint32_t>(Slot(job, first + 2));
  float step;
  // The step travels as raw float bits in the low 32 bits of an integer slot. Copying the bits
  // keeps the value, so 0x3F800000 gives 1.0, where a cast would convert the integer.
  std::memcpy(&step, &stepBits, sizeof(step));
  system->StepGenerators(Pointer<void>(Slot(job, first + 1)), step);
  frame->m_Result = 1;
}

}  // namespace zev
