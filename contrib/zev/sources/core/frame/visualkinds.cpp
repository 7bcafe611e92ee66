/*
 * Hands the static class object of each built-in visual kind to the manager, whose constructor
 * runs this on a still empty array, so classes added later are numbered after these.
 */
#include "core/frame/visualmanager.h"

#include "effects/effectvisuals.h"
#include "effects/lensflare.h"
#include "effects/particlevisual.h"
#include "effects/shapesprites.h"
#include "effects/shprobevisual.h"
#include "effects/spritepack.h"
#include "lighting/frame/lightshafts.h"
#include "visuals/geometricvisual.h"
#include "visuals/lodvisual.h"
#include "visuals/meshlistvisual.h"
#include "visuals/oceanvisual.h"

void RegisterVisualClasses(zev::Zev_VisualManager& manager) {
  // Call order sets each class's index, and also the order of name search and shutdown; this first
  // one gets 0.
  manager.AddVisualClass(&zev::EffectVisualClass::s_Class);
  manager.AddVisualClass(&OceanVisualClass::s_Class);
  manager.AddVisualClass(&zev::ParticleVisualClass::s_Class);
  manager.AddVisualClass(&zev::TrailVisualClass::s_Class);
  manager.AddVisualClass(&GeometricVisualClass::s_Class);
  manager.AddVisualClass(&LodVisualClass::s_Class);
  manager.AddVisualClass(&MeshListVisualClass::s_Class);
  manager.AddVisualClass(&zev::ShaftVisualClass::s_Class);
  manager.AddVisualClass(&zev::ShapeSpriteGenClass::s_Class);
  manager.AddVisualClass(&zev::SHProbeClass::s_Class);
  manager.AddVisualClass(&zev::LensFlareClass::s_Class);
  // Twelfth call, so index 11 if every append succeeded; the list still fits the 20 slots reserved
  // beforehand.
  manager.AddVisualClass(&zev::SpritePackClass::s_Class);
}
