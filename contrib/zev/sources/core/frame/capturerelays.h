#pragma once
// What a capture of the rendered image is handed to, and the two takers the
// renderer keeps for its services: a capture into a PNG file and a capture
// relayed to the scripts' photo sink. Each renderer owns its own, as it
// keeps its own capture request.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/services/renderer/types.h"

namespace zev {

class Renderer;

// Given a captured region of the rendered image at the next present (the
// block is freed after the call).
class CaptureCallback {
 public:
  virtual ~CaptureCallback() = default;
  virtual void OnCapture(const uint8_t* pixels, uint32_t size) = 0;
  // The same with the region's size in pixels (four bytes each, rows
  // packed); by default only the block is handed on.
  virtual void OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t /*width*/, uint32_t /*height*/) {
    OnCapture(pixels, size);
  }
};

// A frame capture into a PNG file: one waits at a time; the write's outcome
// goes to the log.
class FrameFileCapture final : public CaptureCallback {
 public:
  // Asks renderer for its whole main viewport; false while one waits or
  // for a path that does not fit.
  bool Request(Renderer* renderer, const char* path);
  void OnCapture(const uint8_t* pixels, uint32_t size) override { OnCaptureRegion(pixels, size, 0, 0); }
  void OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) override;

 private:
  std::atomic<bool> mb_Pending{false};
  char mac_Path[512] = {};
};

// Keeps the renderer's capture for the scripts' sink: the present reads it
// on its own thread, the sink gets it at the start of the next engine frame
// (the album it fills belongs to the scripts' thread). One capture waits at
// a time (the renderer keeps one request).
class PhotoCaptureRelay final : public CaptureCallback {
 public:
  void OnCapture(const uint8_t* pixels, uint32_t size) override { OnCaptureRegion(pixels, size, 0, 0); }
  void OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) override;
  // Hands an arrived capture to its sink (on the engine frame's thread).
  void Deliver();
  // The sink a waiting capture goes to (null: none waits).
  std::atomic<renderer::PhotoCaptureSink*> mp_Sink{nullptr};

 private:
  std::mutex m_Lock;
  std::vector<uint8_t> m_Pixels;
  uint32_t mu32_Width = 0, mu32_Height = 0;
  bool mb_Arrived = false;
};

}  // namespace zev
