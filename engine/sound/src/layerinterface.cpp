/*
 * Works the layer player inside a modifier handed over as its base type; a null or a modifier of
 * another kind yields 0 or no effect.
 */
#include "sound/layerinterface.h"

#include "sound/soundlayermodifier.h"

namespace snl {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("snl::Implementation");

namespace {
SoundLayerModifier* LayersOf(Modifier* modifier) {
  return modifier && modifier->mu32_Kind == SoundLayerModifier::kKind ? static_cast<SoundLayerModifier*>(modifier)
                                                                       : nullptr;
}
}  // namespace

// Calls Play on the layer, so asking is not free of effects; the answer is Play's result reduced
// to 1 or 0.
uint32_t Implementation::HasLayerSound(Modifier* layers, uint32_t layerId) {
  SoundLayerModifier* m = LayersOf(layers);
  return m && m->Player().Play(layerId) ? 1 : 0;
}

uint32_t Implementation::Stop(Modifier* layers) {
  SoundLayerModifier* m = LayersOf(layers);
  return m ? m->Player().Stop() : 0;
}

uint32_t Implementation::IsPlaying(Modifier* layers) {
  SoundLayerModifier* m = LayersOf(layers);
  return m && m->Player().IsActive() ? 1 : 0;
}

void Implementation::SetPosition(Modifier* layers, const mth::Vector3& position) {
  if (SoundLayerModifier* m = LayersOf(layers)) m->Player().SetPosition(position);
}

}  // namespace snl
