/*
 * Ties a world modifier to a native script instance that a model of the script libraries makes.
 * ReadFile keeps the class name and the raw data, ResolveReferences binds the name to a model and
 * creates the instance, Reinit reads the data again and starts it, and Apply steps it. The
 * instance hangs on a counted handle, so it lives on while another holder has a strong reference.
 * The NativeTrigger functions find a modifier by its class hash and call an operation of its
 * model, and visitors walk the instance's data to resolve, replace or detach references.
 */
#include "script/modifier_ai.h"

#include <algorithm>
#include <new>

#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/game/datamanager.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/text/hashname.h"
#include "kernel/time/timer.h"
#include "script/librarymanager.h"
#include "script/modifierload.h"
#include "script/reflectiontypes.h"
#include "script/varsdesc.h"
#include "script/worldlink.h"
#include "storage/reflx/chunkstream.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace script {

namespace {

// The world object a key names: loaded, and not a world.
Gao* NativeObjectOfKey(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  void* object = loader != nullptr ? loader->GetObject(key) : nullptr;
  if (object == nullptr) return nullptr;
  // The loader answers with an untyped pointer, so loaded worlds are ruled out by address before
  // the cast to Gao.
  if (const WorldManager* manager = WorldManager::Get())
    for (uint32_t i = 0; i < manager->GetLoadedWorldCount(); ++i)
      if (manager->GetLoadedWorld(i) == object) return nullptr;
  return static_cast<Gao*>(object);
}

bool IsNativeClassNameChar(char c) {
  // The colon admits qualified names such as a::b; ReadFile refuses a name with any other
  // character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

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
        // Only materials take a reference, and the destructor gives it back; the other two kinds
        // are looked up and recorded without one.
        ref->mp_Material = Resolve(ref->m_key, classId, true);
        break;
      }
      case ai::TextureRef::kClassId:
        Resolve(static_cast<ai::TextureRef*>(object)->m_key, classId, false);
        break;
      case ai::Trigger::kClassId: {
        // A callable's target: the native modifier of its class on the
        // object of its key, once that object is loaded.
        auto* trigger = static_cast<ai::Trigger*>(object);
        // A key of 0, an invalid key or an object that is not loaded leaves mp_Target as it was.
        if (trigger->m_obj != 0 && trigger->m_obj != big::InvalidKey)
          if (Gao* target = NativeObjectOfKey(trigger->m_obj))
            trigger->mp_Target = NativeTrigger_FindTarget(target, trigger->m_classId);
        break;
      }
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
    // The class id is kept with the object because the destructor picks out by it the records that
    // hold a reference.
    mp_Records->push_back({found, 32, classId});
    return found;
  }

  std::vector<Modifier_AI::ResourceRecord>* mp_Records;
};

// Re-points the callables and object references of the data at the
// objects that replaced theirs.
class NativeReferenceVisitor final : public NativeDataVisitor {
 public:
  explicit NativeReferenceVisitor(const std::vector<Modifier_AI::ObjectPair>* table) : mp_Table(table) {}

  void VisitObject(void* object, uint32_t classId) override {
    if (classId != ai::Trigger::kClassId) return;
    auto* trigger = static_cast<ai::Trigger*>(object);
    for (const Modifier_AI::ObjectPair& pair : *mp_Table) {
      if (pair.mp_Old == nullptr || pair.mp_Old->m_Key != trigger->m_obj) continue;
      // A null replacement turns the key into InvalidKey and the target into null, so a later
      // invoke finds no target.
      trigger->m_obj = pair.mp_New != nullptr ? pair.mp_New->m_Key : big::InvalidKey;
      trigger->mp_Target = NativeTrigger_FindTarget(pair.mp_New, trigger->m_classId);
      return;
    }
  }
  void VisitValues(void* values, uint32_t typeCode, uint32_t count) override {
    if (typeCode != NativeDataVisitor::kTypeObjectReference || values == nullptr) return;
    auto** objects = static_cast<Gao**>(values);
    for (uint32_t i = 0; i < count; ++i)
      for (const Modifier_AI::ObjectPair& pair : *mp_Table)
        if (objects[i] != nullptr && objects[i] == pair.mp_Old) {
          objects[i] = pair.mp_New;
          // One slot takes one replacement: with the pairs A to B and B to C, a slot holding A
          // becomes B and is not carried on to C.
          break;
        }
  }

 private:
  const std::vector<Modifier_AI::ObjectPair>* mp_Table;
};

