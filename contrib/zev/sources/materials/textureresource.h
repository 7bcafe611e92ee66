#pragma once
// The preloader's completion callbacks for texture descriptions, texture
// pixel data, font tables and script images. Each opens its key through
// the file system component, reads with the checked readers and returns the
// object (registered by the preloader under the key) or null with a logged
// error; core/base/texturerelease.h releases what they make.
#include "core/base/texturerelease.h"
#include "kernel/big/key.h"

class Texture;

// A new texture from its description, its render source made from the
// prototype table the request carries as its user argument (null: none);
// its font is requested behind it.
void* TextureResource_Load(const big::Key* key);
// The pixel data of the texture the request carries as its user argument,
// read with that texture's mip skip.
void* TextureDataResource_Load(const big::Key* key);
void* FontResource_Load(const big::Key* key);
void* ImageResource_Load(const big::Key* key);
