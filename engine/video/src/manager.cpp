/*
 * Owns the loaded videos, the queue of load requests and the two kinds of list that videos are
 * kept in, and shows videos in screen slots. A request goes to the preloader, whose callback
 * LoadVideo makes the video and delivers it. Pending additions and requests are guarded by
 * m_Mutex, and Update merges and settles them once per frame before it carries out queued
 * releases. RenderFrame runs that update and then renders.
 */
#include "video/manager.h"

#include <algorithm>

#include "bink/bink.h"
#include "kernel/big/preloader.h"
#include "kernel/facades/plyx.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/sound.h"
#include "kernel/services/world/frame.h"
#include "kernel/time/timer.h"
#include "video/bootdisplay.h"
#include "video/trackvideo.h"
#include "video/videoobject.h"

namespace vip {

com::ClassDescriptor g_ManagerDescriptor = com::MakeDescriptor<Manager>("vip::Manager");

namespace {

com::ClassDescriptor g_HookAllocatorDescriptor = com::MakeDescriptor<HookAllocator>("vip::HookAllocator");
com::ClassDescriptor g_HookLoggerDescriptor = com::MakeDescriptor<HookLogger>("vip::HookLogger");

// World view flags the second screen slot switches.
constexpr uint32_t kViewHidden = 0x800;
constexpr uint32_t kViewShown = 0x80;

}  // namespace

com::ClassDescriptor* HookAllocator::GetClassDescriptor() const { return &g_HookAllocatorDescriptor; }
com::ClassDescriptor* HookLogger::GetClassDescriptor() const { return &g_HookLoggerDescriptor; }

void* HookAllocator::Alloc(size_t size, int32_t alignment, const char* file, const char*, int32_t line) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return nullptr;
  // Alignments below 16 are raised to 16: a request for 8 gets 16, while 64 stays 64.
  const size_t align = alignment > 16 ? static_cast<size_t>(alignment) : 16;
  return allocator->AllocAligned(size, align, file, static_cast<uint32_t>(line), 0);
}

void HookAllocator::Free(void* memory) {
  if (!memory) return;
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeAligned(memory);
}

com::ClassDescriptor* Manager::GetClassDescriptor() const { return &g_ManagerDescriptor; }

Manager::Manager() {
  m_PendingReleases.reserve(4);
  com::Bind(g_HookAllocatorDescriptor, mem::New<HookAllocator>(), "videoplayer::Allocator");
  com::Bind(g_HookLoggerDescriptor, mem::New<HookLogger>(), "videoplayer::Logger");
  // Event tracks reach the manager through their own service.
  BindTrackVideo(*this);
  // The boot sequence shows its videos in this manager's screen slots.
  BindBootDisplay(*this);
  // Bink gets the engine's own XAudio2 device, and only if the sound service already exists when
  // the manager is built.
  if (slib::EngineInterface* sound = slib::g_pEngineInterface.Get()) {
    if (xaudio2::IXAudio2* device = sound->GetAudioDevice()) binkapi::BinkSetSoundSystem(&binkapi::BinkOpenXAudio2, device);
  }
}

Manager::~Manager() {
  // The display works this manager: it goes first.
  UnbindBootDisplay();
  // Everything still loaded goes with the manager; the preloader's
  // references to the videos are dropped with them.
  TakePending();
  // Delivered requests are deleted here, and the loop below deletes those still waiting. The
  // release queue is then emptied unprocessed, because the listed videos are all destroyed further
  // down.
  ProcessRequests();
  for (Request* r : m_Requests) delete r;
  m_Requests.clear();
  m_PendingReleases.clear();
  // Slots are emptied while their videos still exist, since DetachSlot calls into the video.
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) DetachSlot(slot);
  for (std::vector<VideoObject*>* list : {&m_Videos, &m_TextureVideos}) {
    while (!list->empty()) {
      VideoObject* video = list->back();
      // The result of Release is ignored, unlike in ProcessReleases: the video goes even if
      // references remain. RemoveVideo takes it off both lists, which is what ends this loop and
      // keeps a video listed twice from being deleted twice.
      if (loa::Interface* loader = loa::g_pInterface) loader->Release(video);
      RemoveVideo(video);
    }
  }
  UnbindTrackVideo();
  if (g_HookLoggerDescriptor.m_Instance) com::Unbind(g_HookLoggerDescriptor);
  if (g_HookAllocatorDescriptor.m_Instance) com::Unbind(g_HookAllocatorDescriptor);
}

VideoObject* Manager::GetVideo(const big::Key* key) {
  loa::Interface* loader = loa::g_pInterface;
  if (!loader || !key) return nullptr;
  // The loader's untyped pointer was made from a zev::VideoObject pointer in LoadVideo, so it must
  // be cast back to that type first. A direct cast to VideoObject would be wrong if the base does
  // not sit at offset zero.
  void* object = loader->GetObject(*key);
  return object ? static_cast<VideoObject*>(static_cast<zev::VideoObject*>(object)) : nullptr;
}

