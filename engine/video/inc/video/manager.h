#pragma once
// The engine's video manager, bound under "vip::ManagerInterface": installs
// the video player library's hooks, lists the loaded video objects, drops
// the ones released, holds the two screen slots the render thread draws
// over a view, and loads videos for the renderer's texture sources.
#include <cstdint>
#include <mutex>
#include <vector>

#include "zev/videomanager.h"
#include "kernel/big/key.h"
#include "videoplayer/interfaces.h"

namespace vip {

class VideoObject;

// The library's allocation hook: engine allocator, aligned to at least 16.
class HookAllocator final : public videoplayer::Allocator {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<videoplayer::Allocator>(this, id); }
  void* Alloc(size_t size, int32_t alignment, const char* file, const char* function, int32_t line) override;
  void Free(void* memory) override;
};

// The library's log hook: every message is dropped.
class HookLogger final : public videoplayer::Logger {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<videoplayer::Logger>(this, id); }
  void Log(int32_t, const char*, va_list) override {}
};

class Manager final : public zev::VideoManagerInterface {
 public:
  static constexpr uint32_t kSlotCount = 2;

  Manager();
  ~Manager() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<Manager, zev::VideoManagerInterface>(this, id);
  }

  virtual VideoObject* GetVideo(const big::Key* key);
  virtual VideoObject* AttachScreenVideo(VideoObject* video, uint32_t slot);
  virtual VideoObject* AttachScreenVideoByKey(const big::Key* key, uint32_t slot);
  virtual bool IsScreenSlotUsed(uint32_t slot) const;
  virtual bool DetachScreenVideo(VideoObject* video);
  virtual bool DetachScreenSlot(uint32_t slot);

  // The renderer's view.
  void Update() override;
  bool IsScreenVideoPlaying(uint32_t slot) override;
  void RenderScreenVideo(zev::RenderContext& context, uint32_t slot, const renderer::Viewport& viewport,
                         float step) override;
  void RenderFrame() override;
  void ReleaseVideo(zev::VideoObject* video) override;
  void RequestVideo(uint32_t key, zev::VideoObject** out, uint32_t type) override;
  void CancelVideoRequest(zev::VideoObject** out) override;

  // The load callback's way in (any thread).
  void AddPending(VideoObject* video);
  void AddPendingTexture(VideoObject* video);

  uint32_t GetVideoCount() const { return static_cast<uint32_t>(m_Videos.size()); }
  VideoObject* GetListedVideo(uint32_t index) const { return m_Videos[index]; }
  VideoObject* GetSlot(uint32_t slot) const { return slot < kSlotCount ? ma_Slots[slot] : nullptr; }

 private:
  // A load asked for by a texture source: the callback delivers into out
  // unless the request was withdrawn first.
  // A load asked of the preloader; the manager that asked owns it.
  struct Request {
    Manager* mp_Manager;
    zev::VideoObject** mpp_Out;
    uint32_t mu32_Type;
    bool mb_Cancelled;
    bool mb_Delivered;
    VideoObject* mp_Video;
  };

  static void* LoadVideo(const big::Key* key);
  void TakePending();
  void ProcessReleases();
  void ProcessRequests();
  void RemoveVideo(VideoObject* video);
  void DetachSlot(uint32_t slot);
  void HideWorldView();
  void RestoreWorldView();

  std::vector<VideoObject*> m_Videos;
  // Textures' own videos: not listed, but their per-frame mark is cleared
  // with the others so that each draws a new frame every engine frame.
  std::vector<VideoObject*> m_TextureVideos;
  VideoObject* ma_Slots[kSlotCount] = {};
  bool ma_SlotUsed[kSlotCount] = {};
  std::vector<VideoObject*> m_PendingReleases;
  std::vector<VideoObject*> m_PendingAdditions;
  std::vector<VideoObject*> m_PendingTextures;
  std::vector<Request*> m_Requests;
  std::mutex m_Mutex;
  bool mb_ViewFlagOwner = false;
};

extern com::ClassDescriptor g_ManagerDescriptor;

}  // namespace vip
