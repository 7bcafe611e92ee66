#pragma once
// Readers of the two texture resources: the description (".tex" payload)
// into a Texture and the pixel data into a TextureMipTable. Every count,
// size and length is checked against the bytes the stream still holds
// before anything is allocated; a damaged payload loads nothing, logs an
// error and leaves the destination as it was.
#include <cstdint>

class StreamReader;
class Texture;
struct TextureMipTable;

namespace zev {
class RenderSourcePrototypes;
}  // namespace zev

namespace TextureResources {

// The most levels a stored table may claim (16-bit sizes: 16 halvings).
constexpr uint32_t kMaxLevels = 16;

// Reads a texture description payload of the given header version into a
// freshly constructed texture; a generator block makes its source from the
// prototypes given (none without). Versions below 10 read nothing (true).
bool LoadTexture(Texture* texture, StreamReader& reader, uint32_t version,
                 const zev::RenderSourcePrototypes* prototypes);
// Reads a pixel-data payload; the top mipSkip levels keep their sizes but
// no pixels. On failure the table is left untouched.
bool LoadMipTable(TextureMipTable* table, StreamReader& reader, uint32_t mipSkip);

}  // namespace TextureResources
