#pragma once
// The network searches' shared pieces, used by the NET_ library.
#include <cstdint>

#include "world/network.h"

class Gao;

namespace netsearch {

// The object filter cleared and the settings at their defaults.
void EndSearch();
void SetSetting(int32_t kind, int32_t value);
int32_t GetSetting(int32_t kind);
float LastPathDistance();
void SetLastPathDistance(float distance);
// A node whose object the object-bit settings select.
bool Matches(const Gao* object);
bool Usable(const Modifier_NET& net, const NetworkLink& link);
// The targets of the node's usable links, in link order, at most limit.
uint32_t CollectUsable(Modifier_NET& net, uint32_t node, uint32_t* targets, uint32_t limit);
// Valid start and goal indexes; heuristic off for the plain search.
int32_t ShortPath(Modifier_NET& net, int32_t* path, int32_t capacity, uint32_t start, uint32_t goal, bool heuristic);

}  // namespace netsearch
