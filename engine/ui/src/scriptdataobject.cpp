/*
 * Runs a script model on data loaded from a resource. An object reads a model name and a block of
 * bytes, finds the registered class for that name, creates an instance and lets it visit the data.
 * The instance lives in a holder with a strong count, so a run or translation in progress keeps it
 * alive when the object lets go. Callbacks reach the instance through trampolines whose data words
 * name the target, class and object; ScriptDataVisitor uses these words to unlink or repoint them.
 * Teardown goes from reflected fields to callbacks to the instance, and the data is freed last.
 */
#include "ui/scriptdataobject.h"

#include <cstring>
#include <new>
#include <vector>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/color/colorcurve.h"
#include "kernel/com/registry.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/materials.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "ui/scriptmodels.h"
#include "ui/valuetypes.h"
#include "world/globalcallback.h"
#include "world/text.h"
#include "world/worldcallbacks.h"

namespace ui {

namespace {

// Carries the callback's argument as a single value of fixed size and type.
ScriptDataCallbackRecord MakeCallbackRecord(void* argument) {
  return {argument, ScriptDataCallbackRecord::kValueSize, ScriptDataCallbackRecord::kValueType, 0};
}

// Data words of a trampoline node or record: the target instance, the
// model class that registered it, the object whose data it is called with.
enum : uint32_t { kTrampolineTarget = 0, kTrampolineClass = 1, kTrampolineObject = 2 };

// Common end of both trampolines. The words come from AddInstanceCallback or
// AddGlobalInstanceCallback; the class word is not needed for the call and serves only the
// matching in Concerns.
void RaiseInstanceCallback(const uintptr_t* words, void* argument) {
  auto* target = reinterpret_cast<ScriptDataInstance*>(words[kTrampolineTarget]);
  auto* object = reinterpret_cast<ScriptDataObject*>(words[kTrampolineObject]);
  // An unlinked node waiting for its list's next walk targets nothing; a
  // node of an instance the object no longer runs is stale.
  if (target == nullptr || object == nullptr || object->GetInstance() != target) return;
  target->OnCallback(object->GetData(), object->GetDataSize(), MakeCallbackRecord(argument));
}

// Besides forwarding, the addresses of these two functions mark a callback as one of ours, because
// Concerns compares them.
void ModifierTrampoline(ModifierCallback* node, void* argument) { RaiseInstanceCallback(node->m_Data, argument); }
void GlobalTrampoline(GlobalCallback* record, void* argument) { RaiseInstanceCallback(record->m_Data, argument); }

}  // namespace

// --- Holder and visitor ---------------------------------------------------------

ScriptInstanceHolder* ScriptInstanceHolder::Make(ScriptDataInstance* instance) {
  void* memory = mem::GetAllocator()->Alloc(sizeof(ScriptInstanceHolder));
  if (memory == nullptr) return nullptr;
  auto* holder = static_cast<ScriptInstanceHolder*>(memory);
  holder->mp_Instance = instance;
  // The block is raw memory, so the atomics are constructed in place. Both counts start at 1: the
  // strong one belongs to the creator, the weak one to the strong references together, and it
  // keeps the holder's memory until the instance has been deleted.
  new (&holder->mi32_Strong) std::atomic<int32_t>(1);
  new (&holder->mi32_Weak) std::atomic<int32_t>(1);
  return holder;
}

void ScriptInstanceHolder::DropStrong() {
  // fetch_sub returns the count before the drop: with two references the first drop sees 2 and
  // leaves, the second sees 1 and deletes the instance. The acquire and release order makes the
  // other owners' earlier writes visible to the one that deletes.
  if (mi32_Strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  com::DeleteComponent(mp_Instance);
  mp_Instance = nullptr;
  // Dropped after the instance is deleted, since mp_Instance is still written above. Whoever takes
  // the weak count to zero frees the memory.
  if (mi32_Weak.fetch_sub(1, std::memory_order_acq_rel) == 1) mem::GetAllocator()->Free(this);
}

// A node matches only if function, class and target all agree. The test of mp_Old stops a visitor
// without an old instance from matching nodes whose target was already zeroed.
bool ScriptDataVisitor::Concerns(const ModifierCallback* node) const {
  return node->mp_Function == &ModifierTrampoline && node->m_Data[kTrampolineClass] == reinterpret_cast<uintptr_t>(mp_Class) &&
         node->m_Data[kTrampolineTarget] == reinterpret_cast<uintptr_t>(mp_Old) && mp_Old != nullptr;
}

bool ScriptDataVisitor::Concerns(const GlobalCallback* record) const {
  return record->mp_Function == &GlobalTrampoline &&
         record->m_Data[kTrampolineClass] == reinterpret_cast<uintptr_t>(mp_Class) &&
         record->m_Data[kTrampolineTarget] == reinterpret_cast<uintptr_t>(mp_Old) && mp_Old != nullptr;
}

// Returns what this list contributed, while mu32_Treated adds up over several calls. Other modes
// than unlink and repoint leave the list alone.
uint32_t ScriptDataVisitor::VisitCallbacks(Modifier* holder) {
  if (holder == nullptr || (m_Mode != Mode::kUnlink && m_Mode != Mode::kRepoint)) return 0;
  uint32_t treated = 0;
  for (ModifierCallback* node = holder->mp_Callbacks; node != nullptr; node = node->mp_Next) {
    // Nodes already marked for removal are not treated or counted twice.
    if ((node->mu8_State & ModifierCallback::kRemovalPending) || !Concerns(node)) continue;
    if (m_Mode == Mode::kRepoint) {
      node->m_Data[kTrampolineTarget] = reinterpret_cast<uintptr_t>(mp_New);
    } else {
      // The list may be raising right now: the node is freed by its next
      // walk, and targets nothing until then.
      node->m_Data[kTrampolineTarget] = 0;
      Modifier::MarkCallbackForRemoval(node);
    }
    ++treated;
  }
  mu32_Treated += treated;
  return treated;
}

// --- Object -----------------------------------------------------------------------

ScriptDataObject::~ScriptDataObject() {
  if (mp_Holder != nullptr || mp_ModelClass != nullptr || !m_GlobalCallbacks.empty()) ReleaseInstance();
  FreeData();
}

Modifier* ScriptDataObject::Create(void* owner, Modifier* existing) {
  // An object passed in is reused; otherwise a new one is made, which may fail and give null.
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) ScriptDataObject;
  if (made != nullptr) made->mp_Owner = owner;
  return made;
}

Modifier* ScriptDataObject::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = dynamic_cast<ScriptDataObject*>(Create(newOwner, existing));
  // An existing modifier of another type fails the cast and gives null. Copying onto itself must
  // stop here, because Clear would wipe the source.
  if (copy == nullptr || copy == this) return copy;
  copy->Clear();
  CopyBaseTo(newOwner, copy);
  copy->m_ModelName = m_ModelName;
  copy->mu32_Type = mu32_Type;
  // The copy gets its own buffer. If that fails the copy goes on with no data, and its model may
  // then refuse it in CreateInstance.
  if (!copy->SetData(mu32_DataChunk, mp_Data, mu32_DataSize)) APP_Log("Script data copy of %s lost its data", m_ModelName.c_str());
  copy->SetModel();
  // Must come after SetData and SetModel, because creating the instance uses the class and reads
  // the data at once.
  copy->CreateInstance();
  // Done last, so that flags taken over from the base copy are cleared as well.
  copy->mu32_Flags &= ~kNotCopiedFlags;
  return copy;
}

