// The stored forms of material lists and material groups, and the
// preloader callbacks that read them.
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "core/base/classnames.h"
#include "core/base/buildtargetrequest.h"
#include "materials/basicopaque.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "materials/openresource.h"

using zev::GeometryBuildTarget;

namespace {

constexpr uint16_t kListMarker = 0xFFFF;
constexpr uint32_t kClassNameBytes = 64;
constexpr uint32_t kInlineTrailerBytes = 64;
constexpr char kLegacyTransparent[] = "Zev_material_BasicTransparent";
constexpr char kPixelLitTransparency[] = "Zev_material_PixelLitTransparency";
// Smallest stored forms, to check counts against the bytes left before
// anything is allocated.
constexpr uint32_t kMinInlineGroupBytes = 4 + 2 + 4 + 4 + 2 + kInlineTrailerBytes;
constexpr uint32_t kMinMaterialBytes = kClassNameBytes + 4;

// The template manager of the renderer the load is for (null: none).
const zev::MaterialTemplateManager* TemplatesOf(const GeometryBuildTarget* target) {
  return target ? target->mp_Templates : nullptr;
}

// Made with the target's templates, its textures coming from the target's
// source.
Material* CreateByName(const GeometryBuildTarget* target, const char* name) {
  const zev::MaterialTemplateManager* manager = TemplatesOf(target);
  Material* material = manager ? manager->CreateMaterial(name) : nullptr;
  if (material) material->mp_TextureSource = target->mp_Textures;
  return material;
}

// Says why a group's materials stop at one the loader could not make. The
// class name comes from the file: only its printable characters are shown.
void LogMaterialNotMade(const GeometryBuildTarget* target, const char* name, uint32_t index) {
  char shown[kClassNameBytes + 1] = {};
  for (uint32_t i = 0; i < kClassNameBytes && name[i]; ++i)
    shown[i] = (name[i] >= 0x20 && name[i] < 0x7F) ? name[i] : '?';
  const zev::MaterialTemplateManager* manager = TemplatesOf(target);
  const char* reason = !manager                     ? "no material template manager"
                       : !manager->FindTemplate(name) ? "no such material class"
                                                      : "out of memory";
  APP_Log("Material group: cannot make material %u \"%s\" (%s); the group keeps the materials before it", index, shown,
          reason);
}

enum class MaterialRead { kMade, kUnknownClass, kDamaged };

// One material of a group: class name, the words the group version stores,
// then the class's own data. The material is appended to the group before
// its data is read, so a damaged block leaves it owned by the group.
MaterialRead ReadGroupMaterial(MultiMaterial* group, StreamReader& reader, uint32_t version, bool inlineForm,
                               const GeometryBuildTarget* target) {
  SettingsReader in(reader);
  char name[kClassNameBytes + 1] = {};
  if (!in.Bytes(name, kClassNameBytes, "className")) return MaterialRead::kDamaged;
  if (!inlineForm && zev::NamesEqualNoCase(name, kLegacyTransparent)) std::strcpy(name, kPixelLitTransparency);
  Material* material = CreateByName(target, name);
  if (!material) {
    LogMaterialNotMade(target, name, group->layerCount);
    return MaterialRead::kUnknownClass;
  }
  if (!group->AppendLayer(material)) {
    material->Destroy(false);
    return MaterialRead::kDamaged;
  }
  if (!inlineForm) {
    material->flags = in.U32("flags");
    if (version > 3) {
      material->fileWord = in.U32("fileWord");
      const uint32_t length = in.U32("name");
      if (!in.Ok() || length > in.Remaining()) return MaterialRead::kDamaged;
      if (length) {
        char* text = new (std::nothrow) char[length];
        if (!text || !in.Bytes(text, length, "name")) {
          delete[] text;
          return MaterialRead::kDamaged;
        }
        material->SetName(text, length);
        delete[] text;
      }
    }
    big::Key nested = big::InvalidKey;
    if (version > 4) nested = in.U32("materialList");
    if (version > 5) material->renderStateValue = in.U32("renderState");
    if (!in.Ok()) return MaterialRead::kDamaged;
    if (nested != big::InvalidKey && loa::g_pInterface)
      loa::g_pInterface->RequestLoad(nested, reinterpret_cast<void**>(&material->linkedList), MaterialList_Load, 0,
                                     reinterpret_cast<uintptr_t>(target), false, big::InvalidKey);
  }
  return material->Load(reader) ? MaterialRead::kMade : MaterialRead::kDamaged;
}

// The materials of a group; false when the data is damaged. A class no
// template bears ends the group with the materials made so far.
bool ReadGroupMaterials(MultiMaterial* group, StreamReader& reader, uint32_t version, bool inlineForm,
                        const GeometryBuildTarget* target, bool* stopped) {
  SettingsReader in(reader);
  const uint16_t count = in.U16("materialCount");
  if (!in.Ok() || static_cast<uint64_t>(count) * kMinMaterialBytes > in.Remaining()) return false;
  *stopped = false;
  for (uint32_t i = 0; i < count; ++i) {
    const MaterialRead result = ReadGroupMaterial(group, reader, version, inlineForm, target);
    if (result == MaterialRead::kDamaged) return false;
    if (result == MaterialRead::kUnknownClass) {
      *stopped = true;
      return true;
    }
  }
  return true;
}

// A group whose stored materials could not be read drops what it made of
// them and shows one opaque material with the "Internal/ObsoleteMat"
// checkerboard instead, so the damage is seen and nothing half-read draws.
void StandInForDamagedGroup(MultiMaterial* group, const GeometryBuildTarget* target) {
  group->SetLayerCount(0);
  Material* material = CreateByName(target, g_BasicOpaqueTemplate.GetClassName());
  if (!material) return;
  static_cast<BasicOpaque*>(material)->p.m_standsForDamaged = 1;
  if (!group->AppendLayer(material)) material->Destroy(false);
}

// The group's fields and materials; false when the data is damaged.
bool ReadGroup(MultiMaterial* group, StreamReader& reader, big::FileHeader& header, const GeometryBuildTarget* target,
               bool* headerRead) {
  *headerRead = header.Read(reader) != 0;
  if (!*headerRead) return false;
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  const uint16_t storedFlags = in.U16("flags");
  if (version < 3) in.Skip(4);
  const float opacity = in.F32("opacity");
  const uint32_t base = in.U32("baseFlags");
  uint32_t spare0 = 0, spare1 = 0;
  if (version > 1) {
    spare0 = in.U32("spare0");
    spare1 = in.U32("spare1");
  }
  if (!in.Ok()) return false;
  group->flags = storedFlags;
  group->opacity = opacity;
  group->baseFlags = base;
  group->spare[0] = spare0;
  group->spare[1] = spare1;
  bool stopped = false;
  if (!ReadGroupMaterials(group, reader, version, false, target, &stopped)) return false;
  if (!stopped) header.ReadRefTable(reader);
  return true;
}

}  // namespace

