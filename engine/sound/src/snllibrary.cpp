/*
 * Exposes four sound layer functions to the scripts and registers them under fixed numbers. Each
 * one fetches the layer interface anew and forwards its call; while there is no interface, the
 * queries answer 0 and the other calls do nothing. The table pairs each native function with its
 * script wrapper, and SNL_RegisterLibrary hands the rows over for one owner.
 */
#include "sound/snllibrary.h"

#include "kernel/facades/soundfacades.h"
#include "script/functionregistry.h"
#include "scriptwrappers.h"

namespace {
snl::Interface* SnlLayers() { return snl::g_pInterface.Get(); }
}  // namespace

int32_t SNL_Start(Modifier* layers, int32_t layerId) {
  snl::Interface* i = SnlLayers();
  return i && i->HasLayerSound(layers, static_cast<uint32_t>(layerId)) ? 1 : 0;
}

void SNL_Stop(Modifier* layers) {
  if (snl::Interface* i = SnlLayers()) i->Stop(layers);
}

int32_t SNL_StatusGet(Modifier* layers) {
  snl::Interface* i = SnlLayers();
  return i && i->IsPlaying(layers) ? 1 : 0;
}

void SNL_PosSet(Modifier* layers, mth::Vector3 position) {
  if (snl::Interface* i = SnlLayers()) i->SetPosition(layers, position);
}

namespace {

struct SnlTableEntry {
  uint32_t number;
  const char* name;
  void* native;
  AIHandler wrapper;
};

// Both pointers come from the one template argument F, so a row cannot pair a function with
// another function's wrapper. The number and the name are still typed by hand and have to match.
template <auto F>
SnlTableEntry SnlFunction(uint32_t number, const char* name) {
  return {number, name, reinterpret_cast<void*>(F), &soundscript::Wrapper<F, true>::Run};
}

const SnlTableEntry kSnlTable[] = {
    SnlFunction<SNL_Start>(1, "SNL_Start"),
    SnlFunction<SNL_Stop>(2, "SNL_Stop"),
    SnlFunction<SNL_StatusGet>(3, "SNL_StatusGet"),
    SnlFunction<SNL_PosSet>(4, "SNL_PosSet"),
};
static_assert(sizeof(kSnlTable) / sizeof(kSnlTable[0]) == snl::kFunctionCount);

}  // namespace

void SNL_RegisterLibrary(uint32_t owner) {
  for (const SnlTableEntry& row : kSnlTable)
    soundscript::Register(row.number, row.name, row.native, row.wrapper, owner);
}
