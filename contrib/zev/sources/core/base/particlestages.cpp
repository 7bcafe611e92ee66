/*
 * Defines the global pointer that reaches the particle system by registered name.
 */
#include "core/base/particlestages.h"

namespace zev {

com::InterfacePointer<ParticleStages> g_pParticleStages("zev::ParticleStages");

}  // namespace zev
