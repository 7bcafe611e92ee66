#pragma once
// The state script library (State_): scripts add state kits to a state
// modifier, build and edit its state tree, drive the tree's nodes and read
// and write its variables. Most functions are the ACT_ functions of the
// same name, registered again under the state kind: on a state modifier
// they act on its own tree whatever tree argument the script passes. The
// functions below are the state library's own.
//
// Every function needs a state modifier as the call's receiver; without
// one it answers neutrally (0, -1, null) and changes nothing.
#include <cstdint>

class Modifier;

namespace anim {

// Loads the kit at once and lists it (flag 1) unless it is listed already;
// the list keeps one preloader reference per kit.
void State_AddStateKit(Modifier* m, int64_t key);
// A node of the kind under the parent, or the new root for parent 0; 0
// when the parent is not a live node of the state tree (-1 included).
int64_t State_NodeAdd(Modifier* m, int64_t tree, int64_t kind, int64_t parent);
// Takes its two arguments and does nothing else.
void State_DataCreate(Modifier* m, int64_t a, int64_t b);
// The data-tree handle of an action and item (bit 31 set); no kit needed.
int64_t State_DataTreeGet(Modifier* m, int64_t a, int64_t i);
// Action nodes: the action index without flags; node 0 is ignored.
void State_NodeActionSet(Modifier* m, int64_t tree, int64_t node, int64_t a);
int64_t State_NodeActionGet(Modifier* m, int64_t tree, int64_t node);
// State nodes: the first call gives the node this modifier's kits; then
// the node plays the state of the name (a name no kit holds clears it).
void State_NodeStateSet(Modifier* m, int64_t tree, int64_t node, int64_t name);
// The node's current state's name as a script word ("" for an unnamed
// state); 0 without a state or for other nodes.
int64_t State_NodeStateGet(Modifier* m, int64_t tree, int64_t node);

// Inserts the 42 functions under the kind.
void State_RegisterLibrary(uint32_t kind);

}  // namespace anim