bool MaterialGroup_Read(MultiMaterial* group, StreamReader& reader, const GeometryBuildTarget* target) {
  big::FileHeader header(true);
  bool headerRead = false;
  if (ReadGroup(group, reader, header, target, &headerRead)) return true;
  // Material blocks carry no length, but the group's resource ends where its
  // header says: the stand-in takes the group's place and the reference
  // table behind the payload is still read.
  StandInForDamagedGroup(group, target);
  if (headerRead) header.ReadRefTable(reader);
  return false;
}

bool MaterialGroup_ReadInline(MultiMaterial* group, StreamReader& reader, const GeometryBuildTarget* target) {
  SettingsReader in(reader);
  in.U32("unused");
  const uint16_t storedFlags = in.U16("flags");
  const float opacity = in.F32("opacity");
  const uint32_t base = in.U32("baseFlags");
  if (!in.Ok()) return false;
  group->flags = storedFlags;
  group->opacity = opacity;
  group->baseFlags = base;
  bool stopped = false;
  if (!ReadGroupMaterials(group, reader, 3, true, target, &stopped)) return false;
  if (stopped) return true;
  in.Skip(kInlineTrailerBytes);
  return in.Ok();
}

void MaterialGroup_Refresh(MultiMaterial* group) {
  for (uint32_t i = 0; i < group->layerCount; ++i) {
    Material* material = group->layers[i];
    if (!material) continue;
    material->Prepare();
    if (material->linkedList) material->linkedList->Prepare(nullptr);
  }
  group->ComputeFlags();
}

