#pragma once
// Texture and buffer objects of the GL backend. Callers hold a GlScope.
//
// Texel memory is handed over as Direct3D lays it out: rows top first, the
// pitch of the layer's format layout. GL row 0 is Direct3D's top row (the
// context draws with an upper-left origin), so nothing is flipped.
#include <cstddef>
#include <cstdint>

#include "d3d9/types.h"

namespace d3d9::detail {

// One image of a texture object: a level of a 2D or volume texture, or a
// face and level of a cube.
struct GlImage {
  uint32_t texture = 0;  // 0: the image has no GL form (memory only)
  uint32_t target = 0;   // GL_TEXTURE_2D, GL_TEXTURE_3D or a cube face
  int32_t level = 0;
};

// The GL target a texture of the resource type binds to.
uint32_t GlTextureTarget(D3DRESOURCETYPE type);
// The GL target of an image of a resource type (the face of a cube).
uint32_t GlImageTarget(D3DRESOURCETYPE type, UINT face);

// Makes a texture object with storage for every level. D3D_OK, or the
// failure (too large for the driver, out of memory, no GL form) with a log
// line and nothing left behind.
HRESULT GlMakeTexture(D3DRESOURCETYPE type, D3DFORMAT format, UINT width, UINT height, UINT depth, UINT levels,
                      uint32_t* name);
// Makes a multisampled image for a target or depth surface (samples are
// cut to what the driver has). Such an image is drawn into and copied from,
// never uploaded to, sampled or read directly.
HRESULT GlMakeMultisampled(D3DFORMAT format, UINT width, UINT height, UINT samples, uint32_t* name);
inline constexpr uint32_t kGlMultisampleTarget = 0x9100;  // GL_TEXTURE_2D_MULTISAMPLE
// Makes every level below the top one from the top one (box filter).
void GlGenerateMips(D3DRESOURCETYPE type, uint32_t name);
void GlDeleteTexture(uint32_t name);
// Whether the driver can hold a texture of the size (checked before any
// memory is taken): D3D_OK, or the failure with a log line.
HRESULT GlCheckTexture(D3DRESOURCETYPE type, D3DFORMAT format, UINT width, UINT height, UINT depth);

// Uploads a whole image (depth slices for volumes).
void GlUploadImage(const GlImage& image, D3DFORMAT format, UINT width, UINT height, UINT depth, const uint8_t* bytes,
                   UINT rowPitch, UINT slicePitch);
// Reads an image back; false for formats GL cannot give back as they are
// kept (block formats).
bool GlDownloadImage(const GlImage& image, D3DFORMAT format, UINT width, UINT height, UINT depth, uint8_t* bytes,
                     UINT rowPitch, UINT slicePitch);

// Reads what GL holds of an image, bypassing the memory copy: as the
// format's own texels (block formats as their blocks), or decoded into 8-bit
// B, G, R, A texels. False when GL cannot give it so.
bool GlReadImage(const GlImage& image, D3DFORMAT format, bool asBgra8, uint8_t* out, size_t size);

// The largest vertex or index buffer handed to the driver.
inline constexpr size_t kMaxGlBufferBytes = size_t{256} << 20;
HRESULT GlMakeBuffer(size_t size, uint32_t* name);
void GlDeleteBuffer(uint32_t name);
void GlUploadBuffer(uint32_t name, size_t offset, const uint8_t* bytes, size_t size);

// Texture, buffer, query and fence objects alive, over every device.
size_t GlLiveObjects();
void GlCountObject(int delta);

}  // namespace d3d9::detail
