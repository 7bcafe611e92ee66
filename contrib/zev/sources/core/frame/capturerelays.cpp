/*
 * Receives the pixels of a frame capture and passes them on. The file taker claims an atomic flag,
 * queues a request under the renderer's lock and writes the PNG when the pixels come back. The
 * photo taker only stores a copy under its mutex, and a later Deliver call hands that to the sink
 * after the mutex is released.
 */
#include "core/frame/capturerelays.h"

#include <cstring>
#include <string>

#include "core/frame/renderer.h"
#include "d3d9/imagefile.h"
#include "kernel/app/log.h"

namespace zev {

bool FrameFileCapture::Request(Renderer* renderer, const char* path) {
  if (!renderer || !path || !path[0] || std::strlen(path) >= sizeof(mac_Path)) return false;
  bool idle = false;
  if (!mb_Pending.compare_exchange_strong(idle, true)) return false;
  // The path is written only once the flag is claimed, since a waiting capture still reads it;
  // OnCaptureRegion clears the flag after its last use.
  std::memcpy(mac_Path, path, std::strlen(path) + 1);
  // The whole main viewport: centred, clamped to its size.
  renderer->Lock();
  renderer->RequestCapture(-1, -1, UINT32_MAX, UINT32_MAX, nullptr, this);
  renderer->Unlock();
  return true;
}

void FrameFileCapture::OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) {
  std::string error = "nothing could be read back";
  if (pixels && width && height && static_cast<uint64_t>(width) * height * 4 == size &&
      d3d9::WritePngFile(mac_Path, pixels, width, height, static_cast<size_t>(width) * 4, &error)) {
    APP_Log("Renderer: frame captured to %s (%ux%u)", mac_Path, width, height);
  } else {
    APP_Log("Renderer: the frame capture to %s failed: %s", mac_Path, error.c_str());
  }
  mb_Pending.store(false);
}

void PhotoCaptureRelay::OnCaptureRegion(const uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> hold(m_Lock);
  const bool whole = pixels && static_cast<uint64_t>(width) * height * 4 <= size;
  // A missing or short block is stored as empty with size 0 x 0 but still counts as arrived, so
  // the sink hears of the failure.
  m_Pixels.assign(whole ? pixels : nullptr, whole ? pixels + size : nullptr);
  mu32_Width = whole ? width : 0;
  mu32_Height = whole ? height : 0;
  mb_Arrived = true;
}

void PhotoCaptureRelay::Deliver() {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
  renderer::PhotoCaptureSink* sink = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!mb_Arrived) return;
    mb_Arrived = false;
    pixels.swap(m_Pixels);
    width = mu32_Width;
    height = mu32_Height;
    sink = mp_Sink.exchange(nullptr);
  }
  if (!sink) return;
  sink->OnPhotoCapture(pixels.empty() ? nullptr : pixels.data(), static_cast<uint32_t>(pixels.size()), width,
                       height);
}

}  // namespace zev
