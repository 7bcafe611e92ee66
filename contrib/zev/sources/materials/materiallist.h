#pragma once
// The material list a visual draws with: one entry (a multi-material) per
// material index its elements name. A preloader resource shared by every
// visual and instance that names it, held by counted references; the list
// owns its entries.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/deferredcall.h"
#include "materials/materialvisual.h"
#include "materials/multimaterial.h"

class StreamReader;

class MaterialList;

// Told when a list it watches goes (the on-screen text drawing with a
// bank of fonts).
class MaterialListWatcher {
 public:
  virtual void OnListDestroyed(const MaterialList* list) = 0;

 protected:
  ~MaterialListWatcher() = default;
};

class MaterialList : public DeferredCallTarget {
 public:
  static constexpr uint16_t kFlagPrepared = 0x1;
  static constexpr uint16_t kNoIndex = 0xFFFF;
  // The refresh record: class 0, operation 1.
  static constexpr uint8_t kRefreshClass = 0;
  static constexpr uint32_t kRefreshOperation = 1;

  MaterialList() = default;
  // Like every deferred-call target it leaves its entries alone: Clear
  // releases them (Release does it at the last reference).
  ~MaterialList() override = default;

  // Drops one preloader reference; at the last (or without a preloader)
  // releases the entries and destroys the list.
  void Release();
  // Adds one preloader reference (skipped for null or without a preloader).
  static void AddRef(MaterialList* list);
  // Frees a list by who owns it: a list the preloader counts belongs to its
  // reference holders (each lets go through Release) and is left alone; a
  // list it does not count belongs to its one holder and is freed here like
  // a last reference. Returns the list while it lives, null once freed (and
  // for null).
  static MaterialList* Unref(MaterialList* list);

  // n entries: existing ones kept up to n, entries beyond n released, new
  // slots given empty entries. False (unchanged) when the array cannot be had.
  bool Resize(uint32_t n);
  // The same with new slots left null (filled from resource keys).
  bool ResizeForKeys(uint32_t n);
  void Clear();

  // The entry for index (clamped to the last), the instance's own copy when
  // it holds one, or the default entry of the given renderer: never null.
  MultiMaterial* GetMaterial(uint32_t index, MaterialInstanceOwner* instance, DefaultMaterialSource* renderer) const;
  // The same for callers that hold no renderer (render-flag updates reached
  // from the materials themselves): the default entry is that of the
  // renderer drawing the instance (the empty entry without one).
  MultiMaterial* GetMaterial(uint32_t index, MaterialInstanceOwner* instance) const;
  bool HasMaterial(uint32_t index) const;
  void InvalidatePrograms();
  void UpdateLayers(const zev::FrameClock& frame);
  uint32_t Execute(DeferredCall* record) override;
  // Combines every entry's flags (their OR), recomputes the opaque mask and
  // clears the refresh request.
  uint32_t Finalize();
  void ComputeOpaqueMask(MaterialMask* out) const;
  // The opaque entries a visual's geometry actually names: every element's
  // material and second material (clamped to the last entry) against a
  // freshly computed opaque mask. Empty without geometry.
  void ComputeUsedOpaqueMask(MaterialMask* out, MaterialVisual* visual) const;
  // Clones of the layers of entry index (every entry for -1) appended to
  // target.
  void AppendLayerCopies(MultiMaterial* target, int32_t index) const;
  static MultiMaterial* CreateInstanceCopy(const MaterialList* list, uint32_t index);
  static MultiMaterial* CreateInstanceCopyFrom(MultiMaterial* source);

  // ---- the stored resource
  // Reads a list resource after its header; false when the data is damaged
  // (the list is then emptied).
  bool Read(StreamReader& reader);
  // Refreshes the entries a visual uses (all without one) and, once,
  // combines the list's flags and masks.
  void Prepare(MaterialVisual* visual);

  uint16_t flags = 0;
  uint16_t entryCount = 0;
  MultiMaterial** entries = nullptr;
  uint32_t refreshRequest = 1;
  MaterialMask opaqueMask;

  // The one watcher told when the list goes, set and cleared by the
  // watcher (which does not change the list).
  void SetWatcher(MaterialListWatcher* watcher) const { mp_Watcher = watcher; }
  MaterialListWatcher* GetWatcher() const { return mp_Watcher; }

 private:
  mutable MaterialListWatcher* mp_Watcher = nullptr;
  bool ResizeArray(uint32_t n, bool makeEntries);
  // The end of a list: its watcher is told, its entries released, the
  // list deleted.
  void Destroy();
};

// The entry drawn where a list has none: the given renderer's default
// entry, or an empty process-wide one without a renderer.
MultiMaterial* GetDefaultMultiMaterial(MaterialInstanceOwner* instance, DefaultMaterialSource* renderer);

// Preloader completion callbacks of material-list and material-group keys.
void* MaterialList_Load(const big::Key* key);
void* MaterialGroup_Load(const big::Key* key);

// Material-group reading (a group is a multi-material).
bool MaterialGroup_Read(MultiMaterial* group, StreamReader& reader);
bool MaterialGroup_ReadInline(MultiMaterial* group, StreamReader& reader);
void MaterialGroup_Refresh(MultiMaterial* group);
