#pragma once
// The engine world: the one object that holds every list in which world
// objects take part, runs the engine frame and drains the queues that fill
// during it. Reached through world::g_pWorldManager (the component bound
// from the implementation "WorldManager") or WorldManager::Get().
// Main thread only, except the three lists with their own mutexes (moved
// objects, hierarchy updates, previous transforms), which other threads
// append to.
// The parts that stand alone are declared in headers of their own, for code
// that uses only one of them: world/worldcallbacks.h, worldvariables.h,
// worldfilters.h, worldloading.h and worldviews.h.
#include <atomic>
#include <bitset>
#include <memory>
#include <cstdint>
#include <vector>

#include "kernel/container/dynamicarray.h"
#include "kernel/math/transform.h"
#include "kernel/services/world.h"
#include "win32/types.h"
#include "world/environmentmanager.h"
#include "world/objectfilter.h"
#include "world/objecthost.h"
#include "kernel/container/ptrarray.h"
#include "world/views.h"
#include "world/worldcallbacks.h"
#include "world/worldfilters.h"
#include "world/worldloading.h"
#include "world/worldviews.h"
#include "world/worldvariables.h"

class Gao;
struct BoundingBox;
class GroupLoader;
class LoadingThread;
class Modifier;
class World;
struct Sector;
struct WorldView;

namespace storage {
class OverlapManager;
}

// Objects made by the camera script functions and owned by the world until
// the next world switch.
class WorldOwnedObject {
 public:
  virtual ~WorldOwnedObject() = default;
};