// Takes away the trigger callbacks that the data's callables set up on
// their targets.
class NativePostLoadVisitor final : public NativeDataVisitor {
 public:
  void VisitObject(void* object, uint32_t classId) override {
    if (classId != ai::Trigger::kClassId) return;
    auto* trigger = static_cast<ai::Trigger*>(object);
    if (trigger->mp_Target != nullptr)
      Modifier_AI::RemoveTriggerCallbacks(static_cast<Modifier*>(trigger->mp_Target), trigger);
  }
  void VisitValues(void*, uint32_t, uint32_t) override {}
};

}  // namespace

// Goes through the object's modifiers of kind kKind by rank, from 0 until GetModifier answers
// null, and returns the first whose class name hash equals classId. The id is signed in the
// trigger and compared as unsigned, so -1 matches the hash 0xFFFFFFFF. A null object gives null.
Modifier_AI* NativeTrigger_FindTarget(Gao* object, int32_t classId) {
  if (object == nullptr) return nullptr;
  for (uint32_t rank = 0;; ++rank) {
    Modifier* modifier = object->GetModifier(Modifier_AI::kKind, rank);
    if (modifier == nullptr) return nullptr;
    auto* native = static_cast<Modifier_AI*>(modifier);
    if (native->GetNameHash() == static_cast<uint32_t>(classId)) return native;
  }
}

Modifier_AI* NativeTrigger_TargetOfKey(big::Key key, int32_t classId) {
  if (key == 0 || key == big::InvalidKey) return nullptr;
  return NativeTrigger_FindTarget(NativeObjectOfKey(key), classId);
}

bool NativeTrigger_Resolve(ai::Trigger& trigger, const Modifier* caller) {
  // Here only InvalidKey falls back to the caller's own object; a key of 0 still goes through the
  // loader lookup.
  Gao* object = trigger.m_obj != big::InvalidKey ? NativeObjectOfKey(trigger.m_obj)
                : caller != nullptr              ? caller->GetOwnerGao()
                                                 : nullptr;
  Modifier_AI* target = NativeTrigger_FindTarget(object, trigger.m_classId);
  NativeScriptModel* model = target != nullptr ? target->GetModel() : nullptr;
  const NativeOperation operation =
      model != nullptr ? model->FindOperation(static_cast<uint32_t>(trigger.m_operationId)) : nullptr;
  // Both fields are written on failure too, so a trigger that no longer resolves does not keep an
  // earlier target or handler.
  trigger.mp_Target = target;
  trigger.mp_NativeHandler = operation != nullptr ? reinterpret_cast<void*>(operation) : nullptr;
  return target != nullptr && operation != nullptr;
}

int32_t NativeTrigger_Invoke(const ai::Trigger& trigger) {
  const auto* arguments = static_cast<const uint8_t*>(trigger.m_fileBuffer.m_pData);
  // Without data the size passed on is 0, whatever the buffer's count says.
  return NativeTrigger_InvokeWith(trigger, arguments, arguments != nullptr ? trigger.m_fileBuffer.m_Count : 0);
}

// Answers -2 when the trigger names no operation or the model does not have it, and -1 when the
// target is missing, is of another kind or has no instance or model. Otherwise the result is the
// operation's own.
int32_t NativeTrigger_InvokeWith(const ai::Trigger& trigger, const uint8_t* arguments, uint32_t size) {
  if (trigger.m_operationId == 0) return -2;
  auto* target = static_cast<Modifier_AI*>(trigger.mp_Target);
  if (target == nullptr || target->mu32_Kind != Modifier_AI::kKind) return -1;
  NativeScriptInstance* instance = target->GetInstance();
  if (instance == nullptr || target->GetModel() == nullptr) return -1;
  // The operation is looked up by id on each call and mp_NativeHandler is not used, so a call
  // needs a target but no earlier NativeTrigger_Resolve.
  const NativeOperation operation = target->GetModel()->FindOperation(static_cast<uint32_t>(trigger.m_operationId));
  if (operation == nullptr) return -2;
  return operation(instance, arguments, arguments != nullptr ? size : 0);
}

// --- Instance handle ---

NativeInstanceHandle* NativeInstanceHandle::Create(NativeScriptModel* model, NativeScriptInstance* instance) {
  // The handle starts with one strong and one weak count; the weak one belongs to all strong
  // holders together. On a null return the instance still belongs to the caller.
  auto* handle = new (std::nothrow) NativeInstanceHandle{model, instance, 1, 1};
  return handle;
}

