/*
 * Plays the rendering host without drawing: each callback appends a slot number and one argument
 * word to a single list, which Slots and CountOf read back. Most callbacks then return the shared
 * `answer` through Log. Those that create or release bitmaps and vertex buffers make real
 * allocations and track the live ones.
 */
#include "testsupport/plyx/recordinghost.h"

#include <cstddef>

namespace plyx::testsupport {
namespace {

// A vertex buffer of the recording host: its size, so a stale handle shows
// up under the address sanitizer.
struct RecordedBuffer {
  uint32_t bytes;
};

// Handles are logged as plain numbers, so an entry can still be compared after its object is gone.
uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Frees the bitmaps nobody released; released ones have already left the list, so none is deleted
// twice.
RecordingHost::~RecordingHost() {
  for (Bitmap* bitmap : liveBitmaps) delete bitmap;
}

zev::PlyxBitmap* RecordingHost::CreateBitmap(const uint32_t* pixels, uint32_t width, uint32_t height) {
  // Width and height share one word: 320 x 200 logs 0x014000C8. A height above 65535 would run
  // into the width's bits. Requests that get null are logged as well.
  Log(kCreateBitmap, uintptr_t{width} << 16 | height);
  if (!makeBitmaps || !pixels) return nullptr;
  auto* bitmap = new Bitmap();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->pixels.assign(pixels, pixels + std::size_t{width} * height);
  liveBitmaps.push_back(bitmap);
  return bitmap;
}

// Deletes a bitmap only while it is in the live list; a second release, an unknown pointer or null
// is logged and gets -1. Success returns 0 whatever `answer` holds.
int32_t RecordingHost::ReleaseBitmap(zev::PlyxBitmap* bitmap) {
  Log(kReleaseBitmap, Word(bitmap));
  for (auto at = liveBitmaps.begin(); at != liveBitmaps.end(); ++at) {
    if (*at != bitmap) continue;
    // Erasing invalidates the iterator, so the loop must not go on after this.
    liveBitmaps.erase(at);
    delete static_cast<Bitmap*>(bitmap);
    return 0;
  }
  return -1;
}

int32_t RecordingHost::Log(uint32_t slot, uintptr_t argument) {
  calls.push_back(Call{slot, argument});
  return answer;
}

int32_t RecordingHost::BeginMovieRender(zev::PlyxMovie* movie) { return Log(kBeginMovieRender, Word(movie)); }
int32_t RecordingHost::EndMovieRender() { return Log(kEndMovieRender); }

zev::PlyxVertexHandle* RecordingHost::CreateVertexBuffer(uint32_t count, uint32_t format, uint32_t* byteSize) {
  Log(kCreateVertexBuffer, count);
  const uint32_t bytes = count * zev::PlyxVertexSize(format);
  // The size is reported even when it is 0, in which case no handle is made or counted. Otherwise
  // the handle points to a small record of the size, not to vertex storage.
  if (byteSize) *byteSize = bytes;
  if (bytes == 0) return nullptr;
  ++liveBuffers;
  return reinterpret_cast<zev::PlyxVertexHandle*>(new RecordedBuffer{bytes});
}

int32_t RecordingHost::ReleaseVertexBuffer(zev::PlyxVertexHandle* handle) {
  // Logging comes before the null test, so a null release is recorded too, but it returns -1 and
  // leaves the live count alone.
  const int32_t result = Log(kReleaseVertexBuffer, Word(handle));
  if (!handle) return -1;
  delete reinterpret_cast<RecordedBuffer*>(handle);
  --liveBuffers;
  return result;
}

int32_t RecordingHost::UpdateVertexBuffer(zev::PlyxVertexHandle* handle, const void*, uint32_t, uint32_t,
                                          uint32_t) {
  return Log(kUpdateVertexBuffer, Word(handle));
}
int32_t RecordingHost::DrawVertexBuffer(zev::PlyxVertexHandle* handle, uint32_t, uint32_t, uint32_t, uint32_t) {
  return Log(kDrawVertexBuffer, Word(handle));
}
int32_t RecordingHost::DrawPrimitives(const void*, uint32_t count, uint32_t, uint32_t) {
  return Log(kDrawPrimitives, count);
}
void* RecordingHost::GetScratchVertices(uint32_t* capacity) {
  Log(kGetScratchVertices);
  if (capacity) *capacity = static_cast<uint32_t>(scratch.size() / kScratchVertexSize);
  return scratch.data();
}
int32_t RecordingHost::DrawScratchVertices(const void*, uint32_t count) { return Log(kDrawScratchVertices, count); }
int32_t RecordingHost::SetColor(const uint8_t rgba[4]) {
  // Red lands in the top byte: 0x11, 0x22, 0x33, 0x44 logs 0x11223344. Widening first keeps the
  // shift by 24 out of signed int.
  return Log(kSetColor, uintptr_t{rgba[0]} << 24 | uintptr_t{rgba[1]} << 16 | uintptr_t{rgba[2]} << 8 | rgba[3]);
}
int32_t RecordingHost::SetTexture(const zev::PlyxBitmap* bitmap, uint32_t) { return Log(kSetTexture, Word(bitmap)); }
int32_t RecordingHost::SetRenderFlag(uint8_t flag) { return Log(kSetRenderFlag, flag); }
int32_t RecordingHost::SetTextureAddressing(uint32_t u, uint32_t) { return Log(kSetTextureAddressing, u); }
int32_t RecordingHost::SetColorTransform(const float*, const float*, uint32_t mode) {
  return Log(kSetColorTransform, mode);
}
int32_t RecordingHost::SetMaskTexture(const zev::PlyxBitmap* bitmap) { return Log(kSetMaskTexture, Word(bitmap)); }
int32_t RecordingHost::BindVideo(plyx::PlyxVideo* video) { return Log(kBindVideo, Word(video)); }
int32_t RecordingHost::BeginClipRender(const void* clip) { return Log(kBeginClipRender, Word(clip)); }
int32_t RecordingHost::EndClipRender(const void* clip) { return Log(kEndClipRender, Word(clip)); }
int32_t RecordingHost::PushMask() { return Log(kPushMask); }
int32_t RecordingHost::ApplyMaskLevel() { return Log(kApplyMaskLevel); }
int32_t RecordingHost::PopMask() { return Log(kPopMask); }
int32_t RecordingHost::BeginMasking() { return Log(kBeginMasking); }
int32_t RecordingHost::RestoreMaskState() { return Log(kRestoreMaskState); }
bool RecordingHost::IsVertexFormatSupported(uint32_t format) {
  Log(kIsVertexFormatSupported, format);
  // Bit n stands for format n, so a mask of 5 accepts formats 0 and 2. The range test comes first
  // because shifting a 32-bit value by 32 or more is undefined.
  return format < 32 && (supportedFormats >> format & 1u) != 0;
}
uint32_t RecordingHost::GetMaxTextureStages() {
  Log(kGetMaxTextureStages);
  return textureStages;
}

// Keeps call order and repeats, so a whole sequence of calls can be compared at once.
std::vector<uint32_t> RecordingHost::Slots() const {
  std::vector<uint32_t> slots;
  for (const Call& call : calls) slots.push_back(call.slot);
  return slots;
}

uint32_t RecordingHost::CountOf(uint32_t slot) const {
  uint32_t n = 0;
  for (const Call& call : calls) n += call.slot == slot ? 1 : 0;
  return n;
}

}  // namespace plyx::testsupport
