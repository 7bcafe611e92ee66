#pragma once
// Extended events: names the game raises and script listeners receive
// ("ExtendedEvents.<name>.addListener(o)"; the game's event then calls
// o.onEvent(arguments...) from the player's pending-event queue). Native
// group 2400 builds the registry and the event objects.
#include <cstdint>

#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class PlyxApiValue;
class ScriptObject;
struct NativeCall;

class ExtendedEventsRegistry {
 public:
  // Native functions carry a 32-bit data word, so an event object's
  // methods name their record by id rather than by address.
  struct EventRecord {
    char* name;
    uint16_t listeners;
    uint32_t id;
  };
  struct ListenerPair {
    EventRecord* event;
    ScriptValue listener;
  };

  explicit ExtendedEventsRegistry(PlayerCore* player) : player_(player) {}
  ~ExtendedEventsRegistry() { Clear(); }
  ExtendedEventsRegistry(const ExtendedEventsRegistry&) = delete;
  ExtendedEventsRegistry& operator=(const ExtendedEventsRegistry&) = delete;

  // Makes the two lists once; false when memory runs out.
  bool Setup();
  bool Initialized() const { return initialized_; }
  // The first record of that name, or null.
  EventRecord* FindEvent(const char* name) const;
  // The live record of that id, or null.
  EventRecord* FindById(uint32_t id) const;
  // Registers a name read from ExtendedEvents: the event object replaces
  // the member, the host is told. True when known already or the host
  // accepted it.
  bool RegisterName(const char* name);
  bool AddListener(EventRecord* event, ScriptObject* listener);
  bool RemoveListener(EventRecord* event, ScriptObject* listener);
  // The host raises an event: values[0] is its name, the rest arguments.
  // 0 nothing to do, 6 unknown name or no registry, 1 calls were queued.
  int32_t Dispatch(const PlyxApiValue* values, int32_t count);
  uint32_t ListenerCount() const { return listeners_.count; }
  // Frees every record and pair (the player goes).
  void Clear();

 private:
  bool CreateEventObject(EventRecord* event);
  void DropEvent(EventRecord* event);

  PlayerCore* player_;
  PointerArray events_;
  PointerArray listeners_;
  bool initialized_ = false;
  uint32_t nextId_ = 1;
};

void ExtendedEventsNatives(NativeCall& call, uint32_t index);  // group 2400

}  // namespace plyx
