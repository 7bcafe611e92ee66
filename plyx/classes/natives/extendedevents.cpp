/*
 * Lets a script name host events, attach listener objects to them and have each listener's onEvent
 * called when the host raises the event. Native 256 prepares the registry and native 0 registers a
 * name, which publishes an object whose two methods carry the record's id. Dispatch doesn't call
 * script itself: it queues an ExtendedEventCall for each listener of the event, and Run makes the
 * call later. Removing an event's last listener also withdraws the event and frees its record, so
 * the name must be registered again before it can be used.
 */
#include "plyx/classes/natives/extendedevents.h"

#include <cstring>
#include <initializer_list>

#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

constexpr uint32_t kMaxEventArgs = 32;
constexpr uint16_t kExtendedInput = 64;

// One listener's call, run when the pending-event queue reaches it.
class ExtendedEventCall final : public PlayerEvent {
 public:
  ExtendedEventCall() : PlayerEvent(PlayerEvent::kExtendedCall) {}
  ~ExtendedEventCall() override {
    listener.Clear();
    // Dispatch fills args from the front and then sets count, so the slots past count were never
    // assigned.
    for (uint32_t i = 0; i < count; ++i) args[i].Clear();
  }
  void Run(PlayerCore* player) override {
    ScriptObject* o = listener.GetObject();
    if (!o) return;
    ScriptValue method, result;
    // The listener's call is a user input of its own (kind 64) while it
    // runs; the context before it comes back afterwards.
    const uint16_t kind = player->CurrentInputKind();
    const uint32_t inputs = player->UserInputCount();
    player->SetCurrentInput(kExtendedInput, nullptr, true);
    // A listener without an onEvent object is passed over, but the input context is still restored
    // below.
    if (player->GetMemberByName(o, "onEvent", &method) && method.GetObject())
      player->CallFunction(method, o, args, static_cast<int32_t>(count), &result);
    player->RestoreInput(kind, inputs);
    method.Clear();
    result.Clear();
  }
  ScriptValue listener;
  ScriptValue args[kMaxEventArgs];
  uint32_t count = 0;
};

// The object returned is the one held by holder, so a caller clears holder only after its last use
// of the pointer.
ScriptObject* ExtendedEventsObject(PlayerCore* player, ScriptValue* holder) {
  ScriptObject* global = GetGlobalObject(player, false);
  return global && player->GetMemberByName(global, "ExtendedEvents", holder) ? holder->GetObject() : nullptr;
}

// Shared body of both methods. data is the event's id from SetNativeData; no registry, no record,
// no argument or an argument that is no object all give false.
void EventMethod(NativeCall& call, uint32_t data, bool add) {
  ExtendedEventsRegistry* registry = call.player->ExtendedEvents(false);
  // A method of an event withdrawn meanwhile finds no record.
  ExtendedEventsRegistry::EventRecord* event = registry ? registry->FindById(data) : nullptr;
  bool ok = false;
  if (event && call.argCount >= 1) {
    ScriptObject* listener = call.args[0].Inner().GetObject();
    ok = listener && (add ? registry->AddListener(event, listener) : registry->RemoveListener(event, listener));
  }
  call.result->SetBoolean(ok);
}

void AddListenerNative(NativeCall& call, uint32_t data) { EventMethod(call, data, true); }
void RemoveListenerNative(NativeCall& call, uint32_t data) { EventMethod(call, data, false); }

}  // namespace

bool ExtendedEventsRegistry::Setup() {
  if (initialized_) return true;
  events_.context = listeners_.context = player_->Context();
  // Either both lists grow or both are freed, so initialized_ stands for two usable lists and a
  // failed call can be repeated.
  if (!events_.Grow() || !listeners_.Grow()) {
    events_.Free();
    listeners_.Free();
    return false;
  }
  initialized_ = true;
  return true;
}

