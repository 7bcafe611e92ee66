#pragma once
// Shader objects as the device binds them, and shader pairs (bindings) found
// through shader keys. The shader system looks bindings up and compiles
// their shaders; the device only binds what they hold.
#include <cstdint>

#include "device/gfxresource.h"

namespace zev {

// A vertex or pixel shader object; its Direct3D shader is null while its
// permutation is still being compiled.
class GfxShader : public GfxResource {
 public:
  // Holds the Direct3D shader (its reference is handed over; may be null).
  GfxShader(uint8_t kind, d3d9::IDirect3DResource9* shader) {
    mu8_Kind = kind;
    m_pD3DObject = shader;
  }
  ~GfxShader() override { ReleaseD3D(); }
  bool Restore() override { return true; }
  void ReleaseD3D() override { SafeRelease(m_pD3DObject); }
  d3d9::IDirect3DVertexShader9* VertexShader() const {
    return mu8_Kind == kGfxVertexShader ? static_cast<d3d9::IDirect3DVertexShader9*>(m_pD3DObject) : nullptr;
  }
  d3d9::IDirect3DPixelShader9* PixelShader() const {
    return mu8_Kind == kGfxPixelShader ? static_cast<d3d9::IDirect3DPixelShader9*>(m_pD3DObject) : nullptr;
  }
};

struct ShaderBinding {
  static constexpr uint32_t kBound = 0x1;
  static constexpr uint32_t kCompressedPositions = 0x2;

  GfxShader* m_pVertexShader = nullptr;
  GfxShader* m_pPixelShader = nullptr;
  uint32_t mu32_Flags = 0;

  // Looks the pair of a key up through the shader system and registers the
  // binding with its key; true when the binding was not registered before.
  // Without a shader system the pair is left alone and false returned.
  bool Bind(uint32_t effect, uint32_t technique, uint32_t vertexLow, uint32_t vertexHigh, uint32_t pixelLow,
            uint32_t pixelHigh);
  // Takes a registered binding out of the shader system's registry.
  void Unregister();
  // A binding whose bound bit is clear is bound again from the key it was
  // last bound with, through the shader system; a bound one is left alone.
  static void Rebind(ShaderBinding* binding);
  // The hash of a binding's address in the shader system's binding table:
  // all 64 bits of the address are mixed.
  static uint64_t HashAddress(const void* address);
};

// What the shader system offers the device: binding a binding again from
// its stored shader key. Installed by the shader system when it starts; null
// while there is none, and then nothing is rebound.
class ShaderRebindInterface {
 public:
  virtual ~ShaderRebindInterface() = default;
  virtual void Rebind(ShaderBinding* binding) = 0;
};
void SetShaderRebinder(ShaderRebindInterface* rebinder);
ShaderRebindInterface* GetShaderRebinder();

}  // namespace zev