// The instance resolves its references before the base class does.
void ScriptDataObject::ResolveReferences() {
  if (ScriptDataInstance* instance = GetInstance()) {
    ScriptDataVisitor visitor(ScriptDataVisitor::Mode::kResolve, mp_ModelClass, instance, instance);
    instance->Visit(visitor);
  }
  Modifier::ResolveReferences();
}

// Resets pointer, size and chunk together, so a repeated call frees nothing twice.
void ScriptDataObject::FreeData() {
  if (mp_Data) mem::GetAllocator()->Free(mp_Data);
  mp_Data = nullptr;
  mu32_DataSize = 0;
  mu32_DataChunk = 0;
}

void ScriptDataObject::Clear() {
  // The instance goes before the data it was given to read.
  ReleaseInstance();
  FreeData();
  m_ModelName.clear();
  mp_ModelClass = nullptr;
  mu32_Type = 0;
}

// Reads a chunk id, a size and that many bytes. Size 0 is valid and leaves the object with no
// data. After a failure no buffer is kept.
bool ScriptDataObject::ReadData(StreamReader& reader) {
  FreeData();
  uint32_t chunk = 0, size = 0;
  if (reader.Read32(&chunk, "chunk id") != 4 || reader.Read32(&size, "chunk size") != 4) return false;
  if (size & 0x80000000u) return false;
  // Checked before allocating, so a damaged size cannot ask for more memory than the stream has
  // bytes left.
  if (size > reader.GetStream()->GetRemaining()) return false;
  mu32_DataChunk = chunk;
  if (size == 0) return true;
  auto* data = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
  if (!data) return false;
  if (reader.GetStream()->Read(data, size, "data") != size) {
    mem::GetAllocator()->Free(data);
    return false;
  }
  mp_Data = data;
  mu32_DataSize = size;
  return true;
}

