#pragma once
// The preloader's completion callbacks for texture descriptions, texture
// pixel data, font tables and script images, and the release of the blocks
// they make. Each opens its key through the file system component, reads
// with the checked readers and returns the object (registered by the
// preloader under the key) or null with a logged error.
#include <cstdint>

#include "kernel/big/key.h"

class FontTable;
class Texture;
struct TextureMipTable;

// A new texture from its description; its font is requested behind it.
void* TextureResource_Load(const big::Key* key);
// The pixel data of the texture the request carries as its user argument,
// read with that texture's mip skip.
void* TextureDataResource_Load(const big::Key* key);
void* FontResource_Load(const big::Key* key);
void* ImageResource_Load(const big::Key* key);

namespace TextureResources {

// Each drops one preloader reference and frees the block at its last one
// (or when no preloader holds it). Null does nothing.
void ReleaseFont(FontTable* font);
void ReleaseImage(uint8_t* image);
void ReleaseMipTable(TextureMipTable* table);

}  // namespace TextureResources
