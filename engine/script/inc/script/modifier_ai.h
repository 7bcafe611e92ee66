#pragma once
// The native script modifier (kind 69): runs one instance of a model class
// of a native script library on a world object, the universe, the
// localiser or the text lines. It keeps the instance's data as a reflection
// chunk stream, lets the instance read it, resolves the resource references
// inside it and forwards the modifier events (activation, frame step,
// applied and rendered switches, object replacement, reference resolution,
// the world broadcast) to the instance.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "world/modifier.h"

namespace data {
class ChunkReader;
}  // namespace data

namespace ai {
struct Trigger;
}  // namespace ai

namespace expo {
class ModelObject;
}  // namespace expo

struct ModifierCallback;

namespace script {

class Modifier_AI;
struct CallReferenceHandle;
struct SharedObjectHandle;

// What the modifier's data walks hand to a visitor: members that are
// objects of a reflected class, and members of a type code (count elements
// at the address). Object references (type code 40) are handed as arrays
// of Gao pointers.
class NativeDataVisitor {
 public:
  static constexpr uint32_t kTypeObjectReference = 40;
  virtual ~NativeDataVisitor() = default;
  virtual void VisitObject(void* object, uint32_t classId) = 0;
  virtual void VisitValues(void* values, uint32_t typeCode, uint32_t count) = 0;
};

// A native script instance, made by its model class inside a library. The
// notifications do nothing unless the instance has a use for them.
class NativeScriptInstance {
 public:
  virtual ~NativeScriptInstance() = default;
  virtual void OnResolved() {}        // after its references are resolved
  virtual void Start() {}             // when the modifier is activated
  virtual void OnWorldBroadcast() {}  // the world's broadcast
  virtual void OnFirstFrame() {}      // before the first frame step after a start
  virtual void Step(float /*frameValue*/) {}
  virtual int32_t GetId() const = 0;
  // Reads the instance's data; false when the data is refused.
  virtual bool ReadData(data::ChunkReader& /*reader*/) { return true; }
  // Walks the instance's reflected data.
  virtual void Visit(NativeDataVisitor& /*visitor*/, uint32_t /*flag*/) {}
  virtual void OnLoaded() {}  // after the data was read
  // The instance's model-data side, when its class has model data: the
  // data manager applies that data before the instance reads its own.
  virtual expo::ModelObject* AsModelObject() { return nullptr; }

  Gao* mp_Owner = nullptr;  // null for an instance without an owner object
  Modifier_AI* mp_Modifier = nullptr;
};

// A compiled operation of a model class: runs on an instance with the
// argument bytes of the callable that names it and answers its result.
using NativeOperation = int32_t (*)(NativeScriptInstance* instance, const uint8_t* arguments, uint32_t size);

// A model class of a native script library.
class NativeScriptModel {
 public:
  virtual ~NativeScriptModel() = default;
  virtual NativeScriptInstance* CreateInstance() = 0;
  virtual void DestroyInstance(NativeScriptInstance* instance) = 0;
  // The compiled operation of an operation id, or null.
  virtual NativeOperation FindOperation(uint32_t /*operationId*/) { return nullptr; }
};

// Shared ownership of an instance: the last strong reference releases the
// instance through its model, the last weak one frees the handle. Native
// code may take references from any thread.
struct NativeInstanceHandle {
  NativeScriptModel* mp_Model;
  NativeScriptInstance* mp_Instance;
  std::atomic<int32_t> mi32_Strong;
  std::atomic<int32_t> mi32_Weak;

  static NativeInstanceHandle* Create(NativeScriptModel* model, NativeScriptInstance* instance);
  void AddStrong() { mi32_Strong.fetch_add(1, std::memory_order_relaxed); }
  void ReleaseStrong();
  void ReleaseWeak();
};

// What the script facade's opaque words stand for here: a call reference is
// a callable (ai::Trigger), an instance's shared object its instance
// handle. These are the only places that turn one into the other.
inline ai::Trigger* CallReferenceOf(CallReferenceHandle* reference) {
  return reinterpret_cast<ai::Trigger*>(reference);
}
inline CallReferenceHandle* CallReferenceHandleOf(ai::Trigger* trigger) {
  return reinterpret_cast<CallReferenceHandle*>(trigger);
}
inline NativeInstanceHandle* InstanceHandleOf(SharedObjectHandle* shared) {
  return reinterpret_cast<NativeInstanceHandle*>(shared);
}
inline SharedObjectHandle* SharedObjectHandleOf(NativeInstanceHandle* handle) {
  return reinterpret_cast<SharedObjectHandle*>(handle);
}

class Modifier_AI final : public Modifier {
 public:
  static constexpr uint32_t kKind = 69;
  // Flags of the modifier's flags word.
  static constexpr uint32_t kFlagNoOwner = 0x40;
  static constexpr uint32_t kFlagFirstFramePending = 0x10000000;
  static constexpr uint32_t kFlagNotDriven = 0x20000000;
  // World flags it reads.
  static constexpr uint32_t kWorldNoNativeStart = 0x10000;
  static constexpr uint32_t kWorldNoNativeStep = 0x2000;
  // Callback keys of the switches.
  static constexpr uint32_t kEventApplied = 0x14FFFF;
  static constexpr uint32_t kEventUnapplied = 0x15FFFF;
  static constexpr uint32_t kEventRendered = 0x16FFFF;
  static constexpr uint32_t kEventUnrendered = 0x17FFFF;

