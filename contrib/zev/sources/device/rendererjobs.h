#pragma once
// Job entries for per-frame renderer work run on the job scheduler: the
// update of a particle emitter, the building of a skinning matrix palette
// and the stepping of particle generators. The preparing code fills the job
// record's parameters; an entry reads them, makes its one call and marks the
// job done. The work itself belongs to the effect visuals and lighting code,
// reached through the narrow interfaces below.
#include <cstdint>

#include "kernel/job/jobrecord.h"

namespace zev {

// What an emitter offers its update job. The emitter named by the job's
// first value parameter implements it. A particle generator's vertex build
// is this job: parameter 0 the particles (input), 1 the generator (value),
// 2 the vertices (output).
class JobParticleEmitter {
 public:
  static constexpr uint32_t kThirdVariantFlag = 0x400000;
  static constexpr uint32_t kSecondVariantFlag = 0x200000;

  virtual uint32_t JobSettingsFlags() const = 0;
  virtual uint32_t JobSettingsWord() const = 0;
  virtual void UpdateVariant1(void* output, void* shared) = 0;
  virtual void UpdateVariant2(void* output, void* shared) = 0;
  virtual void UpdateVariant3(void* output, void* shared) = 0;

 protected:
  ~JobParticleEmitter() = default;
};

// What a particle system offers its generator step job.
class JobParticleSystem {
 public:
  virtual void StepGenerators(void* generators, float timeStep) = 0;

 protected:
  ~JobParticleSystem() = default;
};

// Builds skinning palettes (the lighting code's skin modifier). The job
// that runs a build carries its builder in the record: the value group holds
// the bone count, then the builder; a record without one completes without
// work.
class MatrixPaletteBuilder {
 public:
  virtual void BuildMatrixPalette(uint32_t count, void* output, const void* input, const void* indexPairs,
                                  const void* secondInput) = 0;

 protected:
  ~MatrixPaletteBuilder() = default;
};

// The entries. Arguments: the first value parameter, the first output
// parameter and the leading parameters, as the preparing code fills them.
void ParticleEmitterUpdateJob(JobFrame* frame);
void MatrixPaletteJob(JobFrame* frame);
void ParticleGeneratorStepJob(JobFrame* frame);

}  // namespace zev