ExtendedEventsRegistry::EventRecord* ExtendedEventsRegistry::FindEvent(const char* name) const {
  for (uint32_t i = 0; name && i < events_.count; ++i) {
    auto* e = static_cast<EventRecord*>(events_.items[i]);
    if (std::strcmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

// Ids come from nextId_ and a name registered again gets a new one, so methods a script kept from
// a dropped event don't reach its successor.
ExtendedEventsRegistry::EventRecord* ExtendedEventsRegistry::FindById(uint32_t id) const {
  for (uint32_t i = 0; i < events_.count; ++i) {
    auto* e = static_cast<EventRecord*>(events_.items[i]);
    if (e->id == id) return e;
  }
  return nullptr;
}

bool ExtendedEventsRegistry::RegisterName(const char* name) {
  if (!initialized_ || !name) return false;
  if (FindEvent(name)) return true;
  const size_t length = std::strlen(name);
  auto* e = static_cast<EventRecord*>(MemContext::Alloc(player_->Context(), sizeof(EventRecord)));
  char* copy = static_cast<char*>(MemContext::Alloc(player_->Context(), length + 1));
  // Push comes last in the test, so the record is listed only once both blocks exist, and a
  // failure leaves nothing in events_ to take out.
  if (!e || !copy || !events_.Push(e)) {
    PlyxMem::FreeEntry(e);
    PlyxMem::FreeEntry(copy);
    return false;
  }
  std::memcpy(copy, name, length + 1);
  e->name = copy;
  e->listeners = 0;
  e->id = nextId_++;
  if (!CreateEventObject(e)) return false;
  // Announced last, once the record and the script object are in place.
  return PlyxPort::AnnounceExtendedEvent(player_->GetHostContext(), name) > 0;
}

bool ExtendedEventsRegistry::CreateEventObject(EventRecord* event) {
  ScriptValue holder, object;
  ScriptObject* events = ExtendedEventsObject(player_, &holder);
  bool ok = events && player_->SetNewObject(&object, false);
  if (ok) {
    SetObjectPrototype(player_, object.GetObject(), "Object");
    struct Method {
      const char* name;
      NativeHandler handler;
    };
    for (const Method& m : {Method{"addListener", &AddListenerNative}, Method{"removeListener", &RemoveListenerNative}}) {
      ScriptValue fn;
      if (player_->SetNewObject(&fn, true)) {
        fn.GetObject()->SetNativeHandler(m.handler);
        fn.GetObject()->SetNativeData(event->id);
        object.GetObject()->SetMember(m.name, fn, true, 0, true);
      }
      fn.Clear();
    }
    ok = events->SetMember(event->name, object, true, 7, false) != nullptr;
  }
  object.Clear();
  holder.Clear();
  return ok;
}

bool ExtendedEventsRegistry::AddListener(EventRecord* event, ScriptObject* listener) {
  for (uint32_t i = 0; i < listeners_.count; ++i) {
    auto* p = static_cast<ListenerPair*>(listeners_.items[i]);
    // Adding the same object twice succeeds without a second pair, which keeps one pin and one
    // count for each pair.
    if (p->event == event && p->listener.GetObject() == listener) return true;
  }
  void* block = MemContext::Alloc(player_->Context(), sizeof(ListenerPair));
  if (!block) return false;
  // Alloc returns raw memory, so the pair is constructed in place and its destructor is called by
  // hand before FreeEntry.
  auto* pair = new (block) ListenerPair{event, ScriptValue()};
  if (!listeners_.Push(pair)) {
    pair->~ListenerPair();
    PlyxMem::FreeEntry(pair);
    return false;
  }
  // Pinned: the collector does not see into the registry.
  pair->listener.SetObject(listener);
  listener->Pin();
  ++event->listeners;
  return true;
}

bool ExtendedEventsRegistry::RemoveListener(EventRecord* event, ScriptObject* listener) {
  for (uint32_t i = 0; i < listeners_.count; ++i) {
    auto* p = static_cast<ListenerPair*>(listeners_.items[i]);
    if (p->event != event || p->listener.GetObject() != listener) continue;
    // Closes the gap and keeps the order of the rest: with three pairs and i = 0, two pointers
    // move down.
    std::memmove(listeners_.items + i, listeners_.items + i + 1, (listeners_.count - i - 1) * sizeof(void*));
    --listeners_.count;
    listener->Unpin();
    p->listener.Clear();
    p->~ListenerPair();
    PlyxMem::FreeEntry(p);
    // DropEvent frees the record, so event must not be used after this call.
    if (--event->listeners == 0) DropEvent(event);
    return true;
  }
  return false;
}

void ExtendedEventsRegistry::DropEvent(EventRecord* event) {
  ScriptValue holder;
  // The member and the host's entry are both removed by name, so they go before the name is freed.
  if (ScriptObject* events = ExtendedEventsObject(player_, &holder)) events->DeleteMemberByName(event->name);
  holder.Clear();
  PlyxPort::WithdrawExtendedEvent(player_->GetHostContext(), event->name);
  for (uint32_t i = 0; i < events_.count; ++i) {
    if (events_.items[i] != event) continue;
    std::memmove(events_.items + i, events_.items + i + 1, (events_.count - i - 1) * sizeof(void*));
    --events_.count;
    break;
  }
  PlyxMem::FreeEntry(event->name);
  PlyxMem::FreeEntry(event);
}

int32_t ExtendedEventsRegistry::Dispatch(const PlyxApiValue* values, int32_t count) {
  if (count <= 0 || !values) return 0;
  if (!initialized_) return 6;
  char* name = player_->ValueToString(values[0].Value());
  EventRecord* event = name ? FindEvent(name) : nullptr;
  PlyxMem::FreeEntry(name);
  if (!event) return 6;
  if (event->listeners == 0) return 0;
  int32_t result = 0;
  // The name takes values[0], so count - 1 arguments follow, cut to kMaxEventArgs: a count of 40
  // leaves 39, and 32 are passed.
  const uint32_t argCount = static_cast<uint32_t>(count - 1) < kMaxEventArgs ? static_cast<uint32_t>(count - 1)
                                                                             : kMaxEventArgs;
  for (uint32_t i = 0; i < listeners_.count; ++i) {
    auto* p = static_cast<ListenerPair*>(listeners_.items[i]);
    if (p->event != event) continue;
    auto* call = PlayerEvent::Make<ExtendedEventCall>(player_->Context());
    if (!call) continue;
    // The call holds the listener itself, so removing that listener before the queue gets here
    // doesn't cancel the call.
    call->listener.Assign(player_->Context(), p->listener);
    for (uint32_t a = 0; a < argCount; ++a) values[a + 1].CopyTo(&call->args[a]);
    call->count = argCount;
    if (player_->QueueEvent(call, true)) result = 1;
  }
  return result;
}

void ExtendedEventsRegistry::Clear() {
  for (uint32_t i = 0; i < listeners_.count; ++i) {
    auto* p = static_cast<ListenerPair*>(listeners_.items[i]);
    // Gives back the pin that AddListener took for this pair.
    if (ScriptObject* o = p->listener.GetObject()) o->Unpin();
    p->listener.Clear();
    p->~ListenerPair();
    PlyxMem::FreeEntry(p);
  }
  for (uint32_t i = 0; i < events_.count; ++i) {
    auto* e = static_cast<EventRecord*>(events_.items[i]);
    PlyxMem::FreeEntry(e->name);
    PlyxMem::FreeEntry(e);
  }
  events_.Free();
  listeners_.Free();
  // RegisterName and Dispatch refuse work from here on until Setup has run again.
  initialized_ = false;
}

void ExtendedEventsNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 256) {
    ExtendedEventsRegistry* registry = player->ExtendedEvents(true);
    call.result->SetBoolean(registry && registry->Setup());
    return;
  }
  if (index != 0 || call.argCount != 1 || call.args[0].Inner().GetType() != ScriptValue::kString) return;
  // This may return null, and the answer is then false.
  ExtendedEventsRegistry* registry = player->ExtendedEvents(false);
  char* name = player->ValueToString(call.args[0]);
  const bool ok = registry && name && registry->RegisterName(name);
  PlyxMem::FreeEntry(name);
  call.result->SetBoolean(ok);
}

}  // namespace plyx
