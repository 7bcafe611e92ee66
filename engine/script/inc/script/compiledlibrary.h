#pragma once
// Compiled model libraries: a script model that names a native library
// (its first name) runs, per instance, a native object that the library
// ("<name>_f.dll" in the executable's folder, object "Library_<name>")
// makes from the model's second name. A library starts with its first
// bound instance and stops when its last one goes.
//
// The library name comes from script data, so it forms a path only when
// it is a plain name (letters, digits, '_'); anything else is refused and
// the instance runs interpreted.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/com/moduletable.h"

class Modifier;

namespace script {

// The native object of one script instance.
class NativeScriptObject {
 public:
  virtual ~NativeScriptObject() = default;
  virtual int32_t Call(int32_t a, int32_t b) = 0;
  virtual void OnBooted() = 0;
  virtual void Update(float frameTime) = 0;
};

// The "Library_<name>" object of a compiled model library.
class CompiledLibrary : public com::ModuleObject {
 public:
  // The native object of the model class of that name for the instance,
  // or null.
  virtual NativeScriptObject* CreateObject(const char* modelName, Modifier* instance) = 0;
  virtual void DestroyObject(NativeScriptObject* object) = 0;
};

struct AIDllRecord {
  static constexpr int32_t kNotStarted = 0;
  static constexpr int32_t kStarted = 2;
  std::string m_ClassName;
  std::string m_Path;
  std::vector<Modifier*> m_Instances;
  int32_t mi32_LibraryId = -1;  // module-table row
  int32_t mi32_State = kNotStarted;
};

// The model singleton of the compiled libraries, made on first use with
// the record array: what native code asks about a bound library record.
class AIDllModelSingleton {
 public:
  static constexpr const char* kName = "SCR_AIDll_ModelSingletonBase";
  bool IsValid() const { return true; }
  const char* GetName() const { return kName; }
  // Calls a function of the native code with its argument (0 without one).
  int32_t Call(int32_t (*function)(void*), void* argument) const {
    return function != nullptr ? function(argument) : 0;
  }
  // Of a record (0 without one): its bound-instance count, its module-table
  // row, its start state.
  uint32_t GetBoundCount(const AIDllRecord* record) const;
  int32_t GetLibraryId(const AIDllRecord* record) const;
  int32_t GetState(const AIDllRecord* record) const;
};
AIDllModelSingleton* SCR_AIDll_ModelSingletonBase();

// The folder the libraries are looked for in (the executable's by
// default); tests point it elsewhere.
void AIDll_SetFolder(const char* folder);
// The record of a library name (its path compared without case), or null.
AIDllRecord* AIDll_FindLibrary(const char* name);
// The existing record, or a new one registered with the module table;
// null for a name that is not plain.
AIDllRecord* AIDll_RegisterLibrary(const char* name, const char* entry, bool plainClassName);
// Starts the library on its first instance; false when it does not start.
bool AIDll_BindInstance(const char* name, Modifier* instance);
// Unbinds the instance (null: the first record's all); the last one out
// stops the library.
void AIDll_UnbindInstance(Modifier* instance);
// The started library's object, or null.
CompiledLibrary* AIDll_GetLibrary(const AIDllRecord* record);
// Every record stopped and freed.
void AIDll_Shutdown();

}  // namespace script
