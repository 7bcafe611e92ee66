// Reading a world file: the header's reference table names the world's
// objects, the body holds the views, the render settings, the sectors and
// the key of the world-modifier list. Every count is checked against the
// bytes the file holds before anything is sized by it.
#include <cmath>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/fieldreader.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

float ClampWorldViewFov(float f) { return f < WorldView::kMinFov ? WorldView::kMinFov : (f > WorldView::kMaxFov ? WorldView::kMaxFov : f); }

// Opens a resource and reads its header (with the reference table).
// False (nothing left open) when the key has no data or the header is
// short or damaged.
bool OpenWithHeader(big::Key key, ResourceStream** stream, big::FileHeader& header) {
  big::Interface* files = big::g_pInterface;
  *stream = nullptr;
  if (!files || !files->OpenFile(key, stream, 0) || !*stream) return false;
  StreamReader reader(*stream, false);
  if (header.Read(reader) == big::FileHeader::kSize && header.GetRefTableCount() == header.GetRefCount()) return true;
  files->CloseFile(*stream);
  *stream = nullptr;
  return false;
}

// Deletes a world that failed to load. Its render settings may have queued
// texture and curve requests whose out pointers lie in the world: the
// deletion waits in the same ring behind them, so the drain never writes
// into freed memory.
void* DeleteFailedWorld(const big::Key* key) {
  delete reinterpret_cast<World*>(loa::Request::FromKey(key)->m_UserArgument);
  return nullptr;
}

void DeleteAfterDrain(World* world, big::Key key) {
  if (!world) return;
  if (!loa::g_pInterface || key == big::InvalidKey) {
    delete world;
    return;
  }
  loa::g_pInterface->RequestLoad(key, nullptr, &DeleteFailedWorld, 0, reinterpret_cast<uintptr_t>(world), false,
                                 big::InvalidKey);
}

}  // namespace

bool WorldView::Load(worldfile::FieldReader& r) {
  *this = WorldView();
  const uint32_t w = r.U32("version");
  mu32_Version = w;
  if (w < 5)
    r.Skip(144);
  else if (w == 5)
    r.Skip(64);
  mth::Matrix44 camera;
  r.Matrix(&camera, "camMatrix");
  bool finite = true;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) finite = finite && std::isfinite(camera.m[i][j]);
  m_Camera = finite ? camera : mth::Matrix44::Identity();
  mf_CameraParameter = r.F32("cameraParameter");
  mf_FieldOfView = ClampWorldViewFov(r.F32("fieldOfView"));
  if (w == 1) r.Skip(16);
  mu32_Flags = r.U32("viewFlags");
  mu32_Flags2 = r.U32("viewFlags2");
  if (w < 3) mu32_Flags2 |= kFlags2Before3;
  if (w < 4) mu32_Flags2 |= kFlags2Before4;
  if (w < 6) r.Skip(128);
  if (w == 1) r.Skip(128 + 64 + 12 + 4);
  if (w < 7) {
    const float ratio = (mu32_Flags & kFlagWide) ? 1.7777778f : 0.5625f;
    mf_FieldOfView = ClampWorldViewFov(2.0f * std::atan(std::tan(mf_FieldOfView * 0.5f) * ratio));
  }
  return !r.Failed();
}

bool World::SkipLegacyBlock(worldfile::FieldReader& r) {
  r.Skip(4);
  const uint32_t c = r.U32("count");
  // Each record is at least a count and 16 bytes.
  if (!r.Fits(c, 20)) return false;
  for (uint32_t i = 0; i < c && !r.Failed(); ++i) {
    const uint32_t n = r.U32("count");
    if (!r.Fits(n, 12)) return false;
    r.Skip(n * 12 + 16);
  }
  return !r.Failed();
}

bool World::CreateRenderSettings() {
  if (!mp_RenderSettings)
    if (renderer::SetupInterface* r = renderer::g_pSetup.Get()) mp_RenderSettings = r->CreateRenderSettings();
  return mp_RenderSettings != nullptr;
}

bool World::ReadViewSettings(worldfile::FieldReader& r) {
  WorldManager* manager = WorldManager::Get();
  const bool apply = manager && manager->GetLoadingState() == 0;
  for (uint32_t i = 0; i < kViewCount; ++i) {
    if (!ma_Views[i].Load(r)) return false;
    if (apply) manager->ApplyStoredView(i, ma_Views[i]);
  }
  return true;
}

