#pragma once
// What the engine offers the native script libraries it loads: the host
// side of their interface. Native code reaches it through the interface
// name "world::ScriptHostInterface" (bound by the application shell from
// "script::ScriptHost"); null while the script engine is absent. Its
// virtual table is the interface's layout, so a library built against
// this header keeps working whatever else the engine changes.
#include <cstddef>
#include <cstdint>

#include "kernel/com/registry.h"

class Gao;
class Modifier;

namespace world {

// A name as native code keeps it: a word, then at most 63 characters and
// their terminator.
struct ScriptNameRecord {
  uint32_t mu32_Word;
  char m_Text[64];
};
static_assert(sizeof(ScriptNameRecord) == 68);

// A named record: an invalid key, the name, a second invalid key, a zero
// word and three values.
struct ScriptNamedRecord {
  uint32_t mu32_Key;
  char m_Name[64];
  uint32_t mu32_SecondKey;
  uint32_t mu32_Zero;
  uint32_t mau32_Values[3];
};
static_assert(sizeof(ScriptNamedRecord) == 88);

// The interpreter's context as native code saves it around work on
// another modifier: the home object, the home instance and the instance of
// the frame in progress.
struct ScriptContextRecord {
  Gao* mp_HomeObject;
  uintptr_t m_HomeInstance;
  uintptr_t m_FrameInstance;
};

class ScriptHostInterface : public com::Component {
 public:
  // Blocks of the engine allocator (null when it has none left); Free
  // takes null.
  virtual void* Alloc(size_t size) = 0;
  virtual void Free(void* block) = 0;
  // The modifier's owner (an object, or the world of a world modifier),
  // as MDF_OwnerGet answers it; null for null.
  virtual void* GetModifierOwner(Modifier* modifier) = 0;
  // Clears the record and copies the name into its text, cut to 63
  // characters (null: empty).
  virtual void SetName(ScriptNameRecord& record, const char* name) = 0;
  // Fills the record: both keys invalid, the name as SetName copies it, a
  // zero word and the three values.
  virtual void SetNamedRecord(ScriptNamedRecord& record, const char* name, const uint32_t values[3]) = 0;
  // Saves the interpreter's context into the record and makes the
  // modifier "me" (its owner the current object; its variables used when
  // it is a script instance). Nothing switches to the instance already
  // running. Without an interpreter the record is zeroed.
  virtual void SaveContext(ScriptContextRecord& saved, Modifier* target) = 0;
  // Puts a saved context back.
  virtual void RestoreContext(const ScriptContextRecord& saved) = 0;
  // Entries added after the first ones, so that the layout above stays.
  // The element count of a script list (a dynamic-array value); 0 for
  // null.
  virtual uint32_t GetListCount(const void* list) = 0;
  // The native instance a script instance runs (its instance word); null
  // for null, for a modifier that is no script instance or for one that
  // made no instance.
  virtual void* GetInstanceWord(Modifier* instance) = 0;
  // Calls the callback with the instance word and the user value; false
  // (nothing called) without an instance word or a callback.
  virtual bool CallWithInstanceWord(Modifier* instance, void (*callback)(void* word, void* user), void* user) = 0;
  // The instance of the first global library (of the configuration's
  // "SCR_GlobalLibrary") whose key is the key: the block of its current
  // variable values. Null when none matches or it holds no variables.
  virtual void* GetGlobalLibraryInstance(uint32_t key) = 0;
  // The result of the script call in progress, the current frame's: read
  // and set as an integer, set as a float, and the float tested against 0.
  // Without an interpreter the reads give 0 and false and the sets do
  // nothing.
  virtual int32_t GetIntResult() = 0;
  virtual void SetIntResult(int32_t value) = 0;
  virtual void SetFloatResult(float value) = 0;
  virtual bool IsFloatResultAtLeastZero() = 0;
  virtual bool IsFloatResultAtMostZero() = 0;
};
extern com::InterfacePointer<ScriptHostInterface> g_pScriptHost;

}  // namespace world
