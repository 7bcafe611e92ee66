#pragma once
// The renderer's services in the role of the engine frame's entries: the hand-
// over, the frame mutex, the per-frame updates and the render thread's command
// lists.
// Reached through the renderer's services, bound under
// "renderer::ServicesInterface": binding fills this role's pointer when the
// bound instance answers for it (a test fakes only the roles it needs).
#include "kernel/services/renderer/types.h"

namespace renderer {

class FrameInterface {
 public:
  virtual ~FrameInterface() = default;

  // ---- the engine frame's entries.
  // The start of an engine frame.
  virtual void NewFrame() = 0;
  // Waits for the frame started by the last hand-over; seconds waited.
  virtual float WaitRender() = 0;

  // The hand-over: renders the queued views now or on the render thread.
  virtual uint32_t Render(uint32_t windowIndex, uint32_t offscreen) = 0;
  // The renderer frame mutex (taken after the world's own render mutex).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool IsLockedByCurrentThread() = 0;

  // The visibility manager's queued additions and removals.
  virtual void ApplyPending() = 0;
  // The on-screen text lines' ageing, once per game frame.
  virtual void TickLines(float seconds) = 0;

  // Saves the image the next present shows (the main viewport's rectangle
  // of the back buffer) as a PNG file at path. False when no renderer runs
  // or a capture is already waiting; the outcome of the write is logged.
  virtual bool CaptureFrameToFile(const char* path) = 0;

  // The full-screen video player's frame step.
  virtual void UpdateBinkPlayer() = 0;
  // Non-zero when frames are rendered on the renderer's own thread (the
  // engine frame then hands over at its start and prepares at its end).
  virtual uint32_t IsThreaded() = 0;
  // The sector-active table: one byte per world sector (256), 1 when the
  // sector exists and is applied. The world writes it whenever the applied
  // sectors change; culling reads it. No sector is active until written.
  virtual void SetSectorTable(const uint8_t* active256) = 0;
  virtual uint32_t IsSectorActive(uint32_t sector) = 0;

  // ---- the global zone table effects read: entries of 25 words and a
  // count per channel, emptied by the renderer at the start of each engine
  // frame. A script entry or a zone modifier's entry of the frame: channel
  // 0 takes it at its count, any other channel in its own entry; the count
  // grows by one. False when no table exists or the entry does not fit.
  struct GlobalZoneEntry {
    uint32_t mu32_Shape = 0;  // 0 sphere, 1 capsule, 2 four-point box, 3 extents box
    float mf_Size1 = 0.0f;
    float mf_Size2 = 0.0f;
    int32_t mi32_ZoneId = -1;
    mth::Vector3 m_Axis{0.0f, 0.0f, 0.0f};
    mth::Vector3 m_Position{0.0f, 0.0f, 0.0f};
    float mf_Box[12] = {};
    uint32_t mu32_PulseFlags = 0;
    uint32_t mu32_PulseWord = 0;
    float mf_PulseValue = 0.0f;
  };
  virtual bool AddGlobalZone(uint32_t channel, const GlobalZoneEntry& entry) = 0;
  // The entries written to a channel this frame (0 without a table).
  virtual uint32_t GetGlobalZoneCount(uint32_t channel) = 0;

  // The render surface in pixels (0 x 0 without one).
  virtual void GetRenderSurfaceSize(uint32_t* width, uint32_t* height) = 0;
  // The host interface movies draw through (null without one), and the
  // renderer's frame counter, which stamps the players it drew.
  virtual zev::PlyxHost* GetPlyxHost() = 0;
  virtual uint32_t GetFrameCounter() = 0;
  // The renderer these services drive (null before their start-up and after
  // their shutdown).
  virtual RendererHandle* GetRendererHandle() = 0;
  // Queues a command for the render thread's next execution of the
  // current list; false when there is no list (the record is not run).
  virtual bool PostRenderCommand(const DeferredCall* record) = 0;
  // The list a job worker (or any thread but the main one) posts to: the
  // current list follows the main thread's view submission and the frame
  // hand-over, so a worker's record could land in a list the render thread
  // is running or emptying. Records posted here run at the start of the
  // next rendered frame; false when there is no list.
  virtual bool PostWorkerRenderCommand(const DeferredCall* record) = 0;
};
extern com::InterfacePointer<FrameInterface> g_pFrame;

}  // namespace renderer