bool ScriptDataObject::SetData(uint32_t chunk, const uint8_t* data, uint32_t size) {
  // The old buffer goes first, so the source must not be this object's own data.
  FreeData();
  mu32_DataChunk = chunk;
  // An empty block is a success; a null pointer with a nonzero size is a failure.
  if (size == 0 || data == nullptr) return size == 0;
  auto* copy = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
  if (copy == nullptr) return false;
  std::memcpy(copy, data, size);
  mp_Data = copy;
  mu32_DataSize = size;
  return true;
}

bool ScriptDataObject::ReadBody(StreamReader& reader, const big::FileHeader& header) {
  if (reader.Read32(&mu32_Type, "type") != 4) return false;
  // Type 0 ends the body here: no name and no data follow.
  if (mu32_Type == 0) return true;
  uint32_t length = 0;
  // The length comes from the file, so it is held against the remaining bytes before a string of
  // that size is made.
  if (reader.Read32(&length, "temp") != 4 || length > reader.GetStream()->GetRemaining()) return false;
  std::string name(length, '\0');
  if (length && reader.GetStream()->Read(name.data(), length, "temp") != length) return false;
  // The name ends at its terminator and at the buffer's capacity.
  name.resize(std::min<size_t>(name.find('\0') == std::string::npos ? name.size() : name.find('\0'),
                               kMaxModelName - 1));
  m_ModelName = name;
  // Other types carry their data right after the name. The referenced type takes it from a
  // separate file named in the header's table.
  if (mu32_Type != kTypeReferenced) return ReadData(reader);
  big::Interface* files = big::g_pInterface;
  if (!files) return true;
  // References that cannot be opened or are empty are passed over, and the first one with content
  // decides the result, even if it turns out to be invalid. If none has content the body still
  // counts as read, only without data.
  for (uint32_t i = 0; i < header.GetRefTableCount(); ++i) {
    ResourceStream* stream = nullptr;
    if (!files->OpenFile(header.GetRefs()[i].m_Key, &stream, 0) || !stream) continue;
    if (stream->GetSize() == 0) {
      files->CloseFile(stream);
      continue;
    }
    // The referenced file is read with the same byte swapping as the body.
    StreamReader data(stream, reader.IsSwapping());
    big::FileHeader dataHeader(true);
    const bool ok = dataHeader.Read(data) != 0 && dataHeader.Check(kReflxTypeIndex) == big::FileHeader::kValid &&
                    ReadData(data);
    files->CloseFile(stream);
    return ok;
  }
  return true;
}

bool ScriptDataObject::Load(big::Key key) {
  Clear();
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return false;
  StreamReader reader(stream, false);
  big::FileHeader header;
  // The three parts lie one after another in the stream and each continues where the last stopped,
  // so the order is fixed; the first failure skips the rest.
  const bool ok = header.Read(reader) != 0 && ReadCommonHeader(reader, header.GetVersion()) && ReadBody(reader, header);
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Script data %08X is damaged", key);
    Clear();
    return false;
  }
  // Only the class is looked up here. The instance is left to the caller, as CreateFromResource
  // does.
  SetModel();
  return true;
}

ScriptDataObject* ScriptDataObject::CreateFromResource(void* owner, big::Key key) {
  auto* object = new (std::nothrow) ScriptDataObject;
  if (object == nullptr) return nullptr;
  object->mp_Owner = owner;
  if (!object->Load(key)) {
    // The destructor releases whatever a failed load left behind.
    delete object;
    return nullptr;
  }
  object->CreateInstance();
  return object;
}

// Renaming replaces the instance at once and has the new model read the data already held. A null
// name counts as empty.
void ScriptDataObject::SetModelName(const char* name) {
  m_ModelName = name ? name : "";
  SetModel();
  CreateInstance();
}

// Only classes registered as script models are made from a name that data
// gives: any other component could carry side effects of its own.
void ScriptDataObject::SetModel() { mp_ModelClass = ScriptModels_Find(m_ModelName.c_str()); }

