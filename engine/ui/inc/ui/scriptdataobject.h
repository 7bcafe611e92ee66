#pragma once
// A script data object: the name of a script model, the model's class
// descriptor, the running instance of that model and the serialised data
// it was made from (inline, or from a referenced ".reflx" resource).
// Dialog entries and the movie text translator each hold one.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/com/component.h"
#include "script/reflectiontypes.h"
#include "world/modifier.h"

class StreamReader;
struct GlobalCallback;
namespace big {
class FileHeader;
}
namespace com {
struct ClassDescriptor;
}

namespace ui {

class ScriptDataInstance;

// What the callback trampoline hands an instance: the raised argument with
// the size and type id of the callback value it stands for.
struct ScriptDataCallbackRecord {
  static constexpr uint32_t kValueSize = 140;
  static constexpr uint32_t kValueType = 0xA423B612u;
  void* mp_Argument;
  uint32_t mu32_Size;
  uint32_t mu32_Type;
  uint32_t mu32_Spare;
};

// An array of references an instance holds in its reflected members, given
// back when the instance is released. Items are the referenced objects:
// for object arrays (code 32) by class an enumeration (data::Enum), a
// material list or a texture; colour curves (code 49); keyed text
// resources (code 50). Items of any other code or class are not owned.
struct ReflectedField {
  static constexpr uint32_t kCodeObjectArray = 32;
  static constexpr uint32_t kCodeColorCurve = 49;
  static constexpr uint32_t kCodeKeyedResource = 50;
  static constexpr uint32_t kEnumRefClass = data::EnumRef::kClassId;
  static constexpr uint32_t kMaterialRefClass = ai::MaterialRef::kClassId;
  static constexpr uint32_t kTextureRefClass = ai::TextureRef::kClassId;
  uint32_t mu32_Code = 0;
  uint32_t mu32_ClassId = 0;
  std::vector<void*> m_Items;
};

// One visit of an instance. Reading hands it the serialised data; resolving
// lets it resolve what it read; the two callback modes treat the callback
// lists it hands over (VisitCallbacks): unlinking removes the trampoline
// nodes that target the old instance, re-pointing moves them to the new one.
class ScriptDataVisitor {
 public:
  enum class Mode { kReadData, kResolve, kUnlink, kRepoint };

  ScriptDataVisitor(Mode mode, const com::ClassDescriptor* modelClass, ScriptDataInstance* oldInstance,
                    ScriptDataInstance* newInstance)
      : m_Mode(mode), mp_Class(modelClass), mp_Old(oldInstance), mp_New(newInstance) {}

  Mode GetMode() const { return m_Mode; }
  // Reading: the data and the object's reflected-field records the
  // instance declares its references in.
  const uint8_t* mp_Data = nullptr;
  uint32_t mu32_DataSize = 0;
  std::vector<ReflectedField>* mp_Fields = nullptr;

  // Callback modes: treats the trampoline nodes on a modifier's callback
  // list (an instance hands the modifiers it hung callbacks on); the
  // number of nodes treated.
  uint32_t VisitCallbacks(Modifier* holder);
  // Whether the node is a trampoline node of this visit's class and old
  // instance.
  bool Concerns(const ModifierCallback* node) const;
  bool Concerns(const GlobalCallback* record) const;
  ScriptDataInstance* GetNewInstance() const { return mp_New; }
  // Nodes and records treated so far by this visit.
  uint32_t GetTreated() const { return mu32_Treated; }
  void CountTreated() { ++mu32_Treated; }

 private:
  Mode m_Mode;
  const com::ClassDescriptor* mp_Class;
  ScriptDataInstance* mp_Old;
  ScriptDataInstance* mp_New;
  uint32_t mu32_Treated = 0;
};

// The translation operation the movie text translator asks an instance for:
// the text of a localisation key with its arguments (UTF-16 strings), or
// null when the instance has none. The text stays the instance's.
class ScriptTranslator {
 public:
  virtual ~ScriptTranslator() = default;
  virtual const char16_t* Translate(const char16_t* key, uint32_t count, const char16_t* const* arguments) = 0;
};

// The running instance of a script model. A model class is a component
// class registered under the model's name; its factory makes the instance.
class ScriptDataInstance : public com::Component {
 public:
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ScriptDataInstance>(this, id); }
  // The visit (see ScriptDataVisitor); false when the data is refused.
  virtual bool Visit(ScriptDataVisitor& visitor) = 0;
  // A trampoline node raised: the object's data and the raise's record.
  virtual void OnCallback(const uint8_t* /*data*/, uint32_t /*size*/, const ScriptDataCallbackRecord& /*record*/) {}
  virtual ScriptTranslator* GetTranslator() { return nullptr; }
};

// The shared holder of an instance: the last strong reference destroys the
// instance, the last weak one (the strong ones hold one together) the
// holder.
struct ScriptInstanceHolder {
  ScriptDataInstance* mp_Instance;
  std::atomic<int32_t> mi32_Strong;
  std::atomic<int32_t> mi32_Weak;

