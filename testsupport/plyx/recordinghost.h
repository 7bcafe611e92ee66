#pragma once
// A drawing host for the player library's tests: every operation is logged
// by its slot number (1 BeginMovieRender ... 25 GetMaxTextureStages) with
// its first argument (27 ReleaseBitmap the last), vertex buffers and
// bitmaps are counted records (bitmaps keep their pixels), and the answers
// to the capability queries are settable.
#include <cstdint>
#include <vector>

#include "zev/plyxhost.h"

namespace plyx::testsupport {

class RecordingHost : public zev::PlyxHost {
 public:
  struct Call {
    uint32_t slot;
    uintptr_t argument;
  };

  // The slots in order.
  enum Slot : uint32_t {
    kBeginMovieRender = 1, kEndMovieRender, kCreateVertexBuffer, kReleaseVertexBuffer, kUpdateVertexBuffer,
    kDrawVertexBuffer, kDrawPrimitives, kGetScratchVertices, kDrawScratchVertices, kSetColor, kSetTexture,
    kSetRenderFlag, kSetTextureAddressing, kSetColorTransform, kSetMaskTexture, kBindVideo, kBeginClipRender,
    kEndClipRender, kPushMask, kApplyMaskLevel, kPopMask, kBeginMasking, kRestoreMaskState,
    kIsVertexFormatSupported, kGetMaxTextureStages, kCreateBitmap, kReleaseBitmap,
  };

  // A bitmap the player filled: its size and texels as handed over.
  class Bitmap final : public zev::PlyxBitmap {
   public:
    Texture* GetTexture() const override { return nullptr; }
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
  };

  ~RecordingHost() override;

  int32_t BeginMovieRender(zev::PlyxMovie* movie) override;
  int32_t EndMovieRender() override;
  zev::PlyxVertexHandle* CreateVertexBuffer(uint32_t count, uint32_t format, uint32_t* byteSize) override;
  int32_t ReleaseVertexBuffer(zev::PlyxVertexHandle* handle) override;
  int32_t UpdateVertexBuffer(zev::PlyxVertexHandle* handle, const void* data, uint32_t first, uint32_t count,
                             uint32_t format) override;
  int32_t DrawVertexBuffer(zev::PlyxVertexHandle* handle, uint32_t first, uint32_t count, uint32_t format,
                           uint32_t mode) override;
  int32_t DrawPrimitives(const void* vertices, uint32_t count, uint32_t format, uint32_t mode) override;
  void* GetScratchVertices(uint32_t* capacity) override;
  int32_t DrawScratchVertices(const void* vertices, uint32_t count) override;
  int32_t SetColor(const uint8_t rgba[4]) override;
  int32_t SetTexture(const zev::PlyxBitmap* bitmap, uint32_t smooth) override;
  int32_t SetRenderFlag(uint8_t flag) override;
  int32_t SetTextureAddressing(uint32_t u, uint32_t v) override;
  int32_t SetColorTransform(const float add[4], const float multiply[4], uint32_t mode) override;
  int32_t SetMaskTexture(const zev::PlyxBitmap* bitmap) override;
  int32_t BindVideo(plyx::PlyxVideo* video) override;
  int32_t BeginClipRender(const void* clip) override;
  int32_t EndClipRender(const void* clip) override;
  int32_t PushMask() override;
  int32_t ApplyMaskLevel() override;
  int32_t PopMask() override;
  int32_t BeginMasking() override;
  int32_t RestoreMaskState() override;
  bool IsVertexFormatSupported(uint32_t format) override;
  uint32_t GetMaxTextureStages() override;
  // Null while makeBitmaps is false.
  zev::PlyxBitmap* CreateBitmap(const uint32_t* pixels, uint32_t width, uint32_t height) override;
  int32_t ReleaseBitmap(zev::PlyxBitmap* bitmap) override;

  // The slots called so far, in order.
  std::vector<uint32_t> Slots() const;
  uint32_t CountOf(uint32_t slot) const;
  uint32_t LiveBuffers() const { return liveBuffers; }
  // Bitmaps made and not yet released, oldest first.
  const std::vector<Bitmap*>& LiveBitmaps() const { return liveBitmaps; }

  std::vector<Call> calls;
  // Vertex kinds the host reports as supported (bit per kind).
  uint32_t supportedFormats = 0xF;
  uint32_t textureStages = 8;
  bool makeBitmaps = true;
  // The answer of every operation with a result code.
  int32_t answer = 0;
  std::vector<uint8_t> scratch = std::vector<uint8_t>(768 * kScratchVertexSize);

 private:
  int32_t Log(uint32_t slot, uintptr_t argument = 0);
  uint32_t liveBuffers = 0;
  std::vector<Bitmap*> liveBitmaps;
};

}  // namespace plyx::testsupport