// ---- the engine frame

void Manager::AddPending(VideoObject* video) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_PendingAdditions.push_back(video);
}

void Manager::AddPendingTexture(VideoObject* video) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_PendingTextures.push_back(video);
}

void Manager::TakePending() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Videos.insert(m_Videos.end(), m_PendingAdditions.begin(), m_PendingAdditions.end());
  m_PendingAdditions.clear();
  m_TextureVideos.insert(m_TextureVideos.end(), m_PendingTextures.begin(), m_PendingTextures.end());
  m_PendingTextures.clear();
}

namespace {
// The last entry takes the place of the one removed.
void Unlist(std::vector<VideoObject*>& list, VideoObject* video) {
  // Removing A from A, B, C leaves C, B. Order is not kept, so this must not run while the same
  // list is being iterated.
  auto it = std::find(list.begin(), list.end(), video);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
}
}  // namespace

void Manager::RemoveVideo(VideoObject* video) {
  video->PrepareDelete();
  Unlist(m_Videos, video);
  Unlist(m_TextureVideos, video);
  delete video;
}

// One queue entry gives up one reference. The video is destroyed only when the loader's Release
// returns true, or when there is no loader to ask.
void Manager::ProcessReleases() {
  loa::Interface* loader = loa::g_pInterface;
  for (VideoObject* video : m_PendingReleases)
    if (!loader || loader->Release(video)) RemoveVideo(video);
  m_PendingReleases.clear();
}

void Manager::Update() {
  // Pending videos are listed before releases run. RemoveVideo searches only the two main lists,
  // so a video deleted while still pending would later be listed as a dangling pointer.
  TakePending();
  // Runs before ProcessReleases, so the orphans it queues are released in the same update.
  ProcessRequests();
  ProcessReleases();
  for (VideoObject* video : m_Videos) video->ClearUpdated();
  for (VideoObject* video : m_TextureVideos) video->ClearUpdated();
}

// Only queues the video; the reference is given up in the next ProcessReleases, so the object is
// not deleted under the caller.
void Manager::ReleaseVideo(zev::VideoObject* video) {
  if (video) m_PendingReleases.push_back(static_cast<VideoObject*>(video));
}

void Manager::RenderFrame() {
  world::FrameInterface* w = world::g_pFrame.Get();
  renderer::FrameInterface* render = renderer::g_pFrame.Get();
  if (w) w->LockRender();
  const float step = TIM_UpdateFrameTime();
  Plyx::Plyx_UpdateFrame(step, false);
  Update();
  if (render) render->WaitRender();
  if (w) w->QueueViews();
  if (render) {
    render->Render(0, 0);
    // Waits for the frame just started to finish before the world is unlocked again.
    render->WaitRender();
  }
  if (w) w->UnlockRender();
}

// ---- loads for texture sources

void* Manager::LoadVideo(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  auto* r = reinterpret_cast<Request*>(request->m_UserArgument);
  // The manager deletes the requests still queued when it goes, and it is
  // unbound by then: a late delivery reads nothing of its request.
  if (!r || !zev::g_pVideoManager) return nullptr;
  Manager* manager = r->mp_Manager;
  // The video is made before the lock is taken: m_Mutex is not recursive, and AddPending and
  // AddPendingTexture lock it too.
  VideoObject* video = VideoObject::Make(manager, *key, r->mu32_Type);
  std::lock_guard<std::mutex> lock(manager->m_Mutex);
  // Recorded even for a cancelled request, so that ProcessRequests can find the video and release
  // it.
  r->mp_Video = video;
  r->mb_Delivered = true;
  if (!r->mb_Cancelled && r->mpp_Out) *r->mpp_Out = video;
  return static_cast<zev::VideoObject*>(video);
}

void Manager::RequestVideo(uint32_t key, zev::VideoObject** out, uint32_t type) {
  loa::Interface* loader = loa::g_pInterface;
  if (!out) return;
  *out = nullptr;
  if (!loader || key == big::InvalidKey) return;
  // A video already loaded is shared at once.
  if (void* loaded = loader->GetObject(key)) {
    // The shared video gains a reference for this caller, who has to give it back through
    // ReleaseVideo like any other.
    loader->AddRef(loaded);
    *out = static_cast<zev::VideoObject*>(loaded);
    return;
  }
  // The request is queued before the load starts, and the lock is dropped first, because LoadVideo
  // takes the same mutex and would deadlock if it ran inside RequestLoad.
  auto* r = new Request{this, out, type, false, false, nullptr};
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.push_back(r);
  }
  // The preloader writes nothing itself: the callback delivers, so a
  // withdrawn request is never written into.
  loader->RequestLoad(key, nullptr, &LoadVideo, 0, reinterpret_cast<uintptr_t>(r), true, big::InvalidKey);
}