class WorldManager : public world::WorldManagerInterface,
                     public ObjectHost,
                     public WorldCallbacks,
                     public WorldFilters,
                     public WorldLoadingState,
                     public WorldViews,
                     public WorldVariables {
 public:
  // Engine flags.
  static constexpr uint32_t kFlagModelPass = 0x1;
  static constexpr uint32_t kFlagPause0 = 0x1000;
  static constexpr uint32_t kFlagPause1 = 0x2000;
  static constexpr uint32_t kFlagNoLists = 0x10000;
  // A script placed a view's camera from an object.
  static constexpr uint32_t kFlagScriptCamera = 0x1000000;
  static constexpr uint32_t kInitialFlags = 0x1000003;

  static constexpr uint32_t kRankCount = 64;
  static constexpr uint32_t kObjectListCount = 16;
  static constexpr uint32_t kRayCastRecords = 128;
  static constexpr uint32_t kRayCastRecordSize = sizeof(AsyncRayCast);
  static constexpr uint32_t kMaxOverlapManagers = 8;
  static constexpr uint32_t kVersionTextSize = 128;
  // Deferred destruction and activation stop after this much time.
  static constexpr float kFrameBudget = 0.005f;

  WorldManager();
  ~WorldManager() override;

  // The instance bound as the engine world, or null.
  static WorldManager* Get() { return sp_Instance; }
  // The loaded object of a key; a world object's key not loaded yet gets
  // a placeholder registered under it (while a world manager exists).
  // Null for big::InvalidKey, an unknown key or without a preloader.
  static Gao* ResolveGaoKey(big::Key key);

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return world::AnswerForWorldManager(this, id); }

  // Start-up's part of the engine world: environment, views, list
  // capacities, version text, ray-cast table, sector options and the
  // deferred-call queue. False when memory runs out.
  bool Create() override;
  void Shutdown();

  // Frame (worldframe.cpp).
  void UpdateFrame() override;
  void UpdateObjects();
  void ApplyPass();
  void PauseApply(uint32_t kind);
  void UnpauseApply(uint32_t kind);
  void SwitchWorld(bool keepScripts);
  void HandOverFrame(uint32_t view, bool fromFrame);
  void PrepareNextFrame();
  bool RefreshObjectActivation(Gao* object);
  void RequestWorldSwitch() { mi32_WorldSwitchPending = 1; }
  // Render pauses (worldrenderpause.cpp), for every listed object or only
  // those of the world of a key (big::InvalidKey: all). Mode 0 sets state
  // 0x4000 unless control 0x100000 exempts the object; any other mode
  // sets 0x8000 unless control 0x200000 does. Every object paused, or
  // released from a pause it had, is registered again with its sectors.
  void PauseRender(int32_t mode, big::Key key);
  void UnPauseRender(int32_t mode, big::Key key);
  // Hides or shows the first loaded world of the key and registers its
  // listed objects again; false when no loaded world has the key.
  bool SetWorldHidden(big::Key key, bool hidden);
  // The most destroyed objects a frame of deferred destruction takes; the
  // count is compared for equality after each destruction, so 0 means no
  // limit.
  void SetMaxDestroyPerFrame(uint32_t n) { mu32_MaxDestroyPerFrame = n; }
  uint32_t GetMaxDestroyPerFrame() const { return mu32_MaxDestroyPerFrame; }
  void RequestPause(uint32_t kind) {
    mi32_DeferredPause = static_cast<int32_t>(kind) + 1;
    mi32_DeferredUnpause = 0;
  }
  void RequestUnpause(uint32_t kind) {
    mi32_DeferredUnpause = static_cast<int32_t>(kind) + 1;
    mi32_DeferredPause = 0;
  }
  // The engine render mutex: held by the render hand-over and by the video
  // manager while it renders a frame on its own. Taken before the
  // renderer's frame mutex, never after it.
  void LockRender() override;
  void UnlockRender() override;
  uint32_t GetEngineFlags() override { return mu32_EngineFlags; }
  void SetVideoOwnsScreen(bool on) override { mi32_VideoOwnsScreen = on ? 1 : 0; }
  bool IsVideoOwningScreen() override { return mi32_VideoOwnsScreen != 0; }
  void QueueViews() override;

  // Lists (worldlists.cpp).
  bool AddObject(Gao* object);
  void RemoveObject(Gao* object);
  void SetObjectListMask(Gao* object, uint16_t mask);
  void AddToApplyList(Gao* object);
  void AddToRenderList(Gao* object);
  int32_t RemoveFromApplyList(Gao* object);
  int32_t RemoveFromRenderList(Gao* object);
  void LeaveApplyList(Gao* object) { RemoveFromApplyList(object); }
  void LeaveRenderList(Gao* object) { RemoveFromRenderList(object); }
  void AddToPreviousTransformList(Gao* object);
  int32_t RemoveFromPreviousTransformList(Gao* object);
  int32_t FindInPreviousTransformList(Gao* object);
  void AddToModifierDrivenList(Gao* object);
  void RemoveFromModifierDrivenList(Gao* object);
  void QueueHierarchyUpdate(Gao* object) override;
  void UnqueueHierarchyUpdate(Gao* object);
  void QueueTransformUpdate(Gao* object) override;
  void UnqueueTransformUpdate(Gao* object);
  bool IsHierarchyAlways() const override { return false; }
  void RemoveFromNewObjectList(Gao* object);
  void QueueNewObject(Gao* object);
  void QueueDestroyObject(Gao* object) { m_DestroyList.Append(object); }
  void QueueRenderRefresh(Gao* object) { m_RenderRefreshList.Append(object); }
  void QueueDeferredDestroy(Gao* object) { m_DeferredDestroyList.Append(object); }
  void AddPlaceholder(Gao* object) { m_PlaceholderList.Append(object); }
  bool TakePlaceholder(Gao* object) { return m_PlaceholderList.Remove(object) >= 0; }
  void QueueApplyPass(Modifier* modifier) { m_ApplyPassList.Append(modifier); }
  void RunHierarchyUpdates();
  void StorePreviousTransforms();
  void FlushMovedObjects();
  // Brings the placement of every object queued since the last flush up
  // to date (its sectors and spatial registry entries) and clears its
  // queued flag; the dynamics contact pass runs it before reading the
  // registry's partners.
  void FlushActivationQueue() { FlushMovedObjects(); }
  void ProcessDeferredDestroy();
  // A group member that arrived with its group file: it enters the lists
  // with the loaded objects (nothing while the lists are off).
  void QueueGroupMember(Gao* object) {
    if (!(mu32_EngineFlags & kFlagNoLists)) m_ActivationList.Append(object);
  }
  void ActivateNewObjects(uint32_t mode);
  void ActivateNewObject(uint32_t mode, Gao* object);
  void AddOwnedObject(WorldOwnedObject* object) { m_OwnedObjects.Append(object); }
  void DeleteOwnedObjects();
  void ReserveLists();
  void FreeLists();
  // Every object of the object list without group father and not a table
  // member gets Gao::UpdateSectorRegistration (passes).
  void UpdateAllSectorRegistrations(uint32_t passes);
  // The wake-up points of the frame (OBJ_WakeUpSet): the objects from
  // which modifiers with an update distance measure it. Appended without a
  // check for repeats, emptied at the end of every frame and at a world
  // switch; a destroyed object leaves the list.
  void AddViewer(Gao* object);
  void RemoveViewer(Gao* object);
  uint32_t GetViewerCount() const { return m_WakeUpObjects.GetCount(); }
  Gao* GetViewer(uint32_t i) const { return i < m_WakeUpObjects.GetCount() ? m_WakeUpObjects[i] : nullptr; }
  void ComputeAllSectors();
  // A copy of source (Gao::Duplicate's rules): with a key a live object is
  // returned unchanged and a placeholder is reused.
  Gao* DuplicateGao(Gao* source, const Transform* matrix, big::Key key);

  // The sorted-axis overlap managers whose frame pass the frame runs; the
  // first also takes the per-object updates of newly activated objects.
  bool AddOverlapManager(storage::OverlapManager* manager);
  void RemoveOverlapManager(storage::OverlapManager* manager);

  // Version stamp (worldversion.cpp).
  void ParseVersionRecord();
  // The same from any record of that layout (length bytes); a field that
  // is missing or damaged reads as 0, and nothing is read beyond length.
  void ParseVersionRecord(const char* record, uint32_t length);
  static const char kVersionRecord[66];
  virtual void BuildVersionText();
  // Records whether the executable carries a version resource, then builds
  // the version text.
  virtual void ReadModuleVersion();
  const char* GetVersionText() const { return mac_VersionText; }

  // Interface operations of the shell and the facades.
  void Stop() override { Shutdown(); }
  void StopLoadingThread() override;
  void FreeGlobalCallbacks() override;
  void FreeHandleBlocks() override { m_References.FreePages(); }
  // Without a "ProjectID" key in the configuration the default project
  // (descriptor 0) is selected, whatever the options chose.
  void ReadProjectId() override;
  void DeselectProject() override;
  // Hands the render path the options chose (-1: the project's default,
  // nothing to hand) to the renderer.
  void ApplyProjectSettings(int32_t renderPath) override;
  void AttachWindow(win32::HWND window) override;
  uint32_t LoadGroup(big::Key key, bool async, big::Key extra) override { return LoadGroup(key, async, false, extra); }
  // Deletes the preloader and the file system bound for the platform kind.
  void PlatformTeardown() override;
  void SetPlatformKind(uint32_t kind) override { mu32_PlatformKind = kind; }
  world::View* GetView(uint32_t index) override {
    return index < world::kViewCount ? &ma_Views[index].m_Words : nullptr;
  }
  // Initialises the view whose words these are (views.cpp).
  void ResetView(world::View* view) override;
  void InitReaperCastParams() override { InitReaperCastParams(&m_ReaperCastParams); }
  void Start() override {}
  // Writes the renderer's field-of-view axis and converts the views'
  // fields of view to it (SetWideScreen).
  void SetVerticalCentering(int32_t off) override;
  // A step that is not a number counts as 0 (one step per frame).
  void SetApplyPass(float step, int32_t maxSteps) override;
  // The languages of the texts and voices (world/text.h); invalid ids
  // become 0.
  void SetLanguages() override;
  void SetVoiceLanguage(int32_t language) override;
  void SetTextLanguage(int32_t language) override;
  int32_t GetTextLanguage() override;
  int32_t GetVoiceLanguage() override;
  bool CreateObjectPool(uint32_t growth) override;
  void DestroyObjectPool() override;
  void InitObjectRuntime() override {}
  void FreeObjectRuntime() override {}
  // The environment blending of the views (nothing without the renderer's
  // environment service).
  bool CreateEnvironmentSettings() override;
  void DestroyEnvironmentSettings() override;
  EnvironmentManager* GetEnvironment() const { return mp_Environment.get(); }
  // Installs the factories of the kinds whose classes the world holds
  // (group, network, text) and fills the kind registry; the free empties it.
  void RegisterModifierKinds() override;
  void FreeModifierKinds() override;
  void DeleteScreenPass() override {}
  bool AllocRecordTable(uint32_t count);
  void FreeListBuffers() override { FreeLists(); }
  void FreeThreeWordBuffer() override {}
  void ClearFlags(uint32_t bits) override { mu32_EngineFlags &= ~bits; }
  void SetFlags(uint32_t bits) { mu32_EngineFlags |= bits; }
  void SetSectorFlags(int32_t noSectorRender, int32_t noSectorApply);
  uint32_t LoadDynamicGroup(big::Key key) override { return LoadDynamicGroup(&key, 1, true, false, big::InvalidKey); }
  void CancelPreload() override;
  void ForceCancelPreload() override;
  int32_t GetLoadingState() override;
  // Ends a running load at once (ForceCancelPreload): the worlds it read
  // are dropped and the running ones kept. Nothing without a load.
  void StopLoad() override;
  // What the loading facade keeps here: the mode of its last load and the
  // mark of a requested load.
  void SetLoadMode(int32_t mode) override { mi32_LoadMode = mode; }
  void SetLoadRequestMark(uint32_t mark) override { mu32_LoadRequestMark = mark; }
  uint32_t GetObjectCount() override { return m_ObjectList.GetCount(); }
  Gao* GetObject(uint32_t index) override { return index < m_ObjectList.GetCount() ? m_ObjectList[index] : nullptr; }
  uint32_t GetQueuedKeyCount() override { return static_cast<uint32_t>(m_PreloadQueue.size()); }
  big::Key GetQueuedKey(uint32_t i) override { return i < m_PreloadQueue.size() ? m_PreloadQueue[i].m_Key : big::InvalidKey; }
  // The script-level pause (the error display holds the world with it):
  // mode and now-flag as argument pairs {type, mode, type, now}.
  void PauseApply(int32_t a, int32_t b, int32_t c, int32_t d) override;
  void UnPauseApply(int32_t a, int32_t b, int32_t c, int32_t d) override;

  // World-group loading (worldloading.cpp, worldloadingthread.cpp). A load
  // is refused (0) while another one runs; the synchronous form ends with
  // the new worlds taken over, the asynchronous one reads on the loading
  // thread and hands over in stages from the engine frame.
  using LoadingStage = void (WorldManager::*)();
  uint32_t LoadGroup(big::Key key, bool async, bool keepPrevious, big::Key extra);
  uint32_t LoadDynamicGroup(const big::Key* keys, uint32_t count, bool async, bool keepPrevious, big::Key extra);
  void RecordLoadRequest(const big::Key* keys, uint32_t count, bool async, bool keepPrevious, big::Key extra);
  uint32_t StartAsyncLoad();
  uint32_t LoadNow();
  void TakeOverNow();
  void SetLoadingCallback(LoadingStage stage);
  LoadingStage GetLoadingCallback();
  void RunLoadingCallback();
  bool IsActivationStage();
  bool CacheGroups(const big::Key* keys, uint32_t count);
  void UncacheGroups(const big::Key* keys, uint32_t count);
  void QueuePreload(big::Key key, uint8_t priority);
  void ResetPreloadQueue();
  void StartQueuedLoad();
  void StartLoadingThread();
  void TakeLoadingLock();
  void ReleaseLoadingLock();
  bool TryTakeLoadingLock();
  // The loading thread's body and the lock hook it installs.
  void LoadingThreadMain(const std::atomic<bool>& stop);
  static void LockHook(int32_t value);

  // The stages of the hand-over, in the order they run.
  void StagePrepareUnload();
  void StageDestroyOld();
  void StageTakeOver();
  void StageAttachWorlds();
  void StageAddWorldObjects();
  void StageAddLoadedObjects();
  void StageActivateNew();
  void StageInitObjects();
  void StageFinish();
  void DestroyPreviousObjects(bool previousGroup);
  uint32_t AddWorldObjects(bool budget);
  uint32_t AddLoadedObjects(bool budget);
  void DestroyDeferredObjects();
  void DiscardLoadingWorlds();

  // The resource refresh after a load: every listed world releases its
  // text modifiers' current-language sounds and empties its text-list
  // table; the sound engine resolves the descriptors that arrived (and,
  // for a reload in place, prepares its streamed ones).
  static void RefreshWorldResources(const std::vector<World*>& worlds, bool reloadInPlace);
  // The texture part of that refresh uploads to the device, which only the
  // main thread may do: the refresh leaves it pending and the main thread
  // runs it at the take-over (UpdateWorldTextures), with the worlds' own
  // VazIzirs, where their textures' pixel data is kept, mounted meanwhile.
  void UpdateWorldTextures();
  static void RefreshWorldTextLists(const std::vector<World*>& worlds);
  static void RefreshWorldSounds(bool reloadInPlace);
  // A world that is being deleted leaves every array of the manager.
  void ForgetWorld(World* world);

  // Sectors (sectoractivation.cpp): the owner of each sector index among
  // the loaded worlds, apply counters and the sleep of objects outside
  // every applied sector.
  void SetSectorOwner(uint32_t index, World* world);
  World* GetSectorOwner(uint32_t index) const { return index < 256 ? map_SectorOwners[index] : nullptr; }
  Sector* GetSectorRecord(uint32_t index) const;
  bool HasSectorTableChanged() const { return mb_SectorTableChanged; }
  // Adds delta to sector n's counter and to those of its linked sectors; n
  // = 256 is every sector, n = 0 nothing.
  void SectorAddApply(uint32_t n, int32_t delta);
  // The sectors found around the position (at most capacity) become the
  // applied set A of n entries; the new count. The visibility query that
  // finds them belongs to the renderer: found is its answer.
  uint32_t UpdateActiveSectors(const uint32_t* found, uint32_t foundCount, uint32_t* applied, uint32_t capacity,
                               uint32_t count);
  std::bitset<256> CollectActiveSectors() const;
  void RefreshSectorObjects(uint32_t sector);
  // Hands every existing sector and every portal of the loaded worlds to
  // the visibility manager as the cells of scene 0 (sectorvisibility.cpp).
  void RebuildSectors();
  // Sectors of the visibility manager around the position (radius 0.1,
  // else 1, else 10), at most capacity; the count (0 without a manager).
  uint32_t FindSectorsAround(const mth::Vector3& position, uint32_t* out, uint32_t capacity) const;
  // UpdateActiveSectors on the sectors found around the position.
  uint32_t UpdateActiveSectorsAt(const mth::Vector3& position, uint32_t* applied, uint32_t capacity,
                                 uint32_t count);
  // The existing sector whose cell holds the position; 256 when none.
  uint32_t FindSectorAt(const mth::Vector3& position) const;
  // One byte per sector for the renderer: 1 when it exists and is applied.
  void WriteRendererSectorTable() const;

  // Render submission (views.cpp; the views themselves: world/worldviews.h).
  // The render pass: every render list walked like the object pass, each
  // awake object's modifiers prepared for the frame.
  void PrepareRenderLists(float step);
  // Describes every enabled view to the renderer; the override's viewport
  // (or none) is composed with each view's for this submission.
  void SubmitViews(uint32_t viewArgument, const float* overrideViewport);
  void SetupRenderView(uint32_t viewArgument, EngineView& view, renderer::RenderView& record);
  // The renderer applies the view's rectangle (the whole one in a
  // screen-space mode) to the record; the view keeps the projection data.
  static void ApplyViewViewport(EngineView& view, renderer::RenderView& record);
  // Every view's rectangle applied once the renderer has its window.
  void ApplyViewViewports();
  void SubmitExtraView(ExtraView& extra, const renderer::RenderView& base);
  void UpdateModifierDrivenViews();

  // Ray casts (objectfilter.cpp); a null filter is the default one (the
  // filters themselves: world/worldfilters.h).
  static void InitRayCastResult(RayCastResult* result, uint32_t flags, const mth::Vector3* direction, bool withCache);
  static void InitReaperCastParams(ReaperCastParams* params);
  bool GetAsyncRayCast(uint32_t handle, AsyncRayCast** out) const;
  uint32_t GetAsyncRayCastCount() const { return mu32_RayCastCount; }
  AsyncRayCast* GetAsyncRayCasts() { return mp_RayCasts; }
  // The block the surface walks started by script read.
  ReaperCastParams* GetReaperCastParams() { return &m_ReaperCastParams; }
  bool CastRayWorld(const mth::Vector3& from, const mth::Vector3& to, RayCastResult* result,
                    const ObjectFilter* filter);
  // The world cast's broadphase: one box per object of the object list
  // (the union of its modifiers' ray-cast bounds), rebuilt when
  // Gao::GetRayStamp() changed. Objects with a modifier that cannot bound
  // its casts are always asked. False when it could not be built (the cast
  // then asks every object).
  struct RayBroadphaseEntry {
    Gao* mp_Object;
    mth::Vector3 m_Min;
    mth::Vector3 m_Max;
    bool mb_Bounded;
  };
  bool RefreshRayBroadphase();
  // A segment from -> from + delta, prepared for the box tests.
  struct RaySegment {
    RaySegment(const mth::Vector3& origin, const mth::Vector3& delta);
    mth::Vector3 from;
    float inverse[3];
    bool flat[3];
  };
  // The first entry from i on whose box the segment may cross (boxes have
  // a margin; unbounded entries always may), or the entry count. A plain
  // scan of every entry.
  uint32_t NextRayCandidate(uint32_t i, const RaySegment& segment) const;
  // Every entry NextRayCandidate would give, in ascending order, found
  // through the box tree; out is cleared first. False when out cannot grow.
  bool CollectRayCandidates(const RaySegment& segment, DynamicArray<uint32_t>* out) const;
  const DynamicArray<RayBroadphaseEntry>& GetRayBroadphase() const { return m_RayBroadphase; }

  // The modifiers switched on by the cinematic apply function, switched
  // off again together by its restore; a modifier that goes leaves it.
  bool AddCinematicModifier(Modifier* modifier) { return m_CinematicApplyList.Append(modifier); }
  void RemoveCinematicModifier(Modifier* modifier) { m_CinematicApplyList.RemoveAllKeepOrder(modifier); }
  const PtrArray<Modifier>& GetCinematicModifiers() const { return m_CinematicApplyList; }
  void ClearCinematicModifiers() { m_CinematicApplyList.Clear(); }

  // What the objects read of the frame.
  bool HasEngineFlags(uint32_t bits) const { return (mu32_EngineFlags & bits) != 0; }
  bool IsActivationRunning() const { return mi32_ActivationRunning != 0; }
  bool IsRenderAll() const { return mi32_RenderAll != 0; }
  bool IsInFrame() const { return mi32_InFrame != 0; }
  bool IsWorldSwitchPending() const { return mi32_WorldSwitchPending != 0; }
  // The pause kind + 1 that the end of the frame applies (0: none).
  int32_t GetDeferredPause() const { return mi32_DeferredPause; }
  int32_t GetDeferredUnpause() const { return mi32_DeferredUnpause; }
  uint32_t GetRenderParity() const { return mu32_RenderParity; }

  // The version stamp's numbers.
  uint32_t GetVersionMajor() const { return mu32_VersionMajor; }
  uint32_t GetVersionMinor() const { return mu32_VersionMinor; }
  uint32_t GetModuleVersion() const { return mu32_ModuleVersion; }

  // An object that a deferred destruction took out of the lists this
  // frame: it leaves the frame's walks at once.
  void NoteDestroyedThisFrame(Gao* object) { m_DestroyedThisFrame.Append(object); }

  // The lists, for reading.
  const PtrArray<Gao>& GetObjectList() const { return m_ObjectList; }
  // Object list bit (0 to 15): the objects whose list mask has it.
  const PtrArray<Gao>& GetMaskedObjects(uint32_t bit) const { return ma_ObjectLists[bit]; }
  const PtrArray<Gao>& GetApplyList(uint32_t rank) const { return ma_ApplyLists[rank]; }
  const PtrArray<Gao>& GetRenderList(uint32_t rank) const { return ma_RenderLists[rank]; }
  const PtrArray<Gao>& GetDestroyList() const { return m_DestroyList; }
  const PtrArray<Gao>& GetPlaceholderList() const { return m_PlaceholderList; }
  const PtrArray<Gao>& GetPreviousTransformList() const { return m_PreviousTransformList; }
  const PtrArray<Gao>& GetHierarchyUpdateList() const { return m_HierarchyUpdateList; }
  const PtrArray<Gao>& GetModifierDrivenList() const { return m_ModifierDrivenList; }
  const PtrArray<Gao>& GetActivatedNewList() const { return m_ActivatedNewList; }
  const PtrArray<Gao>& GetDeferredObjectBuffer() const { return m_DeferredObjectBuffer; }
  const PtrArray<Modifier>& GetApplyPassList() const { return m_ApplyPassList; }

 private:
  PtrArray<Modifier> m_CinematicApplyList;

  // State read by the objects and the tests.
  uint32_t mu32_EngineFlags = kInitialFlags;
  uint32_t mu32_ApplyParity = 1;
  uint32_t mu32_RenderParity = 1;
  int32_t mi32_InFrame = 0;
  int32_t mi32_WorldSwitchPending = 0;
  int32_t mi32_DeferredPause = 0;
  int32_t mi32_DeferredUnpause = 0;
  uint32_t mu32_MaxDestroyPerFrame = 50;
  // Set and cleared by full-screen video playback threads.
  std::atomic<int32_t> mi32_VideoOwnsScreen{0};
  // Culling switches copied into activated objects (state bits 0x100000 and
  // 0x200000) and the render-all switch of the sector registration.
  int32_t mi32_ActivationRunning = 0;
  // Objects that are not render-wanted still get their visibility bits.
  int32_t mi32_RenderAll = 0;
  float mf_ApplyStep = 0.0f;
  float mf_ApplyRemainder = 0.0f;
  int32_t mi32_ApplyStepLimit = 4;
  // Cleared by the first threaded frame, which has nothing to hand over.
  uint8_t mu8_SkipFirstHandOver = 1;

  // Version stamp.
  uint32_t mu32_VersionMajor = 0;
  uint32_t mu32_VersionMinor = 0;
  uint16_t mu16_VersionThird = 0;
  uint8_t mu8_PreRelease = 0;
  uint8_t mu8_Beta = 0;
  uint32_t mu32_EngineChangeList = 0;
  char mac_VersionText[kVersionTextSize] = {};
  uint32_t mu32_ModuleVersion = 0;
  char mac_Tag[4] = {};
  uint32_t mu32_ScriptChangeList = 0;
  uint32_t mu32_DataChangeList = 0;

  // Lists.
  PtrArray<Gao> m_ObjectList;
  DynamicArray<RayBroadphaseEntry> m_RayBroadphase;
  // A bounding-volume tree over the bounded entries: an inner node's
  // children are mu32_First and mu32_First + 1, a leaf (count > 0) holds
  // m_RayTreeItems[mu32_First ...]. Unbounded entries are kept aside.
  struct RayTreeNode {
    mth::Vector3 m_Min;
    mth::Vector3 m_Max;
    uint32_t mu32_First;
    uint32_t mu32_Count;
  };
  bool BuildRayTree();
  DynamicArray<RayTreeNode> m_RayTree;
  DynamicArray<uint32_t> m_RayTreeItems;
  DynamicArray<uint32_t> m_RayUnbounded;
  // The world cast's candidate list, for the outermost cast only: a cast
  // started from inside a modifier's test scans the entries instead.
  DynamicArray<uint32_t> m_RayCandidates;
  uint32_t mu32_RayCastDepth = 0;
  uint32_t mu32_RayBroadphaseStamp = 0;
  bool mb_RayBroadphaseBuilt = false;
  PtrArray<Gao> m_DestroyList;
  PtrArray<Gao> m_RenderRefreshList;
  PtrArray<Gao> m_DelayedDestroyList;
  PtrArray<Gao> m_PreviousTransformList;
  PtrArray<Gao> m_NewObjectList;
  PtrArray<Gao> m_TableMemberList;
  PtrArray<Gao> m_DeferredDestroyList;
  PtrArray<Gao> m_PlaceholderList;
  PtrArray<Gao> m_HierarchyUpdateList;
  PtrArray<Modifier> m_ApplyPassList;
  PtrArray<Gao> m_ModifierDrivenList;
  PtrArray<Gao> ma_ApplyLists[kRankCount];
  PtrArray<Gao> ma_RenderLists[kRankCount];
  PtrArray<Gao> m_MovedObjectsList;
  PtrArray<WorldOwnedObject> m_OwnedObjects;
  PtrArray<Gao> ma_ObjectLists[kObjectListCount];
  PtrArray<Gao> m_ActivatedNewList;
  PtrArray<Gao> m_DeferredObjectBuffer;
  PtrArray<Gao> m_WakeUpObjects;
  PtrArray<Gao> m_DestroyedThisFrame;

  friend class WorldManagerTestAccess;
  void ClearFrameFlag();
  void SetPauseLevels(uint32_t level);
  void LockedAppend(win32::HANDLE mutex, PtrArray<Gao>& list, Gao* object);
  void LockedRemove(win32::HANDLE mutex, PtrArray<Gao>& list, Gao* object);

  static WorldManager* sp_Instance;

  win32::HANDLE mh_RenderMutex = nullptr;
  win32::HANDLE mh_HierarchyMutex = nullptr;
  win32::HANDLE mh_PreviousTransformMutex = nullptr;
  win32::HANDLE mh_MovedMutex = nullptr;
  std::unique_ptr<EnvironmentManager> mp_Environment;
  AsyncRayCast* mp_RayCasts = nullptr;
  uint32_t mu32_RayCastCount = 0;
  int32_t mi32_SectorRenderingOff = 0;
  int32_t mi32_AllSectorsActive = 0;
  uint32_t mu32_PlatformKind = 0;
  bool mb_PoolCreated = false;
  storage::OverlapManager* map_OverlapManagers[kMaxOverlapManagers] = {};
  uint32_t mu32_OverlapManagerCount = 0;

  // Loading (its state: world/worldloading.h).
  bool PrepareGroupSwitch();
  bool UnloadWorldsNotIn(bool keepListed, bool destroyFlag, GroupLoader* group, GroupLoader* kept);
  bool ComputeKeyRecords();
  // Reads the requested worlds; false (the worlds read discarded) when
  // one of them or of their objects failed.
  bool RequestGroupKeys();
  void AttachLoadedWorlds();
  void KeepCachedWorlds();
  void LoadingPass();
  void ReloadInPlacePass();
  // Queues the group keys and the tree's entries by priority and sets the
  // queue position.
  void QueueGroupTree(GroupLoader* loader);
  // Rebuilds and re-registers the sectors when the sector table changed.
  void RebuildChangedSectors();
  void SetCurrentWorldIfNone();
  // After a take-over: the last loaded world becomes current when there is
  // none or while the environment's tracking switch is on.
  void SetCurrentWorldAfterLoad();
  void EndLoad();
  // Drops the worlds a failed load read and restores the request before it.
  void ForgetFailedLoad();
  // Every loaded and cached world destroyed, the loaders released.
  void ReleaseWorlds();
  void CloseWorldGaps();
  static void ReplaceLoader(GroupLoader*& slot, GroupLoader* loader);
  void SetHook(int32_t value);

  LoadingStage mp_LoadingCallback = nullptr;

  ReaperCastParams m_ReaperCastParams = {};

  // Sectors.
  World* map_SectorOwners[256] = {};
  bool mb_SectorTableChanged = false;
  std::bitset<256> m_ActiveSectors;
};
