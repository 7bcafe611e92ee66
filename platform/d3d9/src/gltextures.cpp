// Texture and buffer objects: storage, uploads, read-backs.
#include "gltextures.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "glapi.h"
#include "glframebuffers.h"
#include "glcontext.h"
#include "glformats.h"
#include "internal.h"

namespace d3d9::detail {

namespace {

// Changed through GlCountObject alone: plus one after a successful make, minus one when a non-zero
// name is deleted, so a refused object never counts.
std::atomic<size_t> g_glLiveObjects{0};

// No single resource takes more than this of the driver's memory; larger
// asks fail as out of video memory before any memory is taken.
constexpr uint64_t kMaxGlTextureBytes = uint64_t{1} << 30;

// Cube faces have targets of their own for image calls, but glBindTexture takes only the cube
// itself. The range test relies on the six face enums being consecutive, from +X to -Z.
GLenum BindingOf(GLenum target) {
  if (target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) return GL_TEXTURE_CUBE_MAP;
  return target;
}

GLenum TargetOf(D3DRESOURCETYPE type) {
  switch (type) {
    case D3DRTYPE_CUBETEXTURE: return GL_TEXTURE_CUBE_MAP;
    case D3DRTYPE_VOLUMETEXTURE: return GL_TEXTURE_3D;
    default: return GL_TEXTURE_2D;
  }
}

// Halves the size once per level and never goes below 1: a width of 5 gives 2 at level 1, 1 at
// level 2, and at level 3 the shift gives 0, which becomes 1.
UINT MipOf(UINT size, UINT level) { return size >> level ? size >> level : 1; }

// Allocates one image of a level; the GL error is checked by the caller.
void Allocate(GLenum target, const GlFormat& f, D3DFORMAT format, GLint level, UINT w, UINT h, UINT d) {
  const auto gw = static_cast<GLsizei>(w), gh = static_cast<GLsizei>(h), gd = static_cast<GLsizei>(d);
  if (f.compressed) {
    // GL works out the byte size of a compressed image from its dimensions too, and refuses the
    // call when this figure differs.
    const auto size = static_cast<GLsizei>(PitchOf(format, w) * RowsOf(format, h) * d);
    if (target == GL_TEXTURE_3D) {
      glCompressedTexImage3D(target, level, f.internalFormat, gw, gh, gd, 0, size, nullptr);
    } else {
      glCompressedTexImage2D(target, level, f.internalFormat, gw, gh, 0, size, nullptr);
    }
  } else if (target == GL_TEXTURE_3D) {
    // Null data reserves the level without filling it, so its texels are undefined until an
    // upload, a draw or mip generation writes them.
    glTexImage3D(target, level, static_cast<GLint>(f.internalFormat), gw, gh, gd, 0, f.format, f.type, nullptr);
  } else {
    glTexImage2D(target, level, static_cast<GLint>(f.internalFormat), gw, gh, 0, f.format, f.type, nullptr);
  }
}

// Texel memory converted for formats GL cannot take as they are.
win32::detail::SysVector<uint8_t> Convert(const GlFormat& f, D3DFORMAT format, UINT width, UINT height, UINT depth,
                                          const uint8_t* bytes, UINT rowPitch, UINT slicePitch) {
  win32::detail::SysVector<uint8_t> out;
  if (f.conversion == GlConversion::A4L4ToRG8) {
    // Two output bytes per texel, with no padding between rows or slices whatever the source
    // pitches are.
    out.resize(static_cast<size_t>(width) * height * depth * 2);
    size_t k = 0;
    for (UINT z = 0; z < depth; ++z) {
      for (UINT y = 0; y < height; ++y) {
        const uint8_t* row = bytes + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch;
        for (UINT x = 0; x < width; ++x) {
          // The low four bits go to red and the high four to green. Multiplying by 17 spreads
          // 0..15 evenly over 0..255, so the byte 0xF3 gives 51 and then 255.
          out[k++] = static_cast<uint8_t>((row[x] & 15) * 17);
          out[k++] = static_cast<uint8_t>((row[x] >> 4) * 17);
        }
      }
    }
    return out;
  }
  // Decoded blocks, clipped to the image (levels smaller than a block).
  out.resize(static_cast<size_t>(width) * height * depth * 4);
  // Every conversion other than A4L4ToRG8 ends up here and is read as 4x4 blocks. For these,
  // rowPitch is the step from one row of blocks to the next, not from one row of texels to the
  // next.
  const UINT blockBytes = LayoutOf(format).blockBytes;
  uint8_t texels[64];
  for (UINT z = 0; z < depth; ++z) {
    // Rounding up keeps the partly used blocks at the right and bottom edges: a height of 5 takes
    // two rows of blocks.
    for (UINT by = 0; by < (height + 3) / 4; ++by) {
      for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
        DecodeDxtBlock(format,
                       bytes + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(by) * rowPitch +
                           static_cast<size_t>(bx) * blockBytes,
                       texels);
        for (UINT y = 0; y < 4 && by * 4 + y < height; ++y) {
          for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x) {
            // Byte offset in the tightly packed output. With a width of 6, the texel x = 1, y = 0
            // of block bx = 1 in the first row of blocks is texel 5, so it lands at byte 20.
            const size_t at = ((static_cast<size_t>(z) * height + by * 4 + y) * width + bx * 4 + x) * 4;
            std::memcpy(&out[at], &texels[(y * 4 + x) * 4], 4);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace

uint32_t GlTextureTarget(D3DRESOURCETYPE type) { return TargetOf(type); }

uint32_t GlImageTarget(D3DRESOURCETYPE type, UINT face) {
  if (type == D3DRTYPE_CUBETEXTURE) return GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
  return TargetOf(type);
}

size_t GlLiveObjects() { return g_glLiveObjects.load(); }
// Going through ptrdiff_t turns -1 into the largest size_t, and adding that wraps around to one
// less, so a single atomic addition serves both directions.
void GlCountObject(int delta) { g_glLiveObjects += static_cast<size_t>(static_cast<ptrdiff_t>(delta)); }

// Compares the dimensions with the driver's limits first, then the memory with kMaxGlTextureBytes.
// It creates nothing in GL, so the makers call it before they generate a name.
HRESULT GlCheckTexture(D3DRESOURCETYPE type, D3DFORMAT format, UINT width, UINT height, UINT depth) {
  const GlLimits& limits = GlCaps();
  // A limit of zero or less refuses every size; without that test a negative limit would become a
  // huge unsigned number and let everything through.
  const auto fits = [](UINT size, int limit) { return limit > 0 && size <= static_cast<UINT>(limit); };
  bool inside;
  switch (type) {
    case D3DRTYPE_CUBETEXTURE: inside = fits(width, limits.maxCubeSize); break;
    case D3DRTYPE_VOLUMETEXTURE:
      inside = fits(width, limits.max3DSize) && fits(height, limits.max3DSize) && fits(depth, limits.max3DSize);
      break;
    default: inside = fits(width, limits.maxTextureSize) && fits(height, limits.maxTextureSize); break;
  }
  if (!inside) {
    DeviceLog("d3d9: a %ux%ux%u texture is larger than the driver allows", width, height, depth);
    return D3DERR_INVALIDCALL;
  }
  const uint64_t faces = type == D3DRTYPE_CUBETEXTURE ? 6 : 1;
  // The first factor is widened to 64 bits so the product cannot wrap in 32 bits and slip under
  // the limit. A 65536-byte pitch with 16384 rows is exactly 1 GiB and passes; the same size as a
  // cube counts six times and fails.
  const uint64_t bytes = uint64_t{PitchOf(format, width)} * RowsOf(format, height) * depth * faces;
  if (bytes > kMaxGlTextureBytes) {
    DeviceLog("d3d9: a texture of %llu bytes is more than the driver is given",
              static_cast<unsigned long long>(bytes));
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return D3D_OK;
}

// Allocates every level, sets the sampling state, and only then reads the GL error once for the
// whole sequence. On failure *name stays 0 and the half-made texture is deleted.
HRESULT GlMakeTexture(D3DRESOURCETYPE type, D3DFORMAT format, UINT width, UINT height, UINT depth, UINT levels,
                      uint32_t* name) {
  *name = 0;
  GlFormat f;
  if (!GlFormatOf(format, GlCaps().s3tc, &f, GlCaps().srgbDecode)) {
    DeviceLog("d3d9: format 0x%08x has no OpenGL form", format);
    return D3DERR_NOTAVAILABLE;
  }
  const HRESULT check = GlCheckTexture(type, format, width, height, depth);
  if (FAILED(check)) return check;
  // GL holds an error until someone reads it. Draining old ones first makes sure that the check
  // further down speaks only of this texture.
  while (glGetError() != GL_NO_ERROR) {
  }
  const GLenum target = TargetOf(type);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  for (UINT level = 0; level < levels; ++level) {
    // All three sizes shrink together, as a volume needs; the depth of 1 of a flat texture stays
    // 1.
    const UINT w = MipOf(width, level), h = MipOf(height, level), d = MipOf(depth, level);
    if (target == GL_TEXTURE_CUBE_MAP) {
      for (GLenum face = 0; face < 6; ++face) {
        Allocate(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, f, format, static_cast<GLint>(level), w, h, 1);
      }
    } else {
      Allocate(target, f, format, static_cast<GLint>(level), w, h, d);
    }
  }
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
  // GL's default maximum level is far above a short chain, and a texture lacking levels up to it
  // counts as incomplete and does not sample properly. levels must be at least 1: zero would give
  // -1 here, which GL refuses.
  glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
  const GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  GLint swizzle[4];
  // A zero entry in the format's swizzle means that the channel reads itself, so a table entry
  // left empty behaves as identity. GL_ZERO is also 0 and so cannot be asked for this way.
  for (int i = 0; i < 4; ++i) swizzle[i] = f.swizzle[i] ? f.swizzle[i] : identity[i];
  glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  // Sampling returns the stored values undecoded, unless a sampler object with its own decode
  // setting is bound.
  if (f.srgb) glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
  const GLenum error = glGetError();
  glBindTexture(target, 0);
  if (error != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    DeviceLog("d3d9: the driver refused a %ux%ux%u texture of format 0x%08x (GL error 0x%x)", width, height, depth,
              format, error);
    return error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_INVALIDCALL;
  }
  GlCountObject(1);
  *name = texture;
  return D3D_OK;
}

HRESULT GlMakeMultisampled(D3DFORMAT format, UINT width, UINT height, UINT samples, uint32_t* name) {
  *name = 0;
  GlFormat f;
  if (!GlFormatOf(format, GlCaps().s3tc, &f, GlCaps().srgbDecode) || f.compressed) {
    DeviceLog("d3d9: format 0x%08x cannot be multisampled", format);
    return D3DERR_NOTAVAILABLE;
  }
  const HRESULT check = GlCheckTexture(D3DRTYPE_SURFACE, format, width, height, 1);
  if (FAILED(check)) return check;
  // Starts at 1 so that there is a usable count even if the query writes nothing. Asking for 16
  // samples where the driver has 8 makes an image with 8.
  GLint most = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &most);
  const GLsizei count = std::min<GLsizei>(static_cast<GLsizei>(samples), std::max(most, 1));
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, texture);
  // GL_TRUE fixes the sample positions for all texels; attachments of one framebuffer must agree
  // on this setting. Multisample textures have one level and no sampler state, so no parameters
  // are set as in GlMakeTexture.
  glTexImage2DMultisample(GL_TEXTURE_2D_MULTISAMPLE, count, static_cast<GLenum>(f.internalFormat),
                          static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_TRUE);
  const GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_2D_MULTISAMPLE, 0);
  if (error != GL_NO_ERROR) {
    glDeleteTextures(1, &texture);
    DeviceLog("d3d9: the driver refused a %ux%u surface of format 0x%08x with %u samples (GL error 0x%x)", width,
              height, format, samples, error);
    // Anything but lack of memory is reported as an unavailable format here, where GlMakeTexture
    // reports an invalid call.
    return error == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : D3DERR_NOTAVAILABLE;
  }
  GlCountObject(1);
  *name = texture;
  return D3D_OK;
}

// Fills the levels up to the maximum level that GlMakeTexture set, so a texture made with a single
// level is left as it is. The bound texture of this target is 0 afterwards.
void GlGenerateMips(D3DRESOURCETYPE type, uint32_t name) {
  const GLenum target = TargetOf(type);
  glBindTexture(target, name);
  glGenerateMipmap(target);
  glBindTexture(target, 0);
}

void GlDeleteTexture(uint32_t name) {
  if (!name) return;
  GlForgetBoundTargets();  // the name may come back for another texture
  glDeleteTextures(1, &name);
  GlCountObject(-1);
}

// Overwrites one whole level or face from its origin. An image without a texture, or a format
// without a GL form, is skipped silently. GL errors are not read here.
void GlUploadImage(const GlImage& image, D3DFORMAT format, UINT width, UINT height, UINT depth, const uint8_t* bytes,
                   UINT rowPitch, UINT slicePitch) {
  GlFormat f;
  if (!image.texture || !GlFormatOf(format, GlCaps().s3tc, &f, GlCaps().srgbDecode)) return;
  const GLenum binding = BindingOf(image.target);
  glBindTexture(binding, image.texture);
  const auto gw = static_cast<GLsizei>(width), gh = static_cast<GLsizei>(height), gd = static_cast<GLsizei>(depth);
  if (f.compressed) {
    // A slicePitch of 0 means that the slice size follows from the row pitch and the rows of
    // blocks. No row stride is given to GL on this path, so the rows of blocks must lie back to
    // back, and the size must match what GL expects.
    const auto size = static_cast<GLsizei>(static_cast<size_t>(slicePitch ? slicePitch : rowPitch * RowsOf(format, height)) * depth);
    if (image.target == GL_TEXTURE_3D) {
      glCompressedTexSubImage3D(image.target, image.level, 0, 0, 0, gw, gh, gd, f.internalFormat, size, bytes);
    } else {
      glCompressedTexSubImage2D(image.target, image.level, 0, 0, gw, gh, f.internalFormat, size, bytes);
    }
  } else {
    win32::detail::SysVector<uint8_t> converted;
    const uint8_t* data = bytes;
    if (f.conversion != GlConversion::None) {
      // The converted texels are tightly packed, so the row length stays at 0, which tells GL to
      // use the width of the upload.
      converted = Convert(f, format, width, height, depth, bytes, rowPitch, slicePitch);
      data = converted.data();
    } else {
      const UINT texel = LayoutOf(format).blockBytes;
      // GL counts the row stride in texels, not bytes: a 256-byte pitch of 4-byte texels gives 64.
      // The pitch must be a multiple of the texel size, as the division drops any remainder.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / texel));
      // The slice stride is likewise counted in rows. Zero makes GL use the height of the upload.
      glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, slicePitch ? static_cast<GLint>(slicePitch / rowPitch) : 0);
    }
    if (image.target == GL_TEXTURE_3D) {
      glTexSubImage3D(image.target, image.level, 0, 0, 0, gw, gh, gd, f.format, f.type, data);
    } else {
      glTexSubImage2D(image.target, image.level, 0, 0, gw, gh, f.format, f.type, data);
    }
    // Pixel-store settings belong to the context, not to the texture. Left set, they would skew
    // the next upload that expects packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  }
  glBindTexture(binding, 0);
}

// Refuses block formats and converted ones, since GL holds those in another layout than the
// caller's memory.
bool GlDownloadImage(const GlImage& image, D3DFORMAT format, UINT width, UINT height, UINT depth, uint8_t* bytes,
                     UINT rowPitch, UINT slicePitch) {
  GlFormat f;
  if (!image.texture || !GlFormatOf(format, GlCaps().s3tc, &f, GlCaps().srgbDecode) || f.compressed || f.conversion != GlConversion::None) {
    return false;
  }
  const UINT texel = LayoutOf(format).blockBytes;
  const GLenum binding = BindingOf(image.target);
  glBindTexture(binding, image.texture);
  // The strides are set the same way as for GlUploadImage, so a round trip with equal pitches puts
  // each texel back in its place.
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / texel));
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, slicePitch ? static_cast<GLint>(slicePitch / rowPitch) : 0);
  (void)width;
  (void)height;
  (void)depth;
  // GL always returns the entire level, which is why the sizes passed in play no part. bytes must
  // have room for the whole level at the given pitches.
  glGetTexImage(image.target, image.level, f.format, f.type, bytes);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
  glBindTexture(binding, 0);
  return true;
}

// Takes the dimensions from GL rather than from the caller and writes only when the result fits in
// size bytes. On false, out is untouched.
bool GlReadImage(const GlImage& image, D3DFORMAT format, bool asBgra8, uint8_t* out, size_t size) {
  GlFormat f;
  if (!image.texture || !GlFormatOf(format, GlCaps().s3tc, &f, GlCaps().srgbDecode)) return false;
  const GLenum binding = BindingOf(image.target);
  glBindTexture(binding, image.texture);
  GLint width = 0, height = 0, depth = 0, compressedSize = 0;
  glGetTexLevelParameteriv(image.target, image.level, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(image.target, image.level, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(image.target, image.level, GL_TEXTURE_DEPTH, &depth);
  bool read = false;
  const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(depth);
  if (asBgra8) {
    // Depth formats have no colour to return, so they are refused here and can only be read as
    // their own texels. Each BGRA texel needs four bytes: a 16x16 image needs 1024.
    if (!f.depth && texels * 4 <= size) {
      glGetTexImage(image.target, image.level, GL_BGRA, GL_UNSIGNED_BYTE, out);
      read = true;
    }
  } else if (f.compressed) {
    // GL reports the byte size of the stored blocks itself, so no block arithmetic is needed here.
    glGetTexLevelParameteriv(image.target, image.level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &compressedSize);
    if (static_cast<size_t>(compressedSize) <= size) {
      glGetCompressedTexImage(image.target, image.level, out);
      read = true;
    }
  } else if (f.conversion == GlConversion::None && texels * LayoutOf(format).blockBytes <= size) {
    glGetTexImage(image.target, image.level, f.format, f.type, out);
    read = true;
  }
  glBindTexture(binding, 0);
  return read;
}

HRESULT GlMakeBuffer(size_t size, uint32_t* name) {
  *name = 0;
  if (size > kMaxGlBufferBytes) {
    DeviceLog("d3d9: a buffer of %zu bytes is more than the driver is given", size);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint buffer = 0;
  glGenBuffers(1, &buffer);
  // The copy-write binding takes no part in drawing and is not stored in a vertex array object.
  // Binding through GL_ELEMENT_ARRAY_BUFFER instead would alter the current vertex array.
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    glDeleteBuffers(1, &buffer);
    DeviceLog("d3d9: the driver refused a buffer of %zu bytes (GL error 0x%x)", size, error);
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  GlCountObject(1);
  *name = buffer;
  return D3D_OK;
}

void GlDeleteBuffer(uint32_t name) {
  if (!name) return;
  glDeleteBuffers(1, &name);
  GlCountObject(-1);
}

// offset + size must stay within the size the buffer was made with; GL rejects the whole write
// otherwise. An empty write returns before touching any binding.
void GlUploadBuffer(uint32_t name, size_t offset, const uint8_t* bytes, size_t size) {
  if (!name || size == 0) return;
  glBindBuffer(GL_COPY_WRITE_BUFFER, name);
  glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), bytes);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

}  // namespace d3d9::detail
