#pragma once
// Events the player raises outside any timeline: broadcasts to one
// broadcaster object or to a class object ("Stage", "Mouse", "Key",
// "Selection") of every security domain, the mouse-wheel entry, and the
// host's listeners for text-field changes.
#include <cstdint>

#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
struct DisplayNode;

// Calls object.broadcastMessage(eventName, args...) and runs what it
// queued; true only when the broadcast answered the boolean true (it has
// at least one listener). A reference to a clip that is gone is passed as
// null.
bool BroadcastToListeners(PlayerCore* player, ScriptObject* object, const char* eventName, const ScriptValue* args,
                          uint32_t count);
// BroadcastToListeners on the class object of that name on the global
// object of every security domain, in the domain list's order, each under a
// movie context of its domain; the result of the last broadcast made.
bool BroadcastToClass(PlayerCore* player, const char* className, const char* eventName, const ScriptValue* args,
                      uint32_t count);
// Empties the listener list ("_listeners") of the class object of that
// name on the global object of every security domain.
void ClearClassListeners(PlayerCore* player, const char* className);
// A wheel turn reported by the host: broadcasts "onMouseWheel" (delta,
// clip under the pointer, pointer, x, y) to Mouse. False when the player is
// dead or the movie has not started.
bool MouseWheel(PlayerCore* player, uint32_t pointer, int32_t delta, int32_t x, int32_t y);

// The host's listeners for text-field changes: two groups of three tables
// (kind 0 a field was created, 1 its text was set, 2 its format was set),
// each mapping a display node to one listener object.
class TextFieldListeners {
 public:
  static constexpr uint32_t kKinds = 3;
  static constexpr uint32_t kBuckets = 31;

  void Init(PlayerCore* player) { player_ = player; }
  // Drops every entry (shutdown).
  void Clear();
  // Replaces the node's entry; with a listener of kind 0 it is told at
  // once about the fields that already exist under the node.
  bool Register(uint32_t kind, DisplayNode* node, ScriptObject* listener, bool group);
  bool Remove(uint32_t kind, DisplayNode* node, bool group);
  // A change of a field: the nearest node from the field up that has an
  // entry in that table is notified.
  bool Report(uint32_t kind, DisplayNode* field, bool group);
  // A node that goes away leaves every table.
  void ForgetNode(const DisplayNode* node);

 private:
  struct Entry {
    Entry* next;
    const DisplayNode* node;
    ScriptValue listener;
  };
  Entry** Bucket(uint32_t kind, bool group, const DisplayNode* node);
  Entry* Find(uint32_t kind, bool group, const DisplayNode* node);
  bool TableEmpty(uint32_t kind, bool group) const;
  void NotifySubtree(uint32_t kind, DisplayNode* start, ScriptObject* listener, bool group);
  bool Notify(ScriptObject* listener, DisplayNode* field, bool group);

  PlayerCore* player_ = nullptr;
  Entry* tables_[2][kKinds][kBuckets] = {};
};

}  // namespace plyx