bool ScriptDataObject::CreateInstance() {
  // Saved because ReleaseInstance clears mp_ModelClass; it is put back two lines further on.
  com::ClassDescriptor* model = mp_ModelClass;
  if (mp_Holder != nullptr) ReleaseInstance();
  mp_ModelClass = model;
  if (model == nullptr || model->m_Factory == nullptr) return false;
  com::Component* made = model->m_Factory(nullptr);
  // The factory returns a general component, so one that is no script instance is deleted and the
  // call fails.
  auto* instance = dynamic_cast<ScriptDataInstance*>(made);
  if (instance == nullptr) {
    com::DeleteComponent(made);
    return false;
  }
  mp_Holder = ScriptInstanceHolder::Make(instance);
  if (mp_Holder == nullptr) {
    com::DeleteComponent(instance);
    return false;
  }
  // The index is 0 while an instance is held and -1 after DropInstance. It is set before
  // VisitData, which works on the instance now in place.
  mi32_InstanceIndex = 0;
  if (VisitData()) return true;
  APP_Log("Script data of %s refused by its model", m_ModelName.c_str());
  ReleaseInstance();
  // A model that refuses the data loses its instance but stays the object's class, so CallModel
  // can still find its registration.
  mp_ModelClass = model;
  return false;
}

bool ScriptDataObject::VisitData() {
  ScriptDataInstance* instance = GetInstance();
  if (instance == nullptr) return false;
  // Fields from an earlier visit give back their references first; the visitor is then handed the
  // emptied list as mp_Fields.
  ReleaseReflectedFields();
  ScriptDataVisitor visitor(ScriptDataVisitor::Mode::kReadData, mp_ModelClass, instance, instance);
  visitor.mp_Data = mp_Data;
  visitor.mu32_DataSize = mu32_DataSize;
  visitor.mp_Fields = &m_ReflectedFields;
  return instance->Visit(visitor);
}

namespace {

// One reference of a reflected field given back through its owner (the
// field's class tells what the item is). Without the owning service the
// reference stays where it is.
void ReleaseReflectedItem(const ReflectedField& field, void* item) {
  if (item == nullptr) return;
  // The code tells the kind of field. For object arrays the class id then decides which release
  // fits the item; an unknown code or class releases nothing.
  switch (field.mu32_Code) {
    case ReflectedField::kCodeObjectArray:
      switch (field.mu32_ClassId) {
        case ReflectedField::kEnumRefClass:
          data::Enum::Release(static_cast<data::Enum*>(item));
          break;
        case ReflectedField::kMaterialRefClass:
          if (materials::ServicesInterface* services = materials::g_pServices.Get()) services->ReleaseMaterialList(static_cast<renderer::MaterialListHandle*>(item));
          break;
        case ReflectedField::kTextureRefClass:
          if (renderer::TexturesInterface* services = renderer::g_pTextures.Get()) {
            auto* texture = static_cast<Texture*>(item);
            // ReleaseTexture takes the address of a pointer, so it is given a local copy and the
            // field's item is not altered.
            services->ReleaseTexture(&texture);
          }
          break;
        default:
          break;
      }
      break;
    case ReflectedField::kCodeColorCurve: {
      auto* curve = static_cast<ColorCurve*>(item);
      ColorCurve::Release(&curve);
      break;
    }
    case ReflectedField::kCodeKeyedResource:
      KeyedResource_Release(static_cast<KeyedTextResource*>(item));
      break;
    default:
      break;
  }
}

}  // namespace

void ScriptDataObject::ReleaseReflectedFields() {
  for (ReflectedField& field : m_ReflectedFields)
    for (void* item : field.m_Items) ReleaseReflectedItem(field, item);
  // Emptying the list makes a second call harmless, as no item can be given back twice.
  m_ReflectedFields.clear();
}

// The instance's own visit comes first, then this object's callback list, and the visitor's total
// covers both.
uint32_t ScriptDataObject::VisitCallbacks(ScriptDataVisitor& visitor) {
  if (ScriptDataInstance* instance = GetInstance()) instance->Visit(visitor);
  visitor.VisitCallbacks(this);
  // Global records are handled here only when repointing. For unlinking, ApplyCallbacks has the
  // world remove the lot.
  if (visitor.GetMode() == ScriptDataVisitor::Mode::kRepoint) {
    WorldCallbacks* world = WorldCallbacks::Get();
    // A remembered record may have been removed by the world, so HasGlobalCallback must be asked
    // before its fields are read; the order of the conditions matters.
    for (GlobalCallback* record : m_GlobalCallbacks)
      if (world != nullptr && world->HasGlobalCallback(record) && record->mp_Owner == this && visitor.Concerns(record)) {
        record->m_Data[kTrampolineTarget] = reinterpret_cast<uintptr_t>(visitor.GetNewInstance());
        visitor.CountTreated();
      }
  }
  return visitor.GetTreated();
}

