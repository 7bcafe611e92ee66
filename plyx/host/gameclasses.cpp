/*
 * Makes native classes available to scripts as function objects that carry an index. RegisterAll
 * defines one constructor function per class with its table index as data, and CreateInstance
 * takes that index to build the object and bind its common methods. BindMethod does the same for
 * methods, with an index into the object's own methods_. Arguments and results travel as
 * PlyxValueHandle objects owned by a PlyxArgumentList. Indices must therefore stay stable once a
 * function holds them.
 */
#include "plyx/host/gameclasses.h"

#include <cstring>
#include <new>

#include "plyx/core/player/playercore.h"
#include "plyx/core/port/hostclass.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/scriptclasses.h"
#include "plyx/host/valuehandle.h"

namespace plyx {

namespace {

// A native function value over the handler with its data; false out of
// memory.
bool NewNativeFunction(PlayerCore* core, NativeHandler handler, uint32_t data, ScriptValue* out) {
  // On failure out holds no half-made function: it is cleared if the native part cannot be made,
  // which the handler and its data need.
  if (!core->SetNewObject(out, true)) return false;
  ScriptObject* function = out->GetObject();
  if (!function->EnsureNativePart()) {
    out->Clear();
    return false;
  }
  function->SetNativeHandler(handler);
  function->SetNativeData(data);
  return true;
}

PlyxValueHandle* ToStringMethod(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  PlyxApiPlayerImpl* player = object->Player();
  if (!player) return nullptr;
  PlyxByteString narrow(player->Memory());
  // Formatted narrow and then widened; for class TweenEx the text is "[object TweenEx]".
  narrow.Format("[object %s]", object->ClassName());
  PlyxWideString text(player->Memory());
  auto* result = new (std::nothrow) PlyxValueHandle(player, nullptr);
  // If the text cannot be widened, the handle is still returned, without the string.
  if (result && text.AssignNarrow(narrow.CStr())) result->SetString(text.CStr());
  return result;
}

PlyxValueHandle* ValueOfMethod(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  PlyxApiPlayerImpl* player = object->Player();
  if (!player || !object->Object()) return nullptr;
  ScriptValue self;
  self.SetObject(object->Object());
  auto* result = new (std::nothrow) PlyxValueHandle(player, &self);
  // Runs whether or not the handle could be allocated, so the local value is let go on both paths.
  self.Clear();
  return result;
}

}  // namespace

// Takes a reference on the player's holder, not on the player, and the destructor returns it.
NativeScriptObject::NativeScriptObject(ScriptObject* object, PlyxApiPlayerImpl* player)
    : object_(object), player_(player ? player->SelfHolder() : nullptr), methods_(player ? player->Memory() : nullptr) {
  if (player_) player_->AddRef();
}

NativeScriptObject::~NativeScriptObject() {
  if (player_) player_->Release();
}

// Can be null, so the methods here test it before use.
PlyxApiPlayerImpl* NativeScriptObject::Player() const { return player_ ? player_->Owner() : nullptr; }

int32_t NativeScriptObject::BindMethod(const char* name, NativeMethod method) {
  PlyxApiPlayerImpl* player = Player();
  if (!player || !object_ || !name || !method) return -1;
  PlyxLockHolder* lock = player->LockHolder();
  // All checks that return early come before this, so every path that enters also reaches Leave.
  lock->Enter();
  PlayerCore* core = CoreOf(player);
  int32_t result = -1;
  ScriptValue function;
  // The method is stored first because the function needs its index. If the object has 3 methods
  // already, the new one gets index 3.
  if (core && methods_.Append(method)) {
    if (NewNativeFunction(core, &HostClassMethod, methods_.Count() - 1, &function) &&
        object_->SetMember(name, function, true, 0, false)) {
      result = 0;
    } else {
      // Takes the method off again, so a failed bind leaves no unused index.
      methods_.Truncate(methods_.Count() - 1);
    }
  }
  // Done while the lock is still held.
  function.Clear();
  lock->Leave();
  return result;
}

GameClassTable::GameClassTable(PlyxApiPlayerImpl* player, MemContext* memory) : player_(player), memory_(memory) {
  // Scripts find the classes by these indices: the order never changes.
  static constexpr struct {
    const char* name;
    GameClassConstructor construct;
  } kClasses[kReserved] = {{"DataProvider", &ConstructDataProvider},
                           {"TweenEx", &ConstructTweenEx},
                           {"VideoPlayer", &ConstructVideoPlayer},
                           {"TextFieldManagerPrivate", &ConstructTextFieldManager}};
  entries_ = static_cast<Entry*>(PlyxMem::Alloc(sizeof(Entry) * kReserved, 8, memory_));
  if (!entries_) return;
  for (const auto& c : kClasses) {
    Entry* entry = new (&entries_[count_]) Entry{PlyxByteString(memory_), c.construct};
    // Counts only constructed entries, which is what the destructor walks.
    ++count_;
    // An entry whose name failed keeps its place, so later classes keep their indices;
    // CreateInstance refuses it for its null constructor.
    if (!entry->name.AssignZ(c.name)) entry->construct = nullptr;
  }
}

GameClassTable::~GameClassTable() {
  for (uint32_t i = 0; i < count_; ++i) entries_[i].~Entry();
  if (entries_) PlyxMem::Free(entries_);
}

const GameClassTable::Entry* GameClassTable::Find(const char* name) const {
  // A null name ends the loop at once and gives null. Letter case matters.
  for (uint32_t i = 0; name && i < count_; ++i)
    if (std::strcmp(entries_[i].name.CStr(), name) == 0) return &entries_[i];
  return nullptr;
}

bool GameClassTable::RegisterAll(PlayerCore* core, ScriptObject* global) {
  if (!core || !global) return false;
  for (uint32_t i = 0; i < count_; ++i) {
    ScriptValue constructor;
    // The loop index becomes the function's data, to be used as the index for CreateInstance.
    const bool defined = NewNativeFunction(core, &HostClassConstructor, i, &constructor) &&
                         global->SetMember(entries_[i].name.CStr(), constructor, true, 0, false);
    constructor.Clear();
    // Stops at the first failure; classes defined before it stay in the global object.
    if (!defined) return false;
  }
  return true;
}

NativeScriptObject* GameClassTable::CreateInstance(ScriptObject* self, uint32_t index, uint32_t argc,
                                                   PlyxValueHandle* const* args) {
  // Checked here because the index arrives as plain function data.
  if (index >= count_ || !entries_[index].construct) return nullptr;
  NativeScriptObject* object = entries_[index].construct(player_, self, argc, argc ? args : nullptr);
  if (!object) return nullptr;
  // Runs after the class constructor, so valueOf and toString are bound after any methods it bound
  // itself.
  FinishInstance(object, entries_[index].name.CStr());
  return object;
}

void GameClassTable::FinishInstance(NativeScriptObject* object, const char* className) {
  object->SetClassName(className);
  object->BindMethod("valueOf", &ValueOfMethod);
  object->BindMethod("toString", &ToStringMethod);
}

// Returns null for more than 65535 arguments, or when the list, its result handle or the item
// array cannot be allocated. A single argument handle that failed stays null in items, so users of
// the list must expect that.
PlyxArgumentList* PlyxArgumentList::Create(PlyxApiPlayerImpl* player, uint32_t count) {
  if (!player || count > 0xFFFF) return nullptr;
  void* at = PlyxMem::Alloc(sizeof(PlyxArgumentList), 8, player->Memory());
  if (!at) return nullptr;
  auto* list = new (at) PlyxArgumentList{player, nullptr, nullptr, 0};
  list->result = new (std::nothrow) PlyxValueHandle(player, nullptr);
  if (count) {
    list->items = static_cast<PlyxValueHandle**>(PlyxMem::Alloc(sizeof(PlyxValueHandle*) * count, 8, player->Memory()));
    // count rises with each filled slot, so Free never looks at slots that were not set.
    for (; list->items && list->count < count; ++list->count) {
      list->items[list->count] = new (std::nothrow) PlyxValueHandle(player, nullptr);
    }
  }
  if (!list->result || (count && !list->items)) {
    // Copes with a partly built list: result or items may be null.
    Free(list);
    return nullptr;
  }
  return list;
}

// Handles came from new and are deleted; the array and the list came from PlyxMem and go back
// there.
void PlyxArgumentList::Free(PlyxArgumentList* list) {
  if (!list) return;
  for (uint32_t i = 0; i < list->count; ++i) delete list->items[i];
  if (list->items) PlyxMem::Free(list->items);
  delete list->result;
  PlyxMem::Free(list);
}

void PlyxArgumentList::Set(uint32_t index, const ScriptValue& value) {
  if (index >= count) return;
  // Made before the old handle is deleted, so when memory runs out the argument keeps its earlier
  // value.
  auto* handle = new (std::nothrow) PlyxValueHandle(player, &value);
  if (!handle) return;
  delete items[index];
  items[index] = handle;
}

// Takes ownership of the handle. Null keeps the present result, so a method that returns nothing
// needs no special case. The handle passed must not be the one already held, which is deleted
// first.
void PlyxArgumentList::SetResult(PlyxValueHandle* handle) {
  if (!handle) return;
  delete result;
  result = handle;
}

// Ends with PlyxMem::Free, so class constructors must place their instances in PlyxMem blocks.
void GameClassTable::DestroyInstance(NativeScriptObject* object) {
  if (!object) return;
  object->~NativeScriptObject();
  PlyxMem::Free(object);
}

PlyxValueHandle* GameClassTable::CallMethod(NativeMethod method, NativeScriptObject* object, uint32_t argc,
                                            PlyxValueHandle* const* args) {
  // With no arguments the method gets a null array, so it must look at argc before args.
  return method && object ? method(object, argc, argc ? args : nullptr) : nullptr;
}

}  // namespace plyx
