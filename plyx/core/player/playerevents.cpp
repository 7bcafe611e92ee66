/*
 * Carries player events to script along two paths. Class broadcasts, such as the mouse wheel's,
 * visit each security domain, look the class up on that domain's global object and call its
 * broadcastMessage with the event name first. Text-field listeners sit in hash tables keyed by
 * kind, group and node; a report climbs from the field to the nearest node with an entry and calls
 * that listener. Both paths run pending actions after the call, so script may change domains,
 * nodes or tables before control returns.
 */
#include "plyx/core/player/playerevents.h"

#include "plyx/classes/text/edittext.h"

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// Arguments with references to clips that are gone made null.
void CopyArguments(MemContext* context, const ScriptValue* args, uint32_t count, ScriptValue* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const ScriptValue& v = args[i];
    if (v.Inner().GetType() == ScriptValue::kSpriteRef && !v.Inner().GetSprite())
      out[i].SetNull();
    else
      out[i].Assign(context, v);
  }
}

// Slot 0 of the call array holds the event name, which leaves room for 15 arguments: a count of 15
// fills slots 0 to 15, and 16 is refused.
constexpr uint32_t kMaxBroadcastArgs = 16;

}  // namespace

bool BroadcastToListeners(PlayerCore* player, ScriptObject* object, const char* eventName, const ScriptValue* args,
                          uint32_t count) {
  if (!player || !object || !eventName || count >= kMaxBroadcastArgs) return false;
  ScriptValue method;
  if (!player->GetMemberByName(object, "broadcastMessage", &method) || !method.GetObject()) {
    method.Clear();
    return false;
  }
  ScriptValue call[kMaxBroadcastArgs];
  call[0].SetChars(player->Context(), eventName);
  CopyArguments(player->Context(), args, count, call + 1);
  ScriptValue result;
  player->CallFunction(method, object, call, static_cast<int32_t>(count + 1), &result);
  // Actions the call left pending run here, before the answer is read and the values are cleared.
  if (player->Interp() && player->Interp()->HasPending()) player->ExecuteActions(true);
  // Only the exact boolean true counts as an answer; a number or an object returned by the script
  // does not.
  const bool answered = result.Inner().word == ScriptValue::kTrue;
  result.Clear();
  method.Clear();
  for (ScriptValue& v : call) v.Clear();
  return answered;
}

bool BroadcastToClass(PlayerCore* player, const char* className, const char* eventName, const ScriptValue* args,
                      uint32_t count) {
  if (!player || !className) return false;
  // Stamped only at depth 0, so a broadcast made from inside a running script keeps the start time
  // of the outer one.
  if (player->ScriptDepth() == 0) player->StampScriptStart();
  bool result = false;
  DomainRecord* next = nullptr;
  for (DomainRecord* domain = player->Security().FirstDomain(); domain && !player->IsDead(); domain = next) {
    // Read early for the paths that skip this domain with continue.
    next = domain->next;
    ScriptObject* global = domain->global.GetObject();
    if (!global) continue;
    // A context of the domain to run under.
    MovieContext* context = player->Security().FirstContext();
    while (context && context->domain != domain) context = context->next;
    // Script needs a movie context to run under, so a domain that has none is passed over.
    if (!context) continue;
    ScopedMovieContext scope(player, true);
    scope.Enter(context);
    ScriptValue cls;
    if (player->GetMemberByName(global, className, &cls, 1) && cls.GetObject())
      result = BroadcastToListeners(player, cls.GetObject(), eventName, args, count);
    cls.Clear();
    scope.Leave();
    // Read again because the listeners just called may have changed the domain list.
    next = domain->next;
  }
  return result;
}

// Empties the listener array in place rather than replacing it, so script that holds a reference
// to the same array sees it empty too. Domains without the class or without a listener array are
// left as they are.
void ClearClassListeners(PlayerCore* player, const char* className) {
  for (DomainRecord* domain = player->Security().FirstDomain(); domain; domain = domain->next) {
    ScriptObject* global = domain->global.GetObject();
    if (!global) continue;
    ScriptValue cls;
    ScriptValue listeners;
    if (player->GetMemberByName(global, className, &cls, 1) && cls.GetObject() &&
        player->GetMemberByName(cls.GetObject(), "_listeners", &listeners) && listeners.GetObject())
      listeners.GetObject()->SetLength(0, false);
    listeners.Clear();
    cls.Clear();
  }
}

