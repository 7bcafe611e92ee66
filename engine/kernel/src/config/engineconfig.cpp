/*
 * Turns start options and configuration keys into g_EngineConfig and passes the results to the
 * renderer, world, sound, script and loading services. APP_ReadEngineConfig applies the option
 * defines and target, then reads the keys with their defaults. APP_ProcessConfig uses the stored
 * texture budget and swap key, so it has to run afterwards. Services reached through pointers may
 * be absent; their calls are then skipped, while the values are still stored.
 */
#include "kernel/config/engineconfig.h"

#include <cstring>

#include "kernel/app/options.h"
#include "kernel/big/preloader.h"
#include "kernel/config/configtext.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/world/settings.h"
#include "kernel/spatial/spatialregistry.h"

namespace app {
EngineConfig g_EngineConfig;
}

namespace {

// Calls apply for each ";"-terminated entry of a list.
template <class Apply>
void ForEachEntry(const char* list, Apply apply) {
  char entry[512];
  while (*list) {
    const char* end = std::strchr(list, ';');
    const size_t length = end ? static_cast<size_t>(end - list) : std::strlen(list);
    const size_t n = length < sizeof(entry) - 1 ? length : sizeof(entry) - 1;
    std::memcpy(entry, list, n);
    entry[n] = 0;
    apply(entry);
    // Advances by the full length, so the cut-off tail of an entry over 511 characters is not
    // taken for another entry.
    list += length;
    if (*list == ';') ++list;
  }
}

}  // namespace

void APP_ReadEngineConfig() {
  const app::Options& options = app::g_Options;
  app::EngineConfig& e = app::g_EngineConfig;
  renderer::SetupInterface* render = renderer::g_pSetup.Get();

  // Defines and target come before the first lookup, because they decide which lines of the text
  // are active.
  ForEachEntry(options.m_CfgDefines, [](const char* name) { CFG_AddDefine(name); });
  ForEachEntry(options.m_CfgUndefines, [](const char* name) { CFG_RemoveDefine(name); });
  if (options.m_CfgTarget[0]) CFG_SetTarget(options.m_CfgTarget);

  if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->ReadSettings();

  int found = 0;
  int32_t i = CFG_GetInt("SCR_AISeemsToLoopNodeNb", &found);
  e.m_AISeemsToLoopNodeNb = found ? i : 500000;
  // Only the presence of the key counts here; its number is ignored.
  CFG_GetInt("SCR_ExportPrepass", &found);
  e.m_ExportPrepass = found;
  float f = CFG_GetFloat("SCR_ApplyPassDT", &found);
  e.m_ApplyPassDT = found ? f : 0.0f;
  i = CFG_GetInt("SCR_ApplyPassMaxSteps", &found);
  e.m_ApplyPassMaxSteps = found ? i : 4;
  if (world::SettingsInterface* w = world::g_pSettings.Get()) w->SetApplyPass(e.m_ApplyPassDT, e.m_ApplyPassMaxSteps);
  i = CFG_GetInt("Zev_TextureMemorySize", &found);
  e.m_TextureMemorySize = found ? i : 262144;
  f = CFG_GetFloat("Zev_TextureLodBias", &found);
  // Without the key, both the flag and the stored value keep what they had.
  if (found) {
    e.m_HasTextureLodBias = true;
    e.m_TextureLodBias = f;
  }
  i = CFG_GetInt("Zev_AutoConvertTextureDefault", &found);
  e.m_AutoConvertTextureDefault = found ? static_cast<uint8_t>(i) : 1;
  i = CFG_GetInt("Zev_AutoConvertTextureDisable", &found);
  e.m_AutoConvertTextureDisable = found ? static_cast<uint8_t>(i) : 0;
  i = CFG_GetInt("Zev_ScreenRatio", &found);
  if (found) {
    e.m_HasScreenRatio = true;
    e.m_ScreenRatio = i;
    if (render) render->SetScreenRatioKind(i);
  }
  i = CFG_GetInt("Zev_VerticalCentering", &found);
  // Inverted sense: 1 only when the key is present and reads as 0.
  e.m_VerticalCenteringOff = found && i == 0 ? 1 : 0;
  if (world::SettingsInterface* w = world::g_pSettings.Get()) w->SetVerticalCentering(e.m_VerticalCenteringOff);
  // Degrees are read after radians, so they win when both are present.
  f = CFG_GetFloat("Zev_DefaultFoVRadian", &found);
  if (found) {
    e.m_HasDefaultFieldOfView = true;
    e.m_DefaultFieldOfView = f;
    if (render) render->SetDefaultFieldOfView(f);
  }
  f = CFG_GetFloat("Zev_DefaultFoVDegree", &found);
  if (found) {
    e.m_HasDefaultFieldOfView = true;
    // The first factor is 1/180, so 90 degrees become 0.5 * 3.1415927, about 1.5708 radians.
    e.m_DefaultFieldOfView = f * 0.0055555557f * 3.1415927f;
    if (render) render->SetDefaultFieldOfView(e.m_DefaultFieldOfView);
  }
  i = CFG_GetInt("Zev_core_AnisotropopyLevel", &found);
  e.m_AnisotropyLevel = found ? i : 7;
  const big::Key swapKey = CFG_GetKey("BIG_SwapKey", &found);
  if (found) {
    e.m_HasSwapKey = true;
    e.m_SwapKey = swapKey;
  }
  i = CFG_GetInt("PLX_LogVerbosityLevel", &found);
  e.m_PlxLogVerbosityLevel = found ? i : 2;
}

void APP_ProcessConfig(bool* universeValid) {
  const app::EngineConfig& e = app::g_EngineConfig;
  script::ServicesInterface* scripts = script::g_pServices.Get();
  // Instances are freed before the universe is checked and reloaded after it, whether it is valid
  // or not.
  if (scripts) scripts->FreeInstances();
  const big::Key universe = CFG_GetKey("SCR_Universe");
  // Without a script engine no universe can be valid.
  const bool valid = scripts != nullptr && scripts->IsUniverseValid(universe);
  if (universeValid) *universeValid = valid;
  if (scripts) scripts->ReloadInstances();
  if (sound::ServicesInterface* s = sound::g_pServices.Get()) s->ApplySettings();
  if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) r->SetTextureBudget(e.m_TextureMemorySize, 0);
  if (loa::g_pInterface) loa::g_pInterface->LoadSwapTable(e.m_HasSwapKey ? e.m_SwapKey : big::InvalidKey);
  int found = 0;
  const int32_t size = CFG_GetInt("SNP_SizeColmapZDM", &found);
  // Twice the configured size; without the key this is 2 * 1024 = 2048.
  const uint32_t capacity = 2u * static_cast<uint32_t>(found ? size : 1024);
  SpatialRegistry_Reset(0, capacity, 1);
}