bool World::ReadBody(worldfile::FieldReader& r, uint32_t version, uint32_t legacyMode) {
  if (version <= 1) {
    if (!ReadViewSettings(r)) return false;
  } else {
    for (WorldView& view : ma_Views)
      if (!view.Load(r)) return false;
  }
  renderer::SetupInterface* services = renderer::g_pSetup.Get();
  if (!services || !mp_RenderSettings ||
      !services->LoadRenderSettings(mp_RenderSettings, r.Reader(), &mu32_RenderSettingsVersion))
    return false;
  if (mu32_RenderSettingsVersion != 0 && !ReadSectors(r)) return false;
  if (legacyMode == 1) {
    const uint32_t n = r.U32("legacyRecordCount");
    if (!r.Fits(n, kLegacyRecordSize)) return false;
    r.Skip(n * kLegacyRecordSize);
  } else if (legacyMode >= 2 && !SkipLegacyBlock(r)) {
    // Every file from version 2 on carries the obsolete block.
    return false;
  }
  m_ModifierListKey = r.U32("modifierListKey");
  r.Skip(4);
  const uint32_t n = r.U16("oldRecordCount");
  if (!r.Fits(n + 1, kOldRecordSize)) return false;
  r.Skip((n + 1) * kOldRecordSize);
  if (version >= 3) r.Skip(4);
  return !r.Failed();
}

bool World::SizeModifierTable(uint32_t count) {
  if (count == 0) return true;
  mpp_Modifiers = new (std::nothrow) Modifier*[count]();
  return mpp_Modifiers != nullptr;
}

bool World::SizeObjectTable(uint32_t count) {
  if (count == 0) return true;
  mpp_Objects = new (std::nothrow) Gao*[count]();
  return mpp_Objects != nullptr;
}

void World::RequestModifiers(const big::Ref* refs, uint32_t count) {
  TarskUserManagerImplementation* hooks = g_pTarskUserManager.Get();
  for (uint32_t i = 0; i < count; ++i) {
    if (hooks) hooks->BroadcastReferenceFileLoad(const_cast<big::Ref*>(&refs[i]));
    const uint32_t kind = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(refs[i].mp_Object));
    ModifierKindRegistry::LoadModifier(kind, this, refs[i].m_Key, &mpp_Modifiers[i], m_Key);
  }
  mu32_ModifierCount = count;
}

void World::RequestObjects(const big::Ref* refs, uint32_t count) {
  uint32_t next = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (refs[i].mu32_State & kRefNotObject) continue;
    loa::g_pInterface->RequestLoad(refs[i].m_Key, reinterpret_cast<void**>(&mpp_Objects[next]), &Gao::Load, 0,
                                   reinterpret_cast<uintptr_t>(this), true, big::InvalidKey);
    ++next;
  }
  mu32_ObjectCount = next;
}

void* World::Load(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  big::FileHeader header;
  if (!loa::g_pInterface || !OpenWithHeader(*key, &stream, header)) {
    APP_Log("World %08X cannot be opened", *key);
    return nullptr;
  }
  World* world = nullptr;
  const char* problem = nullptr;
  if (header.Check(ResourceTypeTable::Find(MakeTypeKey("WOR_"))) != big::FileHeader::kValid) {
    problem = "is not a world file";
  } else if (!(world = new (std::nothrow) World())) {
    problem = "cannot be allocated";
  } else if (!world->CreateRenderSettings()) {
    // The render settings have no stored length: without the renderer to
    // read them nothing after them can be found.
    problem = "cannot be read without the renderer to read its render settings";
  } else {
    if (const WorldKeyRecord* identity = reinterpret_cast<const WorldKeyRecord*>(request->m_UserArgument)) {
      world->m_Identity = *identity;
      world->m_Origin = identity->m_LoadingOffset;
    }
    StreamReader reader(stream, false);
    worldfile::FieldReader r(reader);
    // Version 0 and 1 files may open with a legacy block: a marker, then
    // its mode and a reference nothing uses. Any other word is consumed.
    uint32_t legacyMode = 2;
    if (header.GetVersion() <= 1) {
      legacyMode = 0;
      if (r.U32("legacyMarker") == World::kLegacyMarker) {
        legacyMode = r.U32("legacyMode");
        r.U32("big::RefSerializer(&fileHeader, tmpRef)");
      }
    }
    if (r.Failed() || !world->ReadBody(r, header.GetVersion(), legacyMode)) problem = "is damaged";
  }
  files->CloseFile(stream);
  if (problem) {
    APP_Log("World %08X %s", *key, problem);
    DeleteAfterDrain(world, *key);
    return nullptr;
  }
  world->m_Key = *key;

  // The world-modifier list: its reference table names one modifier file
  // per entry with the kind at byte 8.
  big::FileHeader listHeader;
  ResourceStream* listStream = nullptr;
  uint32_t modifiers = 0;
  if (world->m_ModifierListKey != big::InvalidKey && OpenWithHeader(world->m_ModifierListKey, &listStream, listHeader)) {
    modifiers = listHeader.GetRefCount();
    files->CloseFile(listStream);
  }
  uint32_t objects = 0;
  for (uint32_t i = 0; i < header.GetRefCount(); ++i)
    if (!(header.GetRefs()[i].mu32_State & kRefNotObject)) ++objects;
  if (!world->SizeModifierTable(modifiers) || !world->SizeObjectTable(objects)) {
    APP_Log("World %08X: its tables cannot be allocated", *key);
    delete world;
    return nullptr;
  }
  world->RequestModifiers(listHeader.GetRefs(), modifiers);
  world->RequestObjects(header.GetRefs(), header.GetRefCount());
  return world;
}
