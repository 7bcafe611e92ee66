#pragma once
// Shader objects as the device binds them, and shader pairs (bindings) found
// through shader keys. The shader system looks bindings up and compiles
// their shaders; the device only binds what they hold.
#include <cstdint>

#include "device/gfxresource.h"

namespace zev {

class GraphicsDevice;

class ShaderManager;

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

  ShaderBinding() = default;
  // A copy holds the same pair but is not registered anywhere.
  ShaderBinding(const ShaderBinding& other)
      : m_pVertexShader(other.m_pVertexShader), m_pPixelShader(other.m_pPixelShader), mu32_Flags(other.mu32_Flags) {}
  ShaderBinding& operator=(const ShaderBinding& other) {
    m_pVertexShader = other.m_pVertexShader;
    m_pPixelShader = other.m_pPixelShader;
    mu32_Flags = other.mu32_Flags;
    return *this;
  }

  GfxShader* m_pVertexShader = nullptr;
  GfxShader* m_pPixelShader = nullptr;
  uint32_t mu32_Flags = 0;
  // The shader system the binding is registered with (null: none). Set and
  // cleared by that system, which also clears it when it is destroyed.
  ShaderManager* mp_Shaders = nullptr;

  // Looks the pair of a key up through the given shader system and registers
  // the binding with its key there (taking it out of another system it was
  // registered with); true when the binding was not registered before.
  // Without a shader system the pair is left alone and false returned.
  bool Bind(ShaderManager* shaders, uint32_t effect, uint32_t technique, uint32_t vertexLow, uint32_t vertexHigh,
            uint32_t pixelLow, uint32_t pixelHigh);
  // Takes a registered binding out of its shader system's registry.
  void Unregister();
  // A binding whose bound bit is clear is bound again from the key it was
  // last bound with, through the shader system it is registered with (one
  // no system registered, through the rebinder of the device it is bound
  // on, if that has one); a bound one is left alone.
  static void Rebind(ShaderBinding* binding, const GraphicsDevice& device);
  // The hash of a binding's address in the shader system's binding table:
  // all 64 bits of the address are mixed.
  static uint64_t HashAddress(const void* address);
};

// Binding a binding again from its stored shader key, for bindings that no
// shader system has registered (a stand-in a device may be given; without
// one nothing is rebound). A registered binding is rebound by its own
// shader system.
class ShaderRebindInterface {
 public:
  virtual ~ShaderRebindInterface() = default;
  virtual void Rebind(ShaderBinding* binding) = 0;
};

}  // namespace zev
