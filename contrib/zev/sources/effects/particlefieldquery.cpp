/*
 * Defines the pointer through which particle forces reach world fields and colliders.
 */
#include "effects/particlefieldquery.h"

namespace zev {

com::InterfacePointer<ParticleFieldQuery> g_pParticleFieldQuery("zev::ParticleFieldQuery");

}  // namespace zev
