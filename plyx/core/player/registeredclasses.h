#pragma once
// The classes a domain's scripts registered for library symbols
// (Object.registerClass): a clip made from such a symbol is an instance of
// the class. Names compare case-sensitively; each entry holds its class.
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
class SpriteInstance;

class RegisteredClasses {
 public:
  RegisteredClasses() = default;
  ~RegisteredClasses() { Clear(); }
  RegisteredClasses(const RegisteredClasses&) = delete;
  RegisteredClasses& operator=(const RegisteredClasses&) = delete;

  // Replaces the class of the name: an earlier class loses the symbol;
  // with a class (null only removes) a copy of the name holds it and the
  // class records the symbol. False when the name cannot be copied.
  bool Register(PlayerCore* player, const char* name, ScriptObject* cls);
  ScriptObject* Find(const char* name) const;
  // Drops every entry (the classes keep their symbol names).
  void Clear();
  bool Empty() const { return !head_; }
  template <typename F>
  void ForEachClass(F&& f) const {
    for (const Entry* e = head_; e; e = e->next) f(e->cls);
  }

 private:
  struct Entry {
    char* name;
    ScriptValue cls;
    Entry* next;
  };
  Entry* head_ = nullptr;
};

// The class registered in the current domain for the export name of a
// clip's symbol, or null.
ScriptObject* RegisteredClassOf(PlayerCore* player, const SpriteInstance* clip);

}  // namespace plyx
