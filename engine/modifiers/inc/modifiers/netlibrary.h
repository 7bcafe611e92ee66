#pragma once
// The NET_ script library and the network searches. Node arguments are
// node indexes; one outside the network reads as nothing (-1, 0 or a zero
// vector) and changes nothing. The search settings are engine-wide and
// apply to the next search call only: every search (and every network
// refresh) puts them back to their defaults.
#include <cstdint>

#include "kernel/math/vector.h"
#include "script/scriptword.h"

class Modifier;

namespace netlib {

struct FunctionEntry {
  uint32_t mu32_Number;  // the id is the kind plus number << 16
  const char* mpsz_Name;
  void* mp_Native;
};
const FunctionEntry* GetFunctions(uint32_t* count);
inline constexpr uint32_t kFunctionCount = 26;
// Links collected per node by the next-node choices.
inline constexpr uint32_t kMaxCollected = 100;

enum SearchSetting : int32_t {
  kRequiredCapa = 0,
  kExcludedCapa = 1,
  kRequiredObjectBits = 2,
  kExcludedObjectBits = 3,
  kStopOnObjectBits = 4,
};

int32_t NET_GetNodeCount(Modifier* net);
int32_t NET_NextRank(Modifier* net, int32_t node, int32_t rank);
int32_t NET_NextRandom(Modifier* net, int32_t node);
int32_t NET_NextSight(Modifier* net, int32_t node, mth::Vector3 direction);
int32_t NET_NearestNodeOfPos(Modifier* net, mth::Vector3 position);
int32_t NET_NodeByBoxPos(Modifier* net, mth::Vector3 position);
int32_t NET_LinkCapaGet(Modifier* net, int32_t a, int32_t b);
void NET_LinkCapaSet(Modifier* net, int32_t a, int32_t b, int32_t set, int32_t clear);
int32_t NET_NodeLinkGetCount(Modifier* net, int32_t node);
mth::Vector3 NET_NodeGetPos(Modifier* net, int32_t node);
script::Word NET_NodeGetObj(Modifier* net, int32_t node);
int32_t NET_MergeIDGet(Modifier* net);
int32_t NET_ObjGetNode(Modifier* net, script::Word object);
void NET_NodeSetPound(Modifier* net, int32_t node, float pound);
float NET_NodeGetPound(Modifier* net, int32_t node);
void NET_LinkUserVectorSet(Modifier* net, int32_t a, int32_t b, int32_t index, mth::Vector3 value);
mth::Vector3 NET_LinkUserVectorGet(Modifier* net, int32_t a, int32_t b, int32_t index);
// The path from goal back to start written into path (goal first), at
// most capacity nodes; the count written, 0 without a path. A capacity
// below 1 or a start without object finds nothing.
int32_t NET_ShortPath(Modifier* net, int32_t* path, int32_t capacity, int32_t start, int32_t goal);
int32_t NET_ShortPathDijkstra(Modifier* net, int32_t* path, int32_t capacity, int32_t start, int32_t goal);
void NET_ShortSetParams(int32_t kind, int32_t value);
// The cost of the path the last successful search returned; 0 after a
// search that found none.
float NET_ShortGetDist();
int32_t NET_ShortGetFilteredCount(Modifier* net);
int32_t NET_ShortGetFilteredNode(Modifier* net, int32_t i);
void NET_CustomBitsSet(Modifier* net, int32_t set, int32_t clear);
int32_t NET_CustomBitsGet(Modifier* net);
int32_t NET_LinkFlagGet(Modifier* net, int32_t a, int32_t b);

// The current value of a setting (tests).
int32_t GetSearchSetting(int32_t kind);

}  // namespace netlib

// The five search settings back at their defaults.
void NET_ResetSearchSettings();
// Registers the 4-byte value type and NET_ under the kind's id.
void NET_RegisterLibrary(uint32_t kind);
