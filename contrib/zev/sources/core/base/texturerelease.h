#pragma once
// The release of the blocks the texture loaders make (font tables, script
// images, texture levels). The preloader may share each of them with other
// holders under its key.
#include <cstdint>

class FontTable;
struct TextureMipTable;

namespace TextureResources {

// Each drops one preloader reference and frees the block at its last one
// (or when no preloader holds it). Null does nothing.
void ReleaseFont(FontTable* font);
void ReleaseImage(uint8_t* image);
void ReleaseMipTable(TextureMipTable* table);

}  // namespace TextureResources