// Only marks the request, as the loader still holds its address and LoadVideo will read it.
// Because delivery takes the same mutex, out is not written by a matching request once this
// returns. A request already settled by ProcessRequests is gone, and its video stays with the
// caller.
void Manager::CancelVideoRequest(zev::VideoObject** out) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (Request* r : m_Requests)
    if (r->mpp_Out == out) r->mb_Cancelled = true;
}

void Manager::ProcessRequests() {
  std::vector<VideoObject*> orphans;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Compacts the list in place: with A and C delivered and B waiting, B moves to the front and
    // the tail is erased. The write position never passes the read position.
    auto keep = m_Requests.begin();
    for (Request* r : m_Requests) {
      if (r->mb_Delivered) {
        // A video loaded for a request withdrawn meanwhile has no owner.
        if (r->mb_Cancelled && r->mp_Video) orphans.push_back(r->mp_Video);
        delete r;
      } else {
        *keep++ = r;
      }
    }
    m_Requests.erase(keep, m_Requests.end());
  }
  for (VideoObject* video : orphans) m_PendingReleases.push_back(video);
}

// ---- screen slots

VideoObject* Manager::AttachScreenVideo(VideoObject* video, uint32_t slot) {
  // An occupied slot is refused, not replaced, so the old video must be detached first.
  if (!video || slot >= kSlotCount || ma_SlotUsed[slot]) return nullptr;
  video->SetOnScreen(true);
  ma_Slots[slot] = video;
  ma_SlotUsed[slot] = true;
  if (slot == 1) HideWorldView();
  return video;
}

VideoObject* Manager::AttachScreenVideoByKey(const big::Key* key, uint32_t slot) {
  return AttachScreenVideo(GetVideo(key), slot);
}

bool Manager::IsScreenSlotUsed(uint32_t slot) const { return slot < kSlotCount && ma_SlotUsed[slot]; }

// Accepts an empty slot and leaves the world view alone; DetachScreenVideo and DetachScreenSlot
// restore it afterwards.
void Manager::DetachSlot(uint32_t slot) {
  if (ma_Slots[slot]) ma_Slots[slot]->SetOnScreen(false);
  ma_Slots[slot] = nullptr;
  ma_SlotUsed[slot] = false;
}

bool Manager::DetachScreenVideo(VideoObject* video) {
  bool found = false;
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    // A null video must be skipped, or it would match the empty slots.
    if (!video || ma_Slots[slot] != video) continue;
    found = true;
    DetachSlot(slot);
    // The second slot only exists beside the first.
    if (slot == 0) DetachSlot(1);
  }
  RestoreWorldView();
  return found;
}

bool Manager::DetachScreenSlot(uint32_t slot) {
  if (slot >= kSlotCount || !ma_Slots[slot]) return false;
  DetachSlot(slot);
  if (slot == 0) DetachSlot(1);
  RestoreWorldView();
  return true;
}

void Manager::HideWorldView() {
  world::FrameInterface* w = world::g_pFrame.Get();
  if (!w) return;
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    const world::View* view = w->GetView(i);
    if (view && (view->mu32_Flags & kViewHidden)) {
      // True means a view was already hidden before this slot was attached, so RestoreWorldView
      // must leave that flag alone.
      mb_ViewFlagOwner = true;
      return;
    }
  }
  // Swaps the two flags and keeps the others: 0x81 becomes 0x801, and RestoreWorldView turns it
  // back into 0x81.
  if (world::View* view = w->GetView(2)) view->mu32_Flags = (view->mu32_Flags | kViewHidden) & ~kViewShown;
  mb_ViewFlagOwner = false;
}

void Manager::RestoreWorldView() {
  world::FrameInterface* w = world::g_pFrame.Get();
  if (!w || mb_ViewFlagOwner) return;
  // Searches for the first hidden view instead of assuming index 2, and changes only that one.
  for (uint32_t i = 0; i < world::kViewCount; ++i) {
    world::View* view = w->GetView(i);
    if (view && (view->mu32_Flags & kViewHidden)) {
      view->mu32_Flags = (view->mu32_Flags | kViewShown) & ~kViewHidden;
      return;
    }
  }
}

// ---- the render thread

bool Manager::IsScreenVideoPlaying(uint32_t slot) {
  // Only the first slot is reported; any other slot number gives false, even with a video
  // attached.
  return slot == 0 && ma_Slots[0] && ma_Slots[0]->IsPlaying();
}

void Manager::RenderScreenVideo(zev::RenderContext& context, uint32_t slot, const renderer::Viewport& viewport,
                                float step) {
  if (slot < kSlotCount && ma_Slots[slot]) ma_Slots[slot]->Render(context, viewport, step);
}

}  // namespace vip