  // An object replaced by another, kept for the reference walk.
  struct ObjectPair {
    Gao* mp_Old;
    Gao* mp_New;
  };
  // A resource found by the load-resolution walk.
  struct ResourceRecord {
    void* mp_Object;
    uint32_t mu32_Word;  // 32
    uint32_t mu32_ClassId;
  };

  Modifier_AI();
  ~Modifier_AI() override;

  // Binds the modifier to a model class of its library (null unbinds).
  void Bind(NativeScriptModel* model) { mp_Model = model; }
  // The model class the modifier runs ("<library>::<model>"), stored with
  // its data; its 32-bit name hash is what callables name it by.
  const std::string& GetClassName() const { return m_ClassName; }
  void SetClassName(const char* name) { m_ClassName = name != nullptr ? name : ""; }
  uint32_t GetNameHash() const;
  // Binds to the model of its class name in the started libraries of the
  // current library manager and makes the instance; false when there is no
  // such model or it makes no instance.
  bool BindByName();
  NativeScriptModel* GetModel() const { return mp_Model; }
  // Makes a new instance of the bound model (releasing the old one); reads
  // the kept data into it without the after-load notification. False
  // without a model or when the model makes no instance.
  bool CreateInstance();
  // The data the instance reads, as loaded.
  void SetData(const uint8_t* bytes, size_t size) { m_Data.assign(bytes, bytes + size); }
  // Reads the payload of a resource as the kept data; false when the
  // resource cannot be opened or its header is short.
  bool LoadData(big::Key key);
  // Gives the instance back to its model and unbinds the modifier (before
  // its library is stopped); the kept data stays.
  void ReleaseInstance();
  // Lets the instance read the kept data; with notify, the after-load
  // notification follows. False without an instance or when refused.
  bool ReadInstanceData(bool notify);

  NativeScriptInstance* GetInstance() const { return mp_Handle ? mp_Handle->mp_Instance : nullptr; }
  // The instance's handle with one more strong reference for the caller,
  // who gives it back with ReleaseStrong; null without an instance.
  NativeInstanceHandle* AcquireInstanceHandle();
  int32_t GetInstanceId() const { return mi32_InstanceId; }
  const std::vector<ObjectPair>& GetObjectTable() const { return m_ObjectTable; }
  const std::vector<ResourceRecord>& GetResources() const { return m_Resources; }
  // The script facade's switch that the after-load notification runs
  // without (1 outside it).
  static uint8_t GetEngineLoadFlag();

  // Modifier operations.
  // On the preloader's last reference: the instance goes, then the base
  // unregistration (and deletion when asked).
  void Unregister(bool destroy) override;
  // After a world reset: the trigger callbacks its data set up and the
  // world callbacks it added go.
  void OnObjectRecycled() override;
  // Asks the preloader for the modifier of a key with the kind's reader.
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The kind's reader: the headers, the class name (u32 length, at most
  // kMaxClassName characters of [A-Za-z0-9_:]), then the instance's data
  // (the rest of the payload). Null when the file is refused.
  static void* ReadFile(const big::Key* key);
  static constexpr uint32_t kMaxClassName = 127;

  // Callables of the data: a node on this modifier's list that invokes the
  // trigger when its key is raised, and the removal of such nodes of one
  // trigger from a modifier's list.
  static void TriggerCallback(ModifierCallback* node, void* argument);
  ModifierCallback* AddTriggerCallback(uint32_t key, ai::Trigger* trigger);
  static void RemoveTriggerCallbacks(Modifier* list, const ai::Trigger* trigger);
  void Reinit() override;                       // activation: start the instance
  void Apply(float step) override;                        // frame step
  void SetApplied(bool on, uint32_t flag) override;
  void SetRendered(bool on) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  void ResolveReferences() override;
  void Init() override;  // the world's broadcast
  Modifier* Create(void* owner, Modifier* existing) override;

 private:
  bool IsWorldFlagSet(uint32_t flag) const;

  std::string m_ClassName;
  NativeScriptModel* mp_Model = nullptr;
  int32_t mi32_InstanceId = -1;
  NativeInstanceHandle* mp_Handle = nullptr;
  std::vector<ObjectPair> m_ObjectTable;
  std::vector<uint8_t> m_Data;
  std::vector<ResourceRecord> m_Resources;
};

// Calls the compiled operation a callable names on its target's instance:
// -2 when it names no operation (id 0, or one the target's model does not
// have), -1 without a native target with an instance, else the operation's
// answer.
int32_t NativeTrigger_Invoke(const ai::Trigger& trigger);
// The same with other argument bytes than the callable's own.
int32_t NativeTrigger_InvokeWith(const ai::Trigger& trigger, const uint8_t* arguments, uint32_t size);
// The target of a callable on an object: the first of the object's native
// modifiers whose class name hashes to the callable's class id, or null.
Modifier_AI* NativeTrigger_FindTarget(Gao* object, int32_t classId);
// The same on the loaded world object a key names (none for 0, an invalid
// key, a key not loaded or one that names a world).
Modifier_AI* NativeTrigger_TargetOfKey(big::Key key, int32_t classId);
// Resolves a callable for native code: its target on the object of its key
// (the calling modifier's owner when the key is the invalid one) and the
// compiled operation it names, both stored in it. False when either is
// missing (the callable then holds none).
bool NativeTrigger_Resolve(ai::Trigger& trigger, const Modifier* caller);

}  // namespace script