  static ScriptInstanceHolder* Make(ScriptDataInstance* instance);
  void AddStrong() { mi32_Strong.fetch_add(1, std::memory_order_relaxed); }
  void DropStrong();
};

class ScriptDataObject final : public Modifier {
 public:
  // Longest model name read (with its terminator).
  static constexpr uint32_t kMaxModelName = 128;
  // Resource type row of the referenced data (".reflx").
  static constexpr uint32_t kReflxTypeIndex = 92;
  // The type word that says the data lives in a referenced resource.
  static constexpr uint32_t kTypeReferenced = 5;
  // Flag bits a duplicate does not inherit.
  static constexpr uint32_t kNotCopiedFlags = 0x60000000u;

  ScriptDataObject() = default;
  ~ScriptDataObject() override;

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  // The instance resolves what its data names, then the base.
  void ResolveReferences() override;

  // Reads the object of the key (file header, common modifier header, then
  // the body); false, and the object left empty, when the resource does
  // not open or is damaged.
  bool Load(big::Key key);
  // Loader form: a new object of the owner loaded from the key, with its
  // model set and its instance made and fed; null when the load fails.
  static ScriptDataObject* CreateFromResource(void* owner, big::Key key);
  // The body after the headers; references (type 5) come from the header.
  bool ReadBody(StreamReader& reader, const big::FileHeader& header);
  // A chunk header (id, size whose bit 31 must be clear) and that many
  // bytes, which replace the data; false on a short or damaged chunk (the
  // old data is then dropped).
  bool ReadData(StreamReader& reader);
  // The same from a block already in memory (a dialog entry's chunk).
  bool SetData(uint32_t chunk, const uint8_t* data, uint32_t size);

  // Stores the model name, looks its class up, makes the instance and lets
  // it read the data. No class, no instance.
  void SetModelName(const char* name);
  void SetModel();
  void ClearModel() { mp_ModelClass = nullptr; }
  // Makes the model class's instance (releasing any earlier one) and lets
  // it read the data; false without a class, an instance, or when the
  // instance refuses the data (it is then released).
  bool CreateInstance();
  // The instance reads the data again.
  bool VisitData();
  // Gives back the instance's references, unlinks its callbacks here and
  // in the world, and drops it.
  void ReleaseInstance();
  // Drops the instance without visiting it.
  void DropInstance();
  // Re-point: the callbacks of the previous instance now target the
  // current one (the visit's count). Unlink: the current instance's
  // callbacks go, with every global callback the object owns.
  uint32_t ApplyCallbacks(bool repoint, ScriptDataInstance* previous);
  // Runs the model on the instance: the model table's latest record of the
  // model class gets the index word, the instance with its data, and the
  // flag. False when the object has no model class or the class is no
  // script model.
  bool CallModel(uint8_t flag);
  // The instance's translation of the key; null without an instance or a
  // translator.
  const char16_t* Translate(const char16_t* key, uint32_t count, const char16_t* const* arguments);

  // Callbacks of the current instance raised through the trampoline: on
  // this object's list under a key, or in the world's global bucket
  // (owned by this object). Null without an instance (or a world).
  ModifierCallback* AddInstanceCallback(uint32_t key);
  GlobalCallback* AddGlobalInstanceCallback(uint32_t bucket, uint32_t kind);

  // Drops the data, the instance and the model.
  void Clear();

  const std::string& GetModelName() const { return m_ModelName; }
  com::ClassDescriptor* GetModelClass() const { return mp_ModelClass; }
  ScriptDataInstance* GetInstance() const { return mp_Holder ? mp_Holder->mp_Instance : nullptr; }
  ScriptInstanceHolder* GetHolder() const { return mp_Holder; }
  int32_t GetInstanceIndex() const { return mi32_InstanceIndex; }
  const std::vector<ReflectedField>& GetReflectedFields() const { return m_ReflectedFields; }
  uint32_t GetTypeWord() const { return mu32_Type; }
  uint32_t GetDataChunk() const { return mu32_DataChunk; }
  const uint8_t* GetData() const { return mp_Data; }
  uint32_t GetDataSize() const { return mu32_DataSize; }

 private:
  void FreeData();
  void ReleaseReflectedFields();
  uint32_t VisitCallbacks(ScriptDataVisitor& visitor);

  std::string m_ModelName;
  com::ClassDescriptor* mp_ModelClass = nullptr;
  int32_t mi32_InstanceIndex = -1;
  ScriptInstanceHolder* mp_Holder = nullptr;
  std::vector<ReflectedField> m_ReflectedFields;
  // The global records this object added (looked up in the world before
  // each use: the world may have removed them).
  std::vector<GlobalCallback*> m_GlobalCallbacks;
  uint32_t mu32_Type = 0;
  uint32_t mu32_DataChunk = 0;
  uint8_t* mp_Data = nullptr;
  uint32_t mu32_DataSize = 0;
};

}  // namespace ui
