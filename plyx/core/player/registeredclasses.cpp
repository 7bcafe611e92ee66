/*
 * Keeps a singly linked list, newest first, that ties symbol export names to script classes.
 * Registering a name edits the list and the symbol name stored on the class together, so the two
 * agree. Looking up a clip's class goes from the current movie context to its domain, then to that
 * domain's table by export name.
 */
#include "plyx/core/player/registeredclasses.h"

#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

bool RegisteredClasses::Register(PlayerCore* player, const char* name, ScriptObject* cls) {
  if (!name) return false;
  for (Entry** link = &head_; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (std::strcmp(e->name, name) != 0) continue;
    // The old class loses its symbol name while the entry still holds it; only then is the
    // reference dropped.
    if (ScriptObject* old = e->cls.GetObject()) old->SetSymbolName(nullptr);
    *link = e->next;
    e->cls.Clear();
    PlyxMem::FreeEntry(e->name);
    PlyxMem::FreeEntry(e);
    break;
  }
  if (!cls) return true;
  MemContext* context = player->Context();
  char* copy = PlyxStr::Duplicate(context, name);
  void* block = copy ? MemContext::Alloc(context, sizeof(Entry)) : nullptr;
  // A failed copy leaves block null too, so one test covers both allocations. Any earlier entry is
  // already gone by then.
  if (!block) {
    PlyxMem::FreeEntry(copy);
    return false;
  }
  Entry* e = new (block) Entry{copy, ScriptValue(), head_};
  e->cls.SetObject(cls);
  head_ = e;
  cls->SetSymbolName(name);
  return true;
}

ScriptObject* RegisteredClasses::Find(const char* name) const {
  if (!name) return nullptr;
  for (const Entry* e = head_; e; e = e->next)
    if (std::strcmp(e->name, name) == 0) return e->cls.GetObject();
  return nullptr;
}

void RegisteredClasses::Clear() {
  while (Entry* e = head_) {
    head_ = e->next;
    e->cls.Clear();
    PlyxMem::FreeEntry(e->name);
    PlyxMem::FreeEntry(e);
  }
}

ScriptObject* RegisteredClassOf(PlayerCore* player, const SpriteInstance* clip) {
  const MovieContext* context = player->CurrentContext();
  const DomainRecord* domain = context ? context->domain : nullptr;
  const DisplayNode* node = clip ? clip->Node() : nullptr;
  if (!domain || !domain->classes || !node || !node->character) return nullptr;
  return domain->classes->Find(node->character->exportName);
}

}  // namespace plyx