// Scrolls at most one field, then broadcasts in every case. The return value is the broadcast's
// answer and does not tell whether a field scrolled.
bool MouseWheel(PlayerCore* player, uint32_t pointer, int32_t delta, int32_t x, int32_t y) {
  if (!player || player->IsDead() || !player->Started()) return false;
  DisplayNode* top = HitTest::Topmost(player, FixedPoint{x, y});
  // The nearest field up from the node that takes the wheel scrolls
  // against the turn: a turn up (positive) shows earlier lines.
  for (DisplayNode* n = top; n; n = n->parent) {
    // A field that refuses the wheel does not end the climb; a node above it may still scroll.
    if (n->Kind() != kCharEditText || !n->editText || !n->editText->WheelEnabled()) continue;
    n->editText->ScrollLines(-delta);
    FocusDispatch::ReportFieldScroll(player, n);
    n->MarkDirty();
    break;
  }
  ScriptValue args[5];
  MemContext* context = player->Context();
  args[0].SetNumber(context, delta);
  // With nothing under the pointer there is no clip, and the second argument keeps its initial
  // value so the later ones hold their positions.
  SpriteInstance* clip = top ? top->OwnerClip() : nullptr;
  if (clip) args[1].SetObject(clip->Object());
  args[2].SetNumber(context, pointer);
  args[3].SetNumber(context, x);
  args[4].SetNumber(context, y);
  const bool result = BroadcastToClass(player, "Mouse", "onMouseWheel", args, 5);
  for (ScriptValue& v : args) v.Clear();
  return result;
}

// --- text-field listeners -------------------------------------------------------------

TextFieldListeners::Entry** TextFieldListeners::Bucket(uint32_t kind, bool group, const DisplayNode* node) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(node);
  // The low three bits are dropped because alignment tends to make them equal in all node
  // addresses, which would crowd the entries into few buckets. Address 0x1008 gives 0x201 before
  // the modulo.
  return &tables_[group ? 1 : 0][kind][(key >> 3) % kBuckets];
}

TextFieldListeners::Entry* TextFieldListeners::Find(uint32_t kind, bool group, const DisplayNode* node) {
  for (Entry* e = *Bucket(kind, group, node); e; e = e->next)
    if (e->node == node) return e;
  return nullptr;
}

bool TextFieldListeners::TableEmpty(uint32_t kind, bool group) const {
  for (const Entry* e : tables_[group ? 1 : 0][kind])
    if (e) return false;
  return true;
}

void TextFieldListeners::Clear() {
  for (auto& group : tables_)
    for (auto& table : group)
      for (Entry*& head : table)
        while (Entry* e = head) {
          // The head moves on before the entry is freed, and the pin is undone while the value
          // still refers to the object.
          head = e->next;
          if (ScriptObject* o = e->listener.GetObject()) o->Unpin();
          e->listener.Clear();
          PlyxMem::FreeEntry(e);
        }
}

bool TextFieldListeners::Remove(uint32_t kind, DisplayNode* node, bool group) {
  if (kind >= kKinds || !node) return false;
  // Walks the links rather than the entries, so the bucket head and a middle entry are unlinked by
  // the same assignment. Stopping at the first match is enough, as Register keeps one entry per
  // node, kind and group.
  for (Entry** at = Bucket(kind, group, node); *at; at = &(*at)->next) {
    if ((*at)->node != node) continue;
    Entry* e = *at;
    *at = e->next;
    if (ScriptObject* o = e->listener.GetObject()) o->Unpin();
    e->listener.Clear();
    PlyxMem::FreeEntry(e);
    return true;
  }
  return false;
}

// The tables hold plain node pointers, so this must run before a node's memory is released or
// reused.
void TextFieldListeners::ForgetNode(const DisplayNode* node) {
  for (uint32_t g = 0; g < 2; ++g)
    for (uint32_t k = 0; k < kKinds; ++k) Remove(k, const_cast<DisplayNode*>(node), g == 1);
}

