#pragma once
// The renderer's fall-back resources, made at initialisation: six small
// solid textures, three one-colour vertex streams for geometry without
// vertex colours, the shared sprite-extrusion quads, five vertex
// declarations and fourteen sampler states.
#include <cstdint>

class Texture;

namespace zev {

class IndexStreams;
class VertexDeclaration;
class GraphicsDevice;
struct SamplerState;
struct VertexChunk;

struct InternalResources {
  enum TextureSlot : uint32_t {
    kWhite = 0,
    kDefaultNormalMap = 1,
    kTransparentBlack = 2,
    kSolidBlack = 3,
    kObsoleteMaterial = 4,
    kMissingLightmap = 5,
    kTextureCount = 6,
  };
  static constexpr uint32_t kDeclarations = 5;
  static constexpr uint32_t kSamplers = 14;
  // The fixed samplers of the sprite-like materials (filtered, wrapping) and
  // of projected textures (filtered, border outside the projection).
  static constexpr uint32_t kSpriteSampler = 5;
  static constexpr uint32_t kProjectorSampler = 8;
  static constexpr uint32_t kExtrusionQuads = 1000;

  Texture* mp_Textures[kTextureCount] = {};
  VertexChunk* mp_WhiteColour = nullptr;
  VertexChunk* mp_GreyColour = nullptr;
  VertexChunk* mp_BlackColour = nullptr;
  VertexChunk* mp_DefaultColour = nullptr;  // the grey one
  VertexChunk* mp_SpriteExtrusion = nullptr;
  IndexStreams* mp_SpriteIndices = nullptr;
  VertexDeclaration* mp_Declarations[kDeclarations] = {};
  SamplerState* mp_Samplers[kSamplers] = {};
};

// A width x height texture of one colour (Color32: component i in byte i;
// the device texel has components 0 and 2 swapped), uploaded at once to
// the device given. Null when it cannot be made.
Texture* CreateSolidTexture(GraphicsDevice* device, uint32_t width, uint32_t height, uint32_t flags, uint32_t format, uint32_t colour,
                            uint32_t levels);
// A one-level texture of format 0 from width x height device texels (each
// side 1 to 4096), uploaded at once to the device given. Null when it
// cannot be made.
Texture* CreateTexelTexture(GraphicsDevice* device, const uint32_t* texels, uint32_t width, uint32_t height);
// The device order of a Color32 (components 0 and 2 swapped).
constexpr uint32_t DeviceColour(uint32_t colour) {
  return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

}  // namespace zev
