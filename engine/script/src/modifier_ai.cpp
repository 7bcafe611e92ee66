#include "script/modifier_ai.h"

#include <algorithm>
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "script/reflectiontypes.h"
#include "storage/reflx/chunkstream.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace script {

namespace {

// Cleared while a native instance runs its after-load notification.
uint8_t g_NativeEngineLoadFlag = 1;

// Takes the objects of the resource references in the data from the
// preloader: enumerations, materials (with a reference) and textures; each
// found object is recorded. Invalid keys and objects not loaded are passed
// over.
class NativeLoadResolutionVisitor final : public NativeDataVisitor {
 public:
  explicit NativeLoadResolutionVisitor(std::vector<Modifier_AI::ResourceRecord>* records) : mp_Records(records) {}

  void VisitObject(void* object, uint32_t classId) override {
    switch (classId) {
      case data::EnumRef::kClassId:
        Resolve(static_cast<data::EnumRef*>(object)->m_enumKey, classId, false);
        break;
      case ai::MaterialRef::kClassId: {
        auto* ref = static_cast<ai::MaterialRef*>(object);
        ref->mp_Material = Resolve(ref->m_key, classId, true);
        break;
      }
      case ai::TextureRef::kClassId:
        Resolve(static_cast<ai::TextureRef*>(object)->m_key, classId, false);
        break;
      default:
        break;
    }
  }
  void VisitValues(void*, uint32_t, uint32_t) override {}

 private:
  void* Resolve(big::Key key, uint32_t classId, bool addRef) {
    loa::Interface* loader = loa::g_pInterface;
    if (key == big::InvalidKey || loader == nullptr) return nullptr;
    void* found = loader->GetObject(key);
    if (found == nullptr) return nullptr;
    if (addRef) loader->AddRef(found);
    mp_Records->push_back({found, 32, classId});
    return found;
  }

  std::vector<Modifier_AI::ResourceRecord>* mp_Records;
};

}  // namespace

// --- Instance handle ---

NativeInstanceHandle* NativeInstanceHandle::Create(NativeScriptModel* model, NativeScriptInstance* instance) {
  auto* handle = new (std::nothrow) NativeInstanceHandle{model, instance, 1, 1};
  return handle;
}

void NativeInstanceHandle::ReleaseStrong() {
  if (--mi32_Strong != 0) return;
  if (mp_Instance != nullptr && mp_Model != nullptr) mp_Model->DestroyInstance(mp_Instance);
  mp_Instance = nullptr;
  ReleaseWeak();
}

void NativeInstanceHandle::ReleaseWeak() {
  if (--mi32_Weak == 0) delete this;
}

// --- Modifier ---

Modifier_AI::Modifier_AI() { mu32_Kind = kKind; }

Modifier_AI::~Modifier_AI() {
  ReleaseInstance();
  if (loa::Interface* loader = loa::g_pInterface)
    for (const ResourceRecord& r : m_Resources)
      if (r.mu32_ClassId == ai::MaterialRef::kClassId) loader->Release(r.mp_Object);
}

uint8_t Modifier_AI::GetEngineLoadFlag() { return g_NativeEngineLoadFlag; }

Modifier* Modifier_AI::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_AI;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

bool Modifier_AI::IsWorldFlagSet(uint32_t flag) const {
  const WorldManager* manager = WorldManager::Get();
  const World* world = manager != nullptr ? manager->GetCurrentWorld() : nullptr;
  return world != nullptr && (world->mu32_Flags & flag) != 0;
}

bool Modifier_AI::CreateInstance() {
  if (mp_Model == nullptr) return false;
  NativeScriptInstance* instance = mp_Model->CreateInstance();
  if (instance == nullptr) return false;
  NativeInstanceHandle* handle = NativeInstanceHandle::Create(mp_Model, instance);
  if (handle == nullptr) {
    mp_Model->DestroyInstance(instance);
    return false;
  }
  if (mp_Handle != nullptr) mp_Handle->ReleaseStrong();
  mp_Handle = handle;
  mi32_InstanceId = instance->GetId();
  instance->mp_Modifier = this;
  instance->mp_Owner = (mu32_Flags & kFlagNoOwner) != 0 ? nullptr : static_cast<Gao*>(mp_Owner);
  if (!m_Data.empty()) ReadInstanceData(false);
  return true;
}