// Replaces any earlier entry for the same node, kind and group. A null listener makes this a plain
// removal, and the result then says whether there was an entry.
bool TextFieldListeners::Register(uint32_t kind, DisplayNode* node, ScriptObject* listener, bool group) {
  if (!player_ || kind >= kKinds || !node) return false;
  const bool removed = Remove(kind, node, group);
  if (!listener) return removed;
  void* block = MemContext::Alloc(player_->Context(), sizeof(Entry));
  if (!block) return false;
  Entry* e = new (block) Entry();
  e->node = node;
  // Pinned: the collector does not see into the tables.
  e->listener.SetObject(listener);
  listener->Pin();
  Entry** head = Bucket(kind, group, node);
  e->next = *head;
  *head = e;
  // Only kind 0 tells the fields at once; the other kinds wait for a Report. The entry is already
  // linked, so script called from here finds it in place.
  if (kind == 0) NotifySubtree(kind, node, listener, group);
  return true;
}

// Depth first from the start node: a node below it with its own entry is
// left to that entry, its subtree too.
void TextFieldListeners::NotifySubtree(uint32_t kind, DisplayNode* start, ScriptObject* listener, bool group) {
  if (start->Kind() == kCharEditText) Notify(listener, start, group);
  uint32_t guard = 0;
  DisplayNode* n = start->firstChild;
  // The guard bounds the walk to fewer than 0x100000 steps, should script called on the way
  // rearrange the tree.
  while (n && n != start && ++guard < 0x100000) {
    const bool own = Find(kind, group, n) != nullptr;
    if (!own && n->Kind() == kCharEditText) Notify(listener, n, group);
    if (!own && n->firstChild) {
      n = n->firstChild;
      continue;
    }
    while (n && n != start && !n->next) n = n->parent;
    // Climbing back to the start ends the walk. With children A and B under the start and A1 under
    // A, the order is A, A1, B; if A has its own entry, A1 is skipped along with it.
    if (!n || n == start) break;
    n = n->next;
  }
}

bool TextFieldListeners::Report(uint32_t kind, DisplayNode* field, bool group) {
  if (!player_ || kind >= kKinds || !field || TableEmpty(kind, group)) return false;
  // The nearest entry decides alone: if its listener cannot be called, nodes further up are not
  // tried.
  for (DisplayNode* n = field; n; n = n->parent)
    if (Entry* e = Find(kind, group, n)) {
      ScriptValue listener;
      // Copied out because the listener's script may remove or replace the entry, which is not
      // touched after the call.
      listener.Assign(player_->Context(), e->listener);
      const bool notified = Notify(listener.GetObject(), field, group);
      listener.Clear();
      return notified;
    }
  return false;
}

bool TextFieldListeners::Notify(ScriptObject* listener, DisplayNode* field, bool group) {
  // The field's sprite supplies the object passed as first argument, so a field without one cannot
  // be reported.
  if (!listener || !field->sprite) return false;
  // The second group's font test: the host's twin of the font the field's
  // text format names must carry flag B.
  EditText* text = group ? field->editText : nullptr;
  const bool fontPasses =
      text && PlyxPort::FontFlagB(player_->GetHostContext(), text->Renderer().HostFontOf(&text->NewTextFormat())) != 0;
  if (group && !fontPasses) return false;
  ScriptValue args[2];
  args[0].SetObject(field->sprite->Object());
  // Always false for the first group, where no font is tested, and true for the second, which gets
  // here only after passing.
  args[1].SetBoolean(fontPasses);
  // The callee: the listener's member named "" when it is a script
  // function, the listener itself when it has no such object member.
  ScriptValue member, callee;
  const bool has = player_->GetMemberByName(listener, "", &member) && member.GetObject();
  if (!has) {
    callee.SetObject(listener);
  } else if (member.GetObject()->IsCallable() && !member.GetObject()->Native()->handler) {
    callee.Assign(player_->Context(), member);
  }
  bool called = false;
  if (callee.GetObject() && callee.GetObject()->IsCallable()) {
    ScriptValue result;
    // The result reports whether the call was made, as CallFunction tells it; what the script
    // returned is dropped.
    called = player_->CallFunction(callee, listener, args, 2, &result);
    if (player_->Interp() && player_->Interp()->HasPending()) player_->ExecuteActions(true);
    result.Clear();
  }
  member.Clear();
  callee.Clear();
  for (ScriptValue& v : args) v.Clear();
  return called;
}

}  // namespace plyx
