/*
 * Keeps one registry object per modifier kind and reads stored modifiers through it. Init fills
 * the table with the morph classes and plain base objects, then asks the skinning service for the
 * skin object and puts it in through InstallSkin. GetName, GetObject and Load only look entries
 * up, so before Init and after Shutdown they find nothing. The table owns its objects, and
 * Shutdown destroys them.
 */
#include "visuals/vertexmodifierkinds.h"

#include <new>

#include "lighting/settingsreader.h"
#include "visuals/morphmodifier.h"
#include "visuals/vertexmodifier.h"
#include "zev/visualhooks.h"

namespace zev {
namespace {

struct KindEntry {
  const char* name;
  VertexModifier* object;
};

// Written only by Init, Shutdown and InstallSkin, which engine creation
// and shutdown call on the main thread.
KindEntry g_KindEntries[VertexModifierKindTable::kKindCount] = {};
bool g_KindsReady = false;

constexpr const char* kKindNames[VertexModifierKindTable::kKindCount] = {
    "Sinus", "Gpu Morph", "Skin", "Morphing", "Recompute Normals", "", "FFD", nullptr, "Vertices", "Vertex Gizmos",
    "Fur"};

}  // namespace

namespace {

// The library that implements skinning makes the skin kind's object; its
// service is made by name for that and deleted again.
constexpr const char* kSkinningImplementation = "lighting::Skinning";

void InstallSkinKind() {
  SkinningInterface* skinning = com::MakeFor<SkinningInterface>(kSkinningImplementation);
  if (!skinning) return;
  VertexModifier* object = skinning->CreateSkinKind();
  com::DeleteComponent(skinning);
  // A refused object still belongs to this function, so it is destroyed here. An accepted one
  // belongs to the table and outlives the service that made it.
  if (object && !VertexModifierKindTable::InstallSkin(object)) object->Destroy();
}

}  // namespace

bool VertexModifierKindTable::Init() {
  if (g_KindsReady) return true;
  for (uint32_t k = 0; k < kKindCount; ++k) g_KindEntries[k] = {kKindNames[k], nullptr};
  bool ok = true;
  for (uint32_t k = 0; k < kKindCount; ++k) {
    VertexModifier* object = nullptr;
    switch (k) {
      case kKindNone:
      case kKindSkin:  // added by the library that implements skinning
        continue;
      case kKindGpuMorph:
        object = new (std::nothrow) GpuMorphModifier();
        break;
      case kKindMorphing:
        object = new (std::nothrow) MorphModifier();
        break;
      default:
        object = new (std::nothrow) VertexModifier();
        break;
    }
    // The loop goes on after a failed allocation; Shutdown below then destroys the objects that
    // were made.
    if (!object) ok = false;
    g_KindEntries[k].object = object;
  }
  // Set before the skin object is fetched, because InstallSkin refuses while the table is not
  // ready.
  g_KindsReady = true;
  if (!ok) {
    Shutdown();
    return false;
  }
  InstallSkinKind();
  return true;
}

void VertexModifierKindTable::Shutdown() {
  for (KindEntry& entry : g_KindEntries) {
    if (entry.object) entry.object->Destroy();
    entry = {nullptr, nullptr};
  }
  g_KindsReady = false;
}

bool VertexModifierKindTable::IsInitialised() { return g_KindsReady; }

const char* VertexModifierKindTable::GetName(uint32_t kind) {
  return kind < kKindCount ? g_KindEntries[kind].name : nullptr;
}

VertexModifier* VertexModifierKindTable::GetObject(uint32_t kind) {
  return kind < kKindCount ? g_KindEntries[kind].object : nullptr;
}

bool VertexModifierKindTable::InstallSkin(VertexModifier* object) {
  if (!g_KindsReady || !object || g_KindEntries[kKindSkin].object) return false;
  g_KindEntries[kKindSkin].object = object;
  return true;
}


VertexModifier* VertexModifierKindTable::Load(StreamReader& reader, SettingsReader& in, uint32_t kind, bool* known) {
  VertexModifier* object = GetObject(kind);
  if (known) *known = object != nullptr;
  return object ? object->Load(reader, in) : nullptr;
}

}  // namespace zev