bool MaterialList::Read(StreamReader& reader, const GeometryBuildTarget* target) {
  big::FileHeader header;
  if (!header.Read(reader)) return false;
  SettingsReader in(reader);
  const uint16_t storedFlags = in.U16("flags");
  const uint16_t marker = in.U16("marker");
  if (!in.Ok()) return false;
  flags = static_cast<uint16_t>(storedFlags & ~kFlagPrepared);
  if (marker != kListMarker) return true;
  const uint16_t version = in.U16("version");
  const uint16_t count = in.U16("count");
  if (!in.Ok()) return false;
  if (version <= 2 || count == 0) return true;
  const uint64_t least = static_cast<uint64_t>(count) * (version == 3 ? kMinInlineGroupBytes : 4u);
  if (least > in.Remaining()) {
    APP_Log("Material list: %u entries do not fit the %u bytes left", count, in.Remaining());
    return false;
  }
  if (version == 3) {
    if (!Resize(count)) return false;
    // Inline groups carry no length: once one cannot be read, neither can
    // any after it. Those entries show the stand-in; the ones before stay.
    for (uint32_t i = 0; i < count; ++i) {
      if (entries[i] && MaterialGroup_ReadInline(entries[i], reader, target)) continue;
      for (uint32_t j = i; j < count; ++j)
        if (entries[j]) StandInForDamagedGroup(entries[j], target);
      return false;
    }
    return true;
  }
  // Every key is read before anything is requested, so damaged data never
  // leaves a request aimed at an entry array that is then freed.
  big::Key* keys = new (std::nothrow) big::Key[count];
  if (!keys) return false;
  for (uint32_t i = 0; i < count; ++i) keys[i] = in.U32("group");
  if (!in.Ok() || !ResizeForKeys(count)) {
    delete[] keys;
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (keys[i] != big::InvalidKey && loa::g_pInterface)
      loa::g_pInterface->RequestLoad(keys[i], reinterpret_cast<void**>(&entries[i]), MaterialGroup_Load, 0,
                                     reinterpret_cast<uintptr_t>(target), false, big::InvalidKey);
  }
  delete[] keys;
  return true;
}

void* MaterialList_Load(const big::Key* key) { return LoadMaterialList(*key, zev::BuildTargetOfRequest(key)); }

void* MaterialGroup_Load(const big::Key* key) { return LoadMaterialGroup(*key, zev::BuildTargetOfRequest(key)); }

MaterialList* LoadMaterialList(big::Key key, const GeometryBuildTarget* target) {
  OpenResource resource(key);
  if (!resource.Stream()) return nullptr;
  StreamReader reader(resource.Stream(), false);
  auto* list = new (std::nothrow) MaterialList;
  if (!list) return nullptr;
  // A damaged list keeps what could be read; its users draw the default
  // entry where nothing is.
  if (!list->Read(reader, target)) APP_Log("Material list 0x%08X is damaged", key);
  return list;
}

MultiMaterial* LoadMaterialGroup(big::Key key, const GeometryBuildTarget* target) {
  OpenResource resource(key);
  if (!resource.Stream()) return nullptr;
  StreamReader reader(resource.Stream(), false);
  auto* group = new (std::nothrow) MultiMaterial;
  if (!group) return nullptr;
  if (!MaterialGroup_Read(group, reader, target))
    APP_Log("Material group 0x%08X is damaged; it shows \"Internal/ObsoleteMat\"", key);
  return group;
}