// The last strong release destroys the instance through its model, clears the pointer and then
// gives back the weak count the strong holders share. A remaining weak holder keeps the handle
// itself and sees a null mp_Instance.
void NativeInstanceHandle::ReleaseStrong() {
  if (mi32_Strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (mp_Instance != nullptr && mp_Model != nullptr) mp_Model->DestroyInstance(mp_Instance);
  mp_Instance = nullptr;
  // This may delete the handle, so no member may be touched after it.
  ReleaseWeak();
}

void NativeInstanceHandle::ReleaseWeak() {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last one.
  if (mi32_Weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The caller receives a strong reference of its own and has to return it with ReleaseStrong; until
// then the instance survives ReleaseInstance.
NativeInstanceHandle* Modifier_AI::AcquireInstanceHandle() {
  if (mp_Handle == nullptr || mp_Handle->mp_Instance == nullptr) return nullptr;
  mp_Handle->AddStrong();
  return mp_Handle;
}

// --- Modifier ---

Modifier_AI::Modifier_AI() { mu32_Kind = kKind; }

Modifier_AI::~Modifier_AI() {
  ReleaseInstance();
  // The references the materials got at resolution go back to their owner,
  // which frees a material list at its last.
  for (const ResourceRecord& r : m_Resources)
    if (r.mu32_ClassId == ai::MaterialRef::kClassId) ReleaseMaterialListReference(r.mp_Object);
}

uint8_t Modifier_AI::GetEngineLoadFlag() { return g_NativeEngineLoadFlag; }

// An existing modifier is reused and gets only a new owner; null means that the allocation failed.
Modifier* Modifier_AI::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_AI;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

// Without a manager or a current world the flag counts as not set, so starting and stepping are
// not held back.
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
    // No handle owns the new instance yet, so it has to be destroyed by hand.
    mp_Model->DestroyInstance(instance);
    return false;
  }
  // The earlier instance is let go only now; the failures above return with it still in place.
  if (mp_Handle != nullptr) mp_Handle->ReleaseStrong();
  mp_Handle = handle;
  mi32_InstanceId = instance->GetId();
  instance->mp_Modifier = this;
  instance->mp_Owner = (mu32_Flags & kFlagNoOwner) != 0 ? nullptr : static_cast<Gao*>(mp_Owner);
  // The data is read without the OnLoaded notification, which ResolveReferences sends later.
  if (!m_Data.empty()) ReadInstanceData(false);
  return true;
}

// Replaces m_Data with the payload of the file the key names. A file that cannot be opened, a bad
// header or a short read returns false and leaves the earlier data alone.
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
    // An empty payload counts as read and empties m_Data.
    read = bytes.empty() || stream->Read(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
    if (read) m_Data = std::move(bytes);
  }
  files->CloseFile(stream);
  return read;
}

// Gives up only this modifier's strong reference. The model is cleared as well, so a new Bind has
// to come before the next CreateInstance.
void Modifier_AI::ReleaseInstance() {
  if (mp_Handle != nullptr) mp_Handle->ReleaseStrong();
  mp_Handle = nullptr;
  mi32_InstanceId = -1;
  mp_Model = nullptr;
}

bool Modifier_AI::ReadInstanceData(bool notify) {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr) return false;
  // Model data goes in first, so that the stored data read after it can write over those values.
  if (expo::DataManager* models = expo::g_pDataManager.Get())
    if (expo::ModelObject* object = instance->AsModelObject()) models->ApplyModelData(object);
  data::ChunkReader reader(m_Data.data(), m_Data.size(), false);
  const bool read = instance->ReadData(reader);
  // OnLoaded is sent only after a complete read and only when the caller asks for it.
  if (read && notify) instance->OnLoaded();
  return read;
}

// When the loader's Release answers false, the call ends with the instance and the registration
// untouched. Without a loader the teardown runs at once.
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
  // Reading the data again brings back the references as they were stored, so the replacements
  // noted by ReplaceObject are applied after it; in the other order they would be lost.
  ReadInstanceData(true);
  if (!m_ObjectTable.empty()) {
    NativeReferenceVisitor visitor(&m_ObjectTable);
    instance->Visit(visitor, 0);
  }
  if (!IsWorldFlagSet(kWorldNoNativeStart) && (mu32_Flags & kFlagNotDriven) == 0) instance->Start();
  // Set even when Start was held back; the next Apply that drives the instance sends OnFirstFrame
  // and clears it.
  mu32_Flags |= kFlagFirstFramePending;
}

