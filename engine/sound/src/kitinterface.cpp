/*
 * Answers bank queries on a modifier handed over as its base type; a null or a modifier of another
 * kind counts as a kit with no banks.
 */
#include "sound/kitinterface.h"

#include "sound/soundkitmodifier.h"

namespace snk {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("snk::Implementation");

namespace {
// The kind is compared first because static_cast checks nothing at run time.
const SoundKitModifier* KitOf(const Modifier* modifier) {
  return modifier && modifier->mu32_Kind == SoundKitModifier::kKind ? static_cast<const SoundKitModifier*>(modifier)
                                                                     : nullptr;
}
}  // namespace

Implementation::~Implementation() { SoundKitPlayerData::FreePlayCounters(); }

uint32_t Implementation::GetBankCount(const Modifier* kit) {
  const SoundKitModifier* k = KitOf(kit);
  return k ? k->GetBankCount() : 0;
}

slib::SoundBank** Implementation::GetBank(slib::SoundBank** out, const Modifier* kit, uint32_t index) {
  const SoundKitModifier* k = KitOf(kit);
  *out = k ? k->GetBank(index) : nullptr;
  // The out pointer is returned as well, holding null when there is no kit.
  return out;
}

}  // namespace snk
