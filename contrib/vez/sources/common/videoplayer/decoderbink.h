#pragma once
// The library's decoder over the video library (platform/bink): the video
// is read through the extract's file, decoded on a chosen background thread
// straight into the renderer's plane memory, one frame ahead of the frame
// offered for display.
#include <cstdint>

#include "bink/bink.h"
#include "videoplayer/interfaces.h"

namespace videoplayer {

class Decoder_Bink_Base : public Decoder {
 public:
  Decoder_Bink_Base() = default;
  ~Decoder_Bink_Base() override;

  void* GetHandle() override { return m_pHandle; }
  void SetDecoderAffinity(int32_t thread) override;
  int32_t GetBufferIndex() override { return m_BufferIndex; }
  int32_t GetCurrentFrame() override { return m_OfferedFrame; }
  bool Open(Clock* clock) override;
  void Close() override;
  void SetPaused(bool paused) override { m_PauseRequested = paused; }
  bool Seek(int32_t frame, bool quick) override;
  bool DecodeTo(int32_t frame) override;
  bool AttachRenderer(Renderer* renderer) override;
  bool HasNewFrame() override { return m_NewFrame; }
  bool Prepare(Renderer* renderer) override;
  void CopyToBuffer(void* destination, int32_t pitch, int32_t height) override;

  int32_t GetThread() const { return m_Thread; }
  int32_t GetDecodedFrame() const { return m_DecodedFrame; }

  // The IO open function of files that hand themselves over as the open
  // name (IO mode 2): the video is read through that File.
  static bool FileIOOpen(binkapi::BinkIO& io, const void* name, uint32_t flags);

  // The background threads this class started (bit n for thread n). Each is
  // started once per process; StopStartedThreads stops them all and clears
  // the mask (the owner of that state, for tests and shutdown).
  static uint32_t GetStartedThreads();
  static void StopStartedThreads();

  Stopwatch m_DecodeWatch;
  Stopwatch m_SecondWatch;

 protected:
  // 0 decoded, 1 error, 2 not finished yet.
  int32_t DecodeNext();
  void ReleaseFrameBuffers();
  bool RegisterFrameBuffers(Renderer* renderer);
  void EnsureThread();

  int32_t m_Thread = -1;
  bool m_PauseApplied = false;
  bool m_PauseRequested = false;
  bool m_NewFrame = false;
  binkapi::BinkHandle* m_pHandle = nullptr;
  binkapi::BinkFrameBuffers m_Buffers{};
  int32_t m_DecodedFrame = -1;
  int32_t m_OfferedFrame = -1;
  int32_t m_BufferIndex = 0;
};

// The decoder a player owns: made through the library allocator, released
// by its release function (destroy and free).
class Decoder_Bink final : public Decoder_Bink_Base {
 public:
  // Null when the library allocator gives nothing.
  static Decoder_Bink* Create();
  Decoder_Bink();

 private:
  static void DestroyAndFree(Decoder* decoder);
};

}  // namespace videoplayer
