/*
 * Turns define, effect and technique names into the masks and numbers a shader key is built from,
 * and binds the shaders a key selects. LookUpGlobalDefines and UtilityShaders::LookUp query a
 * shader manager and store what they find; SetTechnique packs such values into a key, which
 * ApplyShaderKey resolves and sets on the device. A process-wide generation counter stands beside
 * this and changes only through AdvanceShaderGeneration.
 */
#include "core/base/shaderkeys.h"

#include <atomic>

#include "device/graphicsdevice.h"
#include "device/shadermanager.h"

namespace zev {

namespace {

std::atomic<uint32_t> g_ShaderGeneration{1};

}  // namespace

uint32_t GetShaderGeneration() { return g_ShaderGeneration.load(std::memory_order_acquire); }

// The loop retries when another thread changed the counter first; the failed exchange reloads
// current, so next is computed again. 0xFFFFFFFF is followed by 1.
void AdvanceShaderGeneration() {
  uint32_t current = g_ShaderGeneration.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = current + 1 ? current + 1 : 1;  // never 0
  } while (!g_ShaderGeneration.compare_exchange_weak(current, next, std::memory_order_acq_rel));
}

namespace {

// The position is the define's index, so entries must stay in the order of the kDefine constants;
// the null one keeps its slot and gets mask 0 in the lookup loop.
const char* const kGlobalDefineNames[kGlobalDefineCount] = {
    "USE_INSTANCING", "USE_INSTANCING_COLOR2", "USE_RLI1", "USE_RLI2", "USE_GEOM0", "USE_GEOM1", "USE_GEOM2",
    "USE_SUN", "USE_SUN_SHADOW", "USE_SHADOW_FORWARD", "MSAA2X", "SUN_SHADOW_2_VIEWPORTS", "SUN_SHADOW_3_VIEWPORTS",
    "USE_VSM", "SOFT_PCF", "ENABLE_CASCADED_VIEWPORT_FADE", "USE_FOG", "USE_SMOG", "BOX_ENV0", "BOX_ENV1",
    "USE_COMPRESSED_POS", "USE_PLANAR1", "USE_PLANAR2", nullptr, "USE_RGB10A2", "USE_SH", "USE_LIGHTMAP", "USE_RNM",
};

const char* const kUtilityTechniques[UtilityShaders::kTechniqueCount] = {
    "tech_Copy",     "tech_MulConst", "tech_FillConst", "tech_QuadStencil",    "tech_GeomStencil",
    "tech_LinearizeZBuffer", "tech_CopyW", "tech_MulAdd", "tech_ComputeNormal",
};

const char* const kUtilityDefines[UtilityShaders::kDefineCount] = {
    "USE_MRT1", "TEST_ENVLIGHT_INTENSITY", "EXCLUDE_LIGHTMAPPED_OBJECTS"};

}  // namespace

const char* GlobalDefineName(uint32_t index) { return index < kGlobalDefineCount ? kGlobalDefineNames[index] : nullptr; }

void LookUpGlobalDefines(const ShaderManager* shaders, GlobalDefineMasks* masks) {
  if (!masks) return;
  for (uint32_t i = 0; i < kGlobalDefineCount; ++i) {
    const char* name = kGlobalDefineNames[i];
    masks->Set(i, (shaders && name) ? shaders->FindDefine(ShaderManager::kGlobalEffect, name) : 0);
  }
  // Must follow the loop, which fills the three masks and would otherwise overwrite the combined
  // one.
  masks->Set(kDefineGeomAny, (*masks)[kDefineGeom0] | (*masks)[kDefineGeom1] | (*masks)[kDefineGeom2]);
}

UtilityShaders::UtilityShaders() {
  for (uint8_t& technique : mu8_Techniques) technique = ShaderKey::kNoTechnique;
}

void UtilityShaders::LookUp(const ShaderManager* shaders) {
  // A null manager gives kNoEffect as well, so the tests below also guard the calls through
  // shaders.
  mu8_Effect = shaders ? shaders->FindEffect("core/utils.fx") : ShaderKey::kNoEffect;
  for (uint32_t i = 0; i < kTechniqueCount; ++i)
    mu8_Techniques[i] = mu8_Effect != ShaderKey::kNoEffect ? shaders->FindTechnique(mu8_Effect, kUtilityTechniques[i])
                                                           : ShaderKey::kNoTechnique;
  for (uint32_t i = 0; i < kDefineCount; ++i)
    mu64_Defines[i] = mu8_Effect != ShaderKey::kNoEffect ? shaders->FindDefine(mu8_Effect, kUtilityDefines[i]) : 0;
}

namespace {

void FollowCompressedPositions(GraphicsDevice* device, uint64_t firstMask) {
  device->SetCompressedPositions((firstMask & CompressedPositionMaskOf(*device)) != 0);
}

}  // namespace

void ApplyShaderKey(GraphicsDevice* device, ShaderManager* shaders, const ShaderKey& key) {
  if (!device) return;
  GfxShader* vertexShader = nullptr;
  GfxShader* pixelShader = nullptr;
  // Without a manager both pointers stay null, and null shaders are then set on the device.
  if (shaders) shaders->FindShaders(key, &vertexShader, &pixelShader);
  FollowCompressedPositions(device, key.VertexMask());
  device->SetShaders(vertexShader, pixelShader);
}

void SetTechnique(GraphicsDevice* device, ShaderManager* shaders, uint32_t effect, uint32_t technique,
                  uint64_t firstMask, uint64_t secondMask) {
  ShaderKey key;
  // Each 64-bit mask goes in as low word, then high word: 0x100000002 becomes 2 and 1.
  key.Set(effect, technique, static_cast<uint32_t>(firstMask), static_cast<uint32_t>(firstMask >> 32),
          static_cast<uint32_t>(secondMask), static_cast<uint32_t>(secondMask >> 32), 0);
  ApplyShaderKey(device, shaders, key);
}

}  // namespace zev
