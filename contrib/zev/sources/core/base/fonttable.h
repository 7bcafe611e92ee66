#pragma once
// Bitmap-font letter tables loaded beside font textures, and the
// uncompressed 32-bit TGA images that script data refers to.
#include <cstdint>

class ResourceStream;
class StreamReader;

struct FontLetter {
  float u[2];  // left, right
  float v[2];  // top, bottom
};

class FontTable {
 public:
  FontLetter at_Letters[256] = {};
  uint16_t u16_TextureWidth = 0;  // filled in by the text renderer
  uint16_t u16_TextureHeight = 0;
  float f32_SX = 1.0f;
  float f32_SY = 1.0f;

  static constexpr uint16_t kScaledForm = 0xC0DE;

  // Reads a font payload of payloadSize bytes (after its file header). A
  // payload that ends inside a field loads as absent: null, error logged.
  static FontTable* Load(StreamReader& reader, uint32_t payloadSize);
};

namespace ScriptImage {

constexpr uint32_t kHeaderSize = 18;
constexpr uint32_t kSpareSize = 32;

// The record: the 18 header bytes as stored, width x height x 4 pixel
// bytes, 32 spare bytes. Null for an image that is not uncompressed 32-bit
// without a colour map, or whose pixels the stream does not hold.
uint8_t* Load(ResourceStream& stream);
void Free(uint8_t* record);
uint16_t Width(const uint8_t* record);
uint16_t Height(const uint8_t* record);
const uint8_t* Pixels(const uint8_t* record);

}  // namespace ScriptImage
