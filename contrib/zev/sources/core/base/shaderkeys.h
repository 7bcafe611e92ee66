#pragma once
// What the renderer resolves once of the shader system: the global define
// masks every material and pass shares, the techniques and defines of
// "core/utils.fx"; and the binding of a shader key's compiled pair.
#include <cstdint>

#include "device/globaldefinemasks.h"
#include "device/shaderkey.h"

namespace zev {

// The generation of cached draw data (programs, bindings): never 0,
// advanced when what they were built against changes.
uint32_t GetShaderGeneration();
void AdvanceShaderGeneration();

class GraphicsDevice;
class ShaderManager;

// The name of a looked-up define (null for the combined mask).
const char* GlobalDefineName(uint32_t index);
// Fills the masks from the shader manager's global define list; every
// mask is 0 (unknown) without a shader manager.
void LookUpGlobalDefines(const ShaderManager* shaders, GlobalDefineMasks* masks);

// "core/utils.fx": effect index, techniques and defines.
struct UtilityShaders {
  enum Technique : uint32_t {
    kCopy,
    kMulConst,
    kFillConst,
    kQuadStencil,
    kGeomStencil,
    kLinearizeZBuffer,
    kCopyW,
    kMulAdd,
    kComputeNormal,
    kTechniqueCount
  };
  enum Define : uint32_t { kUseMrt1, kTestEnvLightIntensity, kExcludeLightmapped, kDefineCount };

  uint8_t mu8_Effect = ShaderKey::kNoEffect;
  uint8_t mu8_Techniques[kTechniqueCount];
  uint64_t mu64_Defines[kDefineCount] = {};

  UtilityShaders();
  // A missing effect leaves every technique at 143 and every mask at 0.
  void LookUp(const ShaderManager* shaders);
};

// Finds the compiled pair of the key and binds it; the device's
// compressed-position flag follows the key's first define mask. A key
// without a compiled pair binds the device's fallback shaders.
void ApplyShaderKey(GraphicsDevice* device, ShaderManager* shaders, const ShaderKey& key);
// The key of (effect, technique, masks) with value 0, applied.
void SetTechnique(GraphicsDevice* device, ShaderManager* shaders, uint32_t effect, uint32_t technique,
                  uint64_t firstMask, uint64_t secondMask);

}  // namespace zev