void Modifier_AI::Apply(float step) {
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr || (mu32_Flags & kFlagNotDriven) != 0) return;
  if ((mu32_Flags & kFlagFirstFramePending) != 0) {
    instance->OnFirstFrame();
    mu32_Flags &= ~kFlagFirstFramePending;
  }
  // The world flag holds back the step alone; a pending first frame notification has already been
  // sent above.
  if (!IsWorldFlagSet(kWorldNoNativeStep)) instance->Step(step);
}

void Modifier_AI::SetApplied(bool on, uint32_t) { RaiseCallbacks(on ? kEventApplied : kEventUnapplied, nullptr); }

void Modifier_AI::SetRendered(bool on) {
  Update(0x1);
  RaiseCallbacks(on ? kEventRendered : kEventUnrendered, nullptr);
}

// Only the instance's owner changes at once. References inside the data wait for Reinit, which
// applies the table.
void Modifier_AI::ReplaceObject(Gao* old, Gao* replacement) {
  if (NativeScriptInstance* instance = GetInstance())
    if (instance->mp_Owner == old) instance->mp_Owner = replacement;
  auto it = std::find_if(m_ObjectTable.begin(), m_ObjectTable.end(),
                         [old](const ObjectPair& pair) { return pair.mp_Old == old; });
  // Each old object has one pair: replacing A by B and later A by C leaves the single pair A to C.
  if (it != m_ObjectTable.end())
    it->mp_New = replacement;
  else
    m_ObjectTable.push_back({old, replacement});
}

void Modifier_AI::ResolveReferences() {
  // A modifier loaded with its class name binds to its model here when the
  // libraries are started.
  if (GetInstance() == nullptr && !m_ClassName.empty()) BindByName();
  NativeScriptInstance* instance = GetInstance();
  if (instance == nullptr) return;
  g_NativeEngineLoadFlag = 0;
  // The instance has been created and its data read by now, but its resources are resolved only by
  // the visit below.
  instance->OnLoaded();
  g_NativeEngineLoadFlag = 1;
  NativeLoadResolutionVisitor visitor(&m_Resources);
  // Each run appends to m_Resources, so every material reference taken here has a record to
  // release it by.
  instance->Visit(visitor, 0);
  if ((mu32_Flags & kFlagNotDriven) == 0) instance->OnResolved();
}

void Modifier_AI::Init() {
  NativeScriptInstance* instance = GetInstance();
  // The broadcast is held back by the same world flag as Start in Reinit.
  if (instance == nullptr || (mu32_Flags & kFlagNotDriven) != 0 || IsWorldFlagSet(kWorldNoNativeStart)) return;
  instance->OnWorldBroadcast();
}


// This hash is what NativeTrigger_FindTarget compares with a trigger's class id, so both must be
// formed from the same spelling of the name.
uint32_t Modifier_AI::GetNameHash() const { return HashName(m_ClassName.c_str(), 32); }

bool Modifier_AI::BindByName() {
  const ScriptLibraryManager* manager = ScriptLibraryManager::Current();
  NativeScriptModel* model = manager != nullptr && !m_ClassName.empty() ? manager->FindModel(m_ClassName.c_str()) : nullptr;
  if (model == nullptr) return false;
  // A live instance of the same model is kept with its state; anything else is rebuilt.
  if (model != mp_Model || GetInstance() == nullptr) {
    // ReleaseInstance clears mp_Model, so it has to come before Bind, and CreateInstance needs the
    // model that Bind sets.
    ReleaseInstance();
    Bind(model);
    return CreateInstance();
  }
  return true;
}

void Modifier_AI::OnObjectRecycled() {
  if (NativeScriptInstance* instance = GetInstance()) {
    // Callbacks on the targets hold the addresses of callables inside this instance's data, so
    // they must leave those lists while the data can still be walked.
    NativePostLoadVisitor visitor;
    instance->Visit(visitor, 0);
  }
  if (WorldLinkInterface* world = g_pWorldLink.Get()) world->RemoveGlobalCallbacksOf(this);
}

bool Modifier_AI::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return ScriptModifier_RequestLoad(key, slot, &Modifier_AI::ReadFile, owner, ownerKey);
}

