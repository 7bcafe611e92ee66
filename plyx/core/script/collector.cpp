// The player's mark-and-sweep collector over its list of collectable
// objects. Counting frees most objects; the collector reclaims the cycles
// that counting cannot.
#include <new>

#include "plyx/classes/natives/xmlnatives.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/xml/xmltree.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/registeredclasses.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

void PlayerCore::MarkValue(const ScriptValue& value) {
  if (ScriptObject* o = ObjectOfValue(value)) MarkObject(o);
}

void PlayerCore::MarkObject(ScriptObject* root) {
  if (!root || !(root->stateByte_ & ScriptObject::kCandidate)) return;
  // An explicit work list, so that long chains do not exhaust the thread's
  // stack. When it cannot grow, the collection is called off.
  PointerArray work;
  work.context = context_;
  root->stateByte_ &= static_cast<uint8_t>(~ScriptObject::kCandidate);
  if (!work.Push(root)) {
    gcMarkFailed_ = true;
    return;
  }
  auto visitObject = [&](ScriptObject* o) {
    if (!o || !(o->stateByte_ & ScriptObject::kCandidate)) return;
    o->stateByte_ &= static_cast<uint8_t>(~ScriptObject::kCandidate);
    if (!work.Push(o)) gcMarkFailed_ = true;
  };
  auto visit = [&](const ScriptValue& v) { visitObject(ObjectOfValue(v)); };
  while (work.count) {
    ScriptObject* o = static_cast<ScriptObject*>(work.items[--work.count]);
    for (uint32_t i = 0; i < o->slotCount_; ++i) {
      const PropertySlot* s = o->slots_[i];
      visit(s->value);
      if (s->accessors) {
        visit(s->accessors->getter);
        visit(s->accessors->setter);
      }
    }
    if (const ScriptFunction* fn = o->AsFunction()) {
      if (const FunctionClosure* closure = fn->Closure()) {
        for (uint32_t i = 0; i < closure->scopeCount; ++i) visit(closure->scope[i]);
        visit(closure->target);
      }
    }
    const NativePart* native = o->native_;
    visit(native->associated);
    if (native->watches) {
      native->watches->ForEach([&](const void*, void* record) {
        const WatchRecord* w = static_cast<const WatchRecord*>(record);
        visit(w->callback);
        visit(w->userData);
      });
    }
    for (uint32_t i = 0; i < native->interfaceCount; ++i) visit(native->interfaces[i]);
    // A node's object keeps its whole tree, and the tree keeps the objects
    // of all its nodes: each tree is walked once per collection.
    if (XmlNode* node = XmlNodeOf(o)) {
      XmlNode* root = node->Root();
      if (root->markEpoch != gcEpoch_) {
        root->markEpoch = gcEpoch_;
        XmlWalk(root, [&](XmlNode* n) { visitObject(n->object); });
      }
    }
  }
  work.Free();
}

void PlayerCore::MarkClip(SpriteInstance* sprite) {
  ScriptObject* object = sprite->Object();
  // A clip's object is embedded in its sprite, never on the list: it is
  // made a candidate only so that the mark walks its members.
  object->stateByte_ |= ScriptObject::kCandidate;
  MarkObject(object);
  if (ScriptObject* init = sprite->InitObject()) MarkObject(init);
}

void PlayerCore::MarkDisplayRoots() {
  for (SpriteInstance* root = levels_; root; root = root->NextLevel()) MarkClip(root);
  DisplayNode* top = stage_.Root();
  if (!top) return;
  // Depth first over the tree's own links, without a stack.
  DisplayNode* n = top->firstChild;
  while (n) {
    if (n->sprite && n->sprite->Node() == n) MarkClip(n->sprite);
    if (n->editText) MarkValue(n->editText->StyleSheet());
    if (n->firstChild) {
      n = n->firstChild;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    if (!n || n == top) break;
    n = n->next;
  }
}

void PlayerCore::Sweep() {
  // Take the candidates off the list first: clearing their members may
  // destroy other objects and so change the list.
  ScriptObject* doomed = nullptr;
  for (ScriptObject* o = objects_.Head(); o;) {
    ScriptObject* next = o->next_;
    if (o->stateByte_ & ScriptObject::kCandidate) {
      objects_.Remove(o);
      o->next_ = doomed;
      doomed = o;
    }
    o = next;
  }
  // Releases of candidates are ignored while their members go.
  for (ScriptObject* o = doomed; o; o = o->next_) {
    ScriptObject* keep = o->next_;
    o->ClearMembers();
    o->next_ = keep;
  }
  while (doomed) {
    ScriptObject* next = doomed->next_;
    doomed->next_ = nullptr;
    doomed->Destroy();
    doomed = next;
  }
}

bool PlayerCore::CollectGarbage(bool force) {
  if (scriptDepth_ > 0 || (pauseFlags_ & kDestroying)) return false;
  if (!force && !(pauseFlags_ & kGcEnabled)) return false;
  if (gcDepth_ >= kMaxCollectionsPerFrame) return false;
  const int32_t now = NowMs();
  const int32_t elapsed = (now - lastGcTime_) & 0x7FFFFFFF;
  if (!force && elapsed <= gcIntervalMs_ && objects_.Count() <= gcThreshold_) return false;
  ++gcDepth_;
  if (++gcEpoch_ == 0) gcEpoch_ = 1;  // 0 is what new nodes hold

  for (ScriptObject* o = objects_.Head(); o; o = o->next_) o->stateByte_ |= ScriptObject::kCandidate;
  gcMarkFailed_ = false;
  // Roots: pinned objects, the value stack and saved values, the player's
  // own holders.
  for (ScriptObject* o = objects_.Head(); o; o = o->next_)
    if (o->pins_) MarkObject(o);
  for (uint32_t i = 0; i < stackTop_; ++i) MarkValue(valueStack_[i]);
  for (SavedNode* n = savedValues_; n; n = n->next) MarkValue(n->value);
  MarkValue(plainObject_);
  for (DomainRecord* d = security_.FirstDomain(); d; d = d->next) {
    MarkValue(d->global);
    if (d->classes) d->classes->ForEachClass([this](const ScriptValue& cls) { MarkValue(cls); });
  }
  for (ScriptObject* sound : completedSounds_)
    if (sound) MarkObject(sound);
  for (int32_t i = 0; i < loadInitCount_; ++i)
    if (const LoaderRecord* r = loadInits_[i]->LoadInitLoader())
      if (r->loader) MarkObject(r->loader);
  MarkDisplayRoots();
  MarkTimers();
  if (gcMarkFailed_) {
    // Out of memory while marking: nothing may be swept on a partial mark.
    for (ScriptObject* o = objects_.Head(); o; o = o->next_)
      o->stateByte_ &= static_cast<uint8_t>(~ScriptObject::kCandidate);
    return false;
  }
  Sweep();
  lastGcTime_ = now;
  gcThreshold_ = static_cast<uint32_t>(static_cast<float>(objects_.Count()) * gcGrowth_);
  return true;
}

}  // namespace plyx