bool Modifier_AI::LoadData(big::Key key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (key == big::InvalidKey || files == nullptr || !files->OpenFile(key, &stream, 0) || stream == nullptr)
    return false;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  bool read = header.Read(reader) != 0;
  if (read) {
    // The header has checked its payload size against the stream.
    std::vector<uint8_t> bytes(header.GetPayloadSize());
    read = bytes.empty() || stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    if (read) m_Data = std::move(bytes);
  }
  files->CloseFile(stream);
  return read;
}

void Modifier_AI::ReleaseInstance() {
  if (mp_Handle != nullptr) mp_Handle->ReleaseStrong();
  mp_Handle = nullptr;
  mi32_InstanceId = -1;
  mp_Model = nullptr;
}

bool Modifier_AI::ReadInstanceData(bool notify) {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr) return false;
  data::ChunkReader reader(m_Data.data(), m_Data.size(), false);
  const bool read = instance->ReadData(reader);
  if (read && notify) instance->OnLoaded();
  return read;
}

void Modifier_AI::Unregister(bool destroy) {
  // Loaded modifiers are the preloader's: the last reference releases them.
  if (loa::g_pInterface != nullptr && !loa::g_pInterface->Release(this)) return;
  ReleaseInstance();
  Modifier::Unregister(destroy);
}

void Modifier_AI::Reinit() {
  Modifier::Reinit();
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr) return;
  ReadInstanceData(true);
  if (!IsWorldFlagSet(kWorldNoNativeStart) && (mu32_Flags & kFlagNotDriven) == 0) instance->Start();
  mu32_Flags |= kFlagFirstFramePending;
}

void Modifier_AI::Apply() {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr || (mu32_Flags & kFlagNotDriven) != 0) return;
  if ((mu32_Flags & kFlagFirstFramePending) != 0) {
    instance->OnFirstFrame();
    mu32_Flags &= ~kFlagFirstFramePending;
  }
  if (!IsWorldFlagSet(kWorldNoNativeStep)) instance->Step(TIM_GetFrameStep());
}

void Modifier_AI::SetApplied(bool on, uint32_t) { RaiseCallbacks(on ? kEventApplied : kEventUnapplied, nullptr); }

void Modifier_AI::SetRendered(bool on) {
  Update(0x1);
  RaiseCallbacks(on ? kEventRendered : kEventUnrendered, nullptr);
}

void Modifier_AI::ReplaceObject(Gao* old, Gao* replacement) {
  if (NativeScriptInstance* instance = GetInstance())
    if (instance->mp_Owner == old) instance->mp_Owner = replacement;
  auto it = std::find_if(m_ObjectTable.begin(), m_ObjectTable.end(),
                         [old](const ObjectPair& pair) { return pair.mp_Old == old; });
  if (it != m_ObjectTable.end())
    it->mp_New = replacement;
  else
    m_ObjectTable.push_back({old, replacement});
}

void Modifier_AI::ResolveReferences() {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr) return;
  g_NativeEngineLoadFlag = 0;
  instance->OnLoaded();
  g_NativeEngineLoadFlag = 1;
  NativeLoadResolutionVisitor visitor(&m_Resources);
  instance->Visit(visitor, 0);
  if ((mu32_Flags & kFlagNotDriven) == 0) instance->OnResolved();
}

void Modifier_AI::Init() {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr || (mu32_Flags & kFlagNotDriven) != 0 || IsWorldFlagSet(kWorldNoNativeStart)) return;
  instance->OnWorldBroadcast();
}

}  // namespace script
