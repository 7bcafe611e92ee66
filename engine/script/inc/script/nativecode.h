#pragma once
// Script code compiled to native code: the project's native code library
// ("<project>_f.dll" in the executable's folder, switched on by the "cpp"
// start-up switch, off with "nocpp") and the native entries that script
// data takes from it. While the library is not loaded, or reports no code,
// native scripts are off and every script runs interpreted.
//
// The library's name comes from the VazIzir's project name: only a name of
// letters, digits and '_' forms a path, and the path is always the
// executable's folder; script data never names a file.
#include <cstdint>
#include <string>

#include "kernel/big/key.h"
#include "script/cell.h"
#include "storage/com/moduletable.h"

class Modifier;
class Modifier_SCR;
struct AIModel;

namespace script {

// A native entry of a function, procedure or rule part: runs on the
// instance and answers an exit code as the run loop does.
using AINativeEntry = AIResult (*)(Modifier* instance);
// Makes the native instance of a script instance.
using AINativeCreate = void* (*)(Modifier* instance);
// A native procedure, called through a signal: runs on the instance with
// the signal's parameter block (a stock record, null when the caller has
// none) and answers its result.
using AINativeProcedure = AIResult (*)(Modifier* instance, void* parameters);

// What the native code library's "AILibrary" object answers.
class NativeCodeLibrary : public com::ModuleObject {
 public:
  // The first query: whether the library holds code at all.
  virtual bool HasCode() = 0;
  // Back to a fresh state (a new universe).
  virtual void Reset() = 0;
  // The native entry of the function file of that key, or null.
  virtual AINativeEntry GetFunctionEntry(big::Key functionKey) = 0;
  // The entries of the in, out and exec parts of a rule, by the rule
  // list's key and the rule's native id (its rank in the list); a part
  // the library does not hold stays null.
  virtual void GetRuleEntries(big::Key ruleListKey, uint32_t nativeId, AINativeEntry parts[3]) = 0;
  // The native procedure of a procedure list (by the list's final word)
  // and a procedure name, or null.
  virtual AINativeProcedure GetProcedureEntry(uint32_t listFinal, const char* name) = 0;
  // The maker of native instances of the model of that key, or null.
  virtual AINativeCreate GetModelCreate(big::Key modelKey) = 0;
  // Destroys a native instance its maker made.
  virtual void DestroyInstance(void* nativeInstance) = 0;
};

// The native code library's binding (the engine's native-script switch).
class Scr2Cpp {
 public:
  static constexpr size_t kMaxProjectName = 63;

  explicit Scr2Cpp(const char* exeFolder) : m_ExeFolder(exeFolder ? exeFolder : "") {}
  ~Scr2Cpp() { Unload(); }

  // Loads and starts "<project>_f.dll"; true when native scripts are on.
  bool Load();
  // Stops and unloads the library; native scripts are then off.
  void Unload();
  bool IsEnabled() const { return mb_Enabled; }
  bool HasNativeCode() const { return mb_Enabled && mp_Library != nullptr && mp_Library->HasCode(); }
  bool IsLibraryLoaded() const;
  NativeCodeLibrary* GetLibrary() const { return mb_Enabled ? mp_Library : nullptr; }
  // A world start: the library back to a fresh state and the universe's
  // native instance made again from its model.
  void StartUniverse(Modifier_SCR* universe);
  const std::string& GetPath() const { return m_Path; }

 private:
  std::string m_ExeFolder;
  std::string m_Path;
  bool mb_Enabled = false;
  int32_t mi32_LibraryId = -1;  // module-table row
  NativeCodeLibrary* mp_Library = nullptr;
};

// The engine's binding, installed by the script services when the switch
// is on; null otherwise.
void ScriptNative_Install(Scr2Cpp* binding);
Scr2Cpp* ScriptNative_Get();
// The native code library while native scripts are on, else null.
NativeCodeLibrary* ScriptNative_Library();
// The native instance of a script instance from its model's maker (0
// without one), and its destruction by the library.
uintptr_t ScriptNative_CreateInstance(const AIModel* model, Modifier* instance);
void ScriptNative_DestroyInstance(uintptr_t nativeInstance);

}  // namespace script