// With repoint set, moves callbacks from the previous instance to the current one, and does
// nothing if either is missing or both are the same. Otherwise it unlinks everything aimed at the
// current instance. The unlink count leaves out the global records.
uint32_t ScriptDataObject::ApplyCallbacks(bool repoint, ScriptDataInstance* previous) {
  ScriptDataInstance* current = GetInstance();
  if (repoint) {
    if (current == nullptr || previous == nullptr || previous == current) return 0;
    ScriptDataVisitor visitor(ScriptDataVisitor::Mode::kRepoint, mp_ModelClass, previous, current);
    return VisitCallbacks(visitor);
  }
  uint32_t treated = 0;
  if (current != nullptr) {
    ScriptDataVisitor visitor(ScriptDataVisitor::Mode::kUnlink, mp_ModelClass, current, nullptr);
    treated = VisitCallbacks(visitor);
  }
  // Runs even without an instance, so records left in the world for this object go in any case.
  if (WorldCallbacks* world = WorldCallbacks::Get()) world->RemoveGlobalCallbacksOf(this);
  m_GlobalCallbacks.clear();
  return treated;
}

void ScriptDataObject::ReleaseInstance() {
  ReleaseReflectedFields();
  // Must run while the instance and its class are still set, since callbacks are matched against
  // both.
  ApplyCallbacks(false, nullptr);
  DropInstance();
  mp_ModelClass = nullptr;
}

void ScriptDataObject::DropInstance() {
  // Gives up this object's reference only. If CallModel or Translate holds another, the instance
  // is deleted when that one is dropped.
  if (mp_Holder != nullptr) mp_Holder->DropStrong();
  mp_Holder = nullptr;
  mi32_InstanceIndex = -1;
}

const char16_t* ScriptDataObject::Translate(const char16_t* key, uint32_t count, const char16_t* const* arguments) {
  ScriptInstanceHolder* holder = mp_Holder;
  if (holder == nullptr || holder->mp_Instance == nullptr) return nullptr;
  // Keeps the instance, and with it the translator, from being deleted while the translation runs.
  holder->AddStrong();
  ScriptTranslator* translator = holder->mp_Instance->GetTranslator();
  const char16_t* text = translator != nullptr ? translator->Translate(key, count, arguments) : nullptr;
  holder->DropStrong();
  return text;
}

// Returns false only if the class has no registration. A model without an instance still runs and
// receives null.
bool ScriptDataObject::CallModel(uint8_t flag) {
  ScriptModelRegistration* model = ScriptModels_FindRecord(mp_ModelClass);
  if (model == nullptr) return false;
  // The run may release the instance; it stays alive until the run ends.
  ScriptInstanceHolder* holder = mp_Holder;
  // The local copy of the holder matters: the run may clear mp_Holder, and the reference taken
  // here must be dropped on the same holder.
  if (holder != nullptr) holder->AddStrong();
  model->Run(mi32_InstanceIndex, holder != nullptr ? holder->mp_Instance : nullptr, mp_Data, mu32_DataSize, flag);
  if (holder != nullptr) holder->DropStrong();
  return true;
}

ModifierCallback* ScriptDataObject::AddInstanceCallback(uint32_t key) {
  ScriptDataInstance* instance = GetInstance();
  if (instance == nullptr) return nullptr;
  // The words must follow the trampoline order: target, class, object.
  return AddCallback(&ModifierTrampoline, key, reinterpret_cast<uintptr_t>(instance),
                     reinterpret_cast<uintptr_t>(mp_ModelClass), reinterpret_cast<uintptr_t>(this));
}

GlobalCallback* ScriptDataObject::AddGlobalInstanceCallback(uint32_t bucket, uint32_t kind) {
  ScriptDataInstance* instance = GetInstance();
  WorldCallbacks* world = WorldCallbacks::Get();
  if (instance == nullptr || world == nullptr) return nullptr;
  // Same order as for modifier callbacks; the fourth word is not used by the trampoline.
  const uintptr_t data[4] = {reinterpret_cast<uintptr_t>(instance), reinterpret_cast<uintptr_t>(mp_ModelClass),
                             reinterpret_cast<uintptr_t>(this), 0};
  // Records the world has removed since (one-shot kinds) are forgotten.
  std::erase_if(m_GlobalCallbacks, [world](GlobalCallback* r) { return !world->HasGlobalCallback(r); });
  GlobalCallback* record = world->AddGlobalCallback(this, bucket, &GlobalTrampoline, kind, data, 0);
  // Remembered so that a later repoint can reach the record, which is not in this object's own
  // callback list.
  if (record != nullptr) m_GlobalCallbacks.push_back(record);
  return record;
}

}  // namespace ui
