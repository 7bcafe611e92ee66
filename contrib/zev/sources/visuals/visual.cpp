/*
 * Carries out the reference counting and release that visuals share. SetMaterialList swaps the
 * list through ReplaceMaterialList, raises the version and drops the packet's bindings. CopyFrom
 * swaps it without those two steps, sharing the list but cloning the bounds.
 */
#include "visuals/visual.h"

#include "device/drawrecords.h"
#include "kernel/bounds/boundingvolume.h"
#include "materials/materiallist.h"

void Visual::Invalidate(void*, const zev::FrameClock&) { dirty = 1; }

void Visual::Release() {
  ReleaseHeld();
  delete this;
}

void Visual::ReleaseHeld() {
  if (drawPacket) {
    drawPacket->Free();
    drawPacket = nullptr;
  }
  if (materials) {
    materials->Release();
    materials = nullptr;
  }
  if (bounds) {
    bounds->Release();
    bounds = nullptr;
  }
}

void Visual::CopyFrom(const Visual& other) {
  dirty = other.dirty;
  mu16_VISFlags = other.mu16_VISFlags;
  vertexFormat = other.vertexFormat;
  instanceable = other.instanceable;
  instanceGroup = other.instanceGroup;
  ReplaceMaterialList(other.materials);
  if (bounds) bounds->Release();
  bounds = other.bounds ? other.bounds->Clone() : nullptr;
}

void Visual::SetMaterialList(MaterialList* list) {
  if (!ReplaceMaterialList(list)) return;
  ++version;
  // The packet binds the old list's materials: rebuilt on the next preparation.
  InvalidateDrawPacket();
}

void Visual::InvalidateDrawPacket() {
  if (drawPacket) drawPacket->DropBindings();
}

bool Visual::ReplaceMaterialList(MaterialList* list) {
  // Tested first: releasing the held list and then referencing the same one could destroy it in
  // between.
  if (list == materials) return false;
  if (materials) materials->Release();
  materials = list;
  MaterialList::AddRef(list);
  return true;
}