bool ScriptModifier_RequestLoad(uint32_t key, Modifier** slot, loa::LoadCallback reader, void* owner,
                                uint32_t ownerKey) {
  loa::Interface* loader = loa::g_pInterface;
  // The slot is cleared first, so a refused request leaves null in it and not an old pointer.
  if (slot != nullptr) *slot = nullptr;
  if (loader == nullptr || key == big::InvalidKey) return false;
  loader->RequestLoad(key, reinterpret_cast<void**>(slot), reader, 0, reinterpret_cast<uintptr_t>(owner), true,
                      ownerKey);
  // True says that the request was handed to the loader, not that the modifier is loaded.
  return true;
}

// After the header come a 32-bit name length, the name and the instance data up to the end of the
// stream. Nothing is bound here; the name and the bytes are kept for ResolveReferences. Any
// refusal deletes the modifier and returns null.
void* Modifier_AI::ReadFile(const big::Key* key) {
  auto* modifier = new (std::nothrow) Modifier_AI;
  if (modifier == nullptr) return nullptr;
  modifier->mp_Owner = ScriptModifier_RequestOwner(key);
  StreamReader reader;
  big::FileHeader header;
  const char* refusal = nullptr;
  if (!modifier->BeginLoad(*key, reader, header)) {
    refusal = "bad modifier header";
  } else {
    ResourceStream* stream = reader.GetStream();
    uint32_t length = 0;
    // One zeroed byte more than the longest accepted name keeps the text terminated.
    char name[kMaxClassName + 1] = {};
    if (modifier->mu32_Kind != kKind) {
      refusal = "not a native script modifier";
    } else if (reader.Read32(&length, "class name length") != 4 || length > kMaxClassName ||
               length > stream->GetRemaining()) {
      refusal = "bad class name length";
    } else if (stream->Read(name, length) != length ||
               !std::all_of(name, name + length, IsNativeClassNameChar)) {
      refusal = "bad class name";
    } else {
      // Whatever follows the name is data: with 100 bytes left after the length field and a name
      // of 12, 88 bytes are kept.
      const uint32_t size = stream->GetRemaining();
      modifier->m_Data.resize(size);
      if (size != 0 && stream->Read(modifier->m_Data.data(), size) != size) refusal = "data ends early";
      modifier->m_ClassName.assign(name, length);
    }
    // Ends only a load that BeginLoad opened; the failed header check above does not come here.
    EndLoad(reader);
  }
  if (refusal != nullptr) {
    APP_Log("Native script modifier %08X refused: %s", *key, refusal);
    delete modifier;
    return nullptr;
  }
  return modifier;
}

void Modifier_AI::TriggerCallback(ModifierCallback* node, void*) {
  // The trigger is reached by the address that AddTriggerCallback stored, and the result of the
  // call is dropped.
  if (node != nullptr) NativeTrigger_Invoke(*reinterpret_cast<const ai::Trigger*>(node->m_Data[3]));
}

// The node keeps the trigger's address, not a copy, so the trigger must stay in place until
// RemoveTriggerCallbacks has taken the node away.
ModifierCallback* Modifier_AI::AddTriggerCallback(uint32_t key, ai::Trigger* trigger) {
  if (trigger == nullptr) return nullptr;
  return AddCallback(&Modifier_AI::TriggerCallback, key, reinterpret_cast<uintptr_t>(this), 0,
                     static_cast<uintptr_t>(ai::Trigger::kClassId), reinterpret_cast<uintptr_t>(trigger));
}

void Modifier_AI::RemoveTriggerCallbacks(Modifier* list, const ai::Trigger* trigger) {
  if (list == nullptr) return;
  reflx::ClassRegistratorInterface* registry = reflx::g_pClassRegistrator.Get();
  ModifierCallback* node = list->mp_Callbacks;
  while (node != nullptr) {
    // The next node is fetched first because RemoveCallback takes the current one out of the list.
    ModifierCallback* next = node->mp_Next;
    const auto classId = static_cast<uint32_t>(node->m_Data[2]);
    // Classes derived from the trigger class count as well, but without a registry only the exact
    // class id is accepted.
    const bool accepted = classId == ai::Trigger::kClassId || (registry != nullptr && registry->IsA(classId, ai::Trigger::kClassId));
    if (node->mp_Function == &Modifier_AI::TriggerCallback && accepted &&
        node->m_Data[3] == reinterpret_cast<uintptr_t>(trigger))
      list->RemoveCallback(node);
    node = next;
  }
}

}  // namespace script
