/*
 * Lets scripts query and edit a node network: they can step from node to node, find paths, and
 * read or change links, poundings and custom bits. A script handle is first narrowed to a network
 * and its node indexes are checked, so a wrong handle or index gives a neutral result such as -1,
 * 0 or a zero vector instead of an access out of range. The walking itself is done by netsearch,
 * whose settings are engine-wide: a script sets them, runs one search, and the search puts them
 * back to their defaults. A table pairs the native functions with their script handlers, and
 * registration walks that table once for a given kind.
 */
#include "modifiers/netlibrary.h"

#include <cmath>

#include "kernel/math/tables.h"
#include "mdfscript.h"
#include "modifiers/modifier_netkind.h"
#include "netsearch.h"
#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "world/gao.h"
#include "world/worldfilters.h"

namespace netlib {
namespace {

// The cast can give null, so callers test the result before they use it.
Modifier_NET* Network(Modifier* net) { return Modifier::As<Modifier_NET>(net); }

// The sign is tested before the cast: -1 turned into an unsigned number would be 4294967295, and
// the order keeps that conversion out of the comparison.
bool ValidNode(const Modifier_NET* net, int32_t node) {
  return net != nullptr && node >= 0 && uint32_t(node) < net->m_Nodes.size();
}

// Joins the cast and the index check, so a non-null result means that m_Nodes[node] may be indexed
// directly.
Modifier_NET* NetworkWithNode(Modifier* modifier, int32_t node) {
  Modifier_NET* net = Network(modifier);
  return ValidNode(net, node) ? net : nullptr;
}

// The link a to b (looked up by b's object); null when there is none.
NetworkLink* NetLinkOf(Modifier* modifier, int32_t a, int32_t b) {
  Modifier_NET* net = Network(modifier);
  // Both ends are checked because the lookup takes plain unsigned indexes. The link has a
  // direction: a to b and b to a are separate lookups.
  if (!ValidNode(net, a) || !ValidNode(net, b)) return nullptr;
  return net->FindLinkByIndex(uint32_t(a), uint32_t(b));
}

// Shared by both native path functions and by the script handlers. Returns the number of nodes
// written to path, which is 0 when an argument is rejected.
int32_t NetSearch(Modifier* modifier, int32_t* path, int32_t capacity, int32_t start, int32_t goal, bool heuristic) {
  Modifier_NET* net = Network(modifier);
  int32_t written = 0;
  if (path != nullptr && ValidNode(net, start) && ValidNode(net, goal))
    written = netsearch::ShortPath(*net, path, capacity, uint32_t(start), uint32_t(goal), heuristic);
  // Runs even when the arguments were rejected, so settings meant for this search cannot leak into
  // the next one.
  netsearch::EndSearch();
  return written;
}

}  // namespace

int32_t NET_GetNodeCount(Modifier* net) {
  Modifier_NET* n = Network(net);
  return n != nullptr ? int32_t(n->m_Nodes.size()) : 0;
}

// Picks the rank-th usable link of the node, counted from 0 in link order. Links the current
// settings reject take no rank: if the second of three links is rejected, rank 1 gives the third
// link's target. A rank past the end gives -1, which lets a script loop until it sees that value.
int32_t NET_NextRank(Modifier* modifier, int32_t node, int32_t rank) {
  int32_t result = -1;
  if (Modifier_NET* net = NetworkWithNode(modifier, node)) {
    uint32_t targets[kMaxCollected];
    const uint32_t n = netsearch::CollectUsable(*net, uint32_t(node), targets, kMaxCollected);
    if (rank >= 0 && uint32_t(rank) < n) result = int32_t(targets[rank]);
  }
  // Ends the search, so a script that steps through the ranks with its own settings has to set
  // them again before each call.
  netsearch::EndSearch();
  return result;
}

int32_t NET_NextRandom(Modifier* modifier, int32_t node) {
  int32_t result = -1;
  if (Modifier_NET* net = NetworkWithNode(modifier, node)) {
    uint32_t targets[kMaxCollected];
    const uint32_t n = netsearch::CollectUsable(*net, uint32_t(node), targets, kMaxCollected);
    // The test for zero also guards the remainder, which is undefined for a divisor of 0. A node
    // with no usable link gives -1.
    if (n != 0) result = int32_t(targets[mth::FastRandom::Next() % n]);
  }
  netsearch::EndSearch();
  return result;
}

// Chooses the usable neighbour whose direction from the node lies closest to the given one. It
// compares cosines, so distance plays no part.
int32_t NET_NextSight(Modifier* modifier, int32_t node, mth::Vector3 direction) {
  Modifier_NET* net = NetworkWithNode(modifier, node);
  Gao* from = net != nullptr ? net->m_Nodes[size_t(node)].mp_Object : nullptr;
  if (from == nullptr) return -1;
  const float length = std::sqrt(direction.Dot(direction));
  // A zero direction is left as it is. Each score is then 0, and the first usable target with an
  // object wins.
  if (length > 0.0f) direction = direction * (1.0f / length);
  uint32_t targets[kMaxCollected];
  const uint32_t n = netsearch::CollectUsable(*net, uint32_t(node), targets, kMaxCollected);
  const mth::Vector3 origin = from->GetGlobalPos();
  // Cosines lie between -1 and 1, so starting at -2 lets even a neighbour straight behind (score
  // -1) be chosen when it is the only one.
  float best = -2.0f;
  int32_t result = -1;
  for (uint32_t i = 0; i < n; ++i) {
    Gao* to = net->m_Nodes[targets[i]].mp_Object;
    if (to == nullptr) continue;
    mth::Vector3 u = to->GetGlobalPos() - origin;
    const float d = std::sqrt(u.Dot(u));
    // A neighbour at the very same position has no direction and scores 0: it loses to one ahead
    // (say 0.7) and beats one behind (say -0.3). The test avoids a division by zero.
    u = d > 0.0f ? u * (1.0f / d) : mth::Vector3();
    const float score = u.Dot(direction);
    if (score > best) {
      best = score;
      result = int32_t(targets[i]);
    }
  }
  netsearch::EndSearch();
  return result;
}

// Scans the nodes for the closest one whose object passes the world's filter; without a world,
// nodes with an object all qualify. On equal distances the lower index stays, because the
// comparison is strict.
int32_t NET_NearestNodeOfPos(Modifier* modifier, mth::Vector3 position) {
  Modifier_NET* net = Network(modifier);
  int32_t result = -1;
  if (net != nullptr) {
    WorldFilters* world = WorldFilters::Get();
    float best = 3.402822e38f;
    for (size_t i = 0; i < net->m_Nodes.size(); ++i) {
      Gao* object = net->m_Nodes[i].mp_Object;
      if (object == nullptr || (world != nullptr && !world->FilterAcceptsObject(object, nullptr))) continue;
      const mth::Vector3 d = object->GetGlobalPos() - position;
      // The squared distance orders the nodes the same way as the distance would and saves a
      // square root per node.
      const float distance = d.Dot(d);
      if (distance < best) {
        best = distance;
        result = int32_t(i);
      }
    }
  }
  // Only the object filter is cleared here. Unlike the link searches, this call leaves the search
  // settings as the script set them.
  if (WorldFilters* world = WorldFilters::Get()) world->ClearRayFilter(nullptr);
  return result;
}

// Uses the network's cells instead of a scan over the nodes, so a network without cells gives -1.
int32_t NET_NodeByBoxPos(Modifier* modifier, mth::Vector3 position) {
  Modifier_NET* net = Network(modifier);
  return net != nullptr && !net->m_Cells.empty() ? net->FindNodeAt(position, 0) : -1;
}

int32_t NET_LinkCapaGet(Modifier* net, int32_t a, int32_t b) {
  const NetworkLink* link = NetLinkOf(net, a, b);
  return link != nullptr ? int32_t(link->mu32_TypeMask) : 0;
}

void NET_LinkCapaSet(Modifier* net, int32_t a, int32_t b, int32_t set, int32_t clear) {
  // Bits are set first and cleared second, so a bit named in both ends up clear. With mask 5, set
  // 2 and clear 3, the mask becomes 7 and then 4.
  if (NetworkLink* link = NetLinkOf(net, a, b)) link->mu32_TypeMask = (link->mu32_TypeMask | uint32_t(set)) & ~uint32_t(clear);
}

// Counts the links accepted under the current settings, then resets those settings. The count has
// no upper limit here, while NET_NextRank reaches at most kMaxCollected targets.
int32_t NET_NodeLinkGetCount(Modifier* modifier, int32_t node) {
  int32_t count = 0;
  if (Modifier_NET* net = NetworkWithNode(modifier, node))
    for (const NetworkLink& link : net->m_Nodes[size_t(node)].m_Links) count += netsearch::Usable(*net, link) ? 1 : 0;
  netsearch::EndSearch();
  return count;
}

mth::Vector3 NET_NodeGetPos(Modifier* modifier, int32_t node) {
  Modifier_NET* net = NetworkWithNode(modifier, node);
  Gao* object = net != nullptr ? net->m_Nodes[size_t(node)].mp_Object : nullptr;
  return object != nullptr ? object->GetGlobalPos() : mth::Vector3();
}

script::Word NET_NodeGetObj(Modifier* modifier, int32_t node) {
  Modifier_NET* net = NetworkWithNode(modifier, node);
  return net != nullptr ? script::ToWord(net->m_Nodes[size_t(node)].mp_Object) : 0;
}

int32_t NET_MergeIDGet(Modifier* net) {
  Modifier_NET* n = Network(net);
  return n != nullptr ? int32_t(n->mu32_MergeId) : 0;
}

// Maps an object back to its node index; a word that does not give an object yields -1.
int32_t NET_ObjGetNode(Modifier* net, script::Word object) {
  Modifier_NET* n = Network(net);
  Gao* gao = script::FromWordAs<Gao>(object);
  return n != nullptr && gao != nullptr ? n->NodeIndex(gao) : -1;
}

// The value is added to the cost of a path each time the path leaves this node, so it steers the
// path searches away from or towards it.
void NET_NodeSetPound(Modifier* modifier, int32_t node, float pound) {
  if (Modifier_NET* net = NetworkWithNode(modifier, node)) net->m_Nodes[size_t(node)].mf_Pound = pound;
}

float NET_NodeGetPound(Modifier* modifier, int32_t node) {
  Modifier_NET* net = NetworkWithNode(modifier, node);
  return net != nullptr ? net->m_Nodes[size_t(node)].mf_Pound : 0.0f;
}

void NET_LinkUserVectorSet(Modifier* net, int32_t a, int32_t b, int32_t index, mth::Vector3 value) {
  NetworkLink* link = NetLinkOf(net, a, b);
  // A link holds two user vectors, and the test keeps the script's index inside that array; other
  // indexes are ignored.
  if (link != nullptr && (index == 0 || index == 1)) link->ma_UserVector[index] = value;
}

mth::Vector3 NET_LinkUserVectorGet(Modifier* net, int32_t a, int32_t b, int32_t index) {
  const NetworkLink* link = NetLinkOf(net, a, b);
  return link != nullptr && (index == 0 || index == 1) ? link->ma_UserVector[index] : mth::Vector3();
}

int32_t NET_ShortPath(Modifier* net, int32_t* path, int32_t capacity, int32_t start, int32_t goal) {
  return NetSearch(net, path, capacity, start, goal, true);
}

int32_t NET_ShortPathDijkstra(Modifier* net, int32_t* path, int32_t capacity, int32_t start, int32_t goal) {
  return NetSearch(net, path, capacity, start, goal, false);
}

void NET_ShortSetParams(int32_t kind, int32_t value) { netsearch::SetSetting(kind, value); }
// Ending a search does not reset this distance, so a script can read it after the path call. It is
// 0 when that search ran dry.
float NET_ShortGetDist() { return netsearch::LastPathDistance(); }

// The list is filled by the path search with nodes whose objects match the object bits. They stand
// in the order they were first met, not in path order, and may lie off the path.
int32_t NET_ShortGetFilteredCount(Modifier* net) {
  Modifier_NET* n = Network(net);
  return n != nullptr ? int32_t(n->m_PathList.size()) : 0;
}

int32_t NET_ShortGetFilteredNode(Modifier* net, int32_t i) {
  Modifier_NET* n = Network(net);
  return n != nullptr && i >= 0 && uint32_t(i) < n->m_PathList.size() ? int32_t(n->m_PathList[size_t(i)]) : -1;
}

void NET_CustomBitsSet(Modifier* net, int32_t set, int32_t clear) {
  // Clearing comes after setting, as for link masks, so clear wins for a bit named in both.
  if (Modifier_NET* n = Network(net)) n->mu32_Value1 = (n->mu32_Value1 | uint32_t(set)) & ~uint32_t(clear);
}

int32_t NET_CustomBitsGet(Modifier* net) {
  Modifier_NET* n = Network(net);
  return n != nullptr ? int32_t(n->mu32_Value1) : 0;
}

int32_t NET_LinkFlagGet(Modifier* net, int32_t a, int32_t b) {
  const NetworkLink* link = NetLinkOf(net, a, b);
  return link != nullptr ? int32_t(link->mu32_State) : 0;
}

int32_t GetSearchSetting(int32_t kind) { return netsearch::GetSetting(kind); }

namespace {

// The path searches: the array is a script variable passed by reference,
// checked for its whole capacity before anything is written.
template <bool Heuristic>
AIResult NetShortPathRun(AICell* instruction) {
  // The network is the script's current instance and not a popped argument.
  Modifier* net = SCR_TakeCurrentInstance();
  int32_t goal = 0, start = 0, capacity = 0;
  // Arguments come off the stack in reverse, so the last one, goal, is popped first and the array
  // comes last.
  if (!scriptlib::PopArg(&goal) || !scriptlib::PopArg(&start) || !scriptlib::PopArg(&capacity)) return kAIExitAbort;
  void* array = AIStack::Pop(4);
  if (array == nullptr) return kAIExitAbort;
  int32_t written = 0;
  if (capacity >= 1) {
    // The capacity is widened before the multiplication. A capacity of 0x40000000 times 4 would
    // wrap to 0 in 32 bits and pass the check for an empty range.
    if (!AIIsScriptMemory(array, uint64_t(uint32_t(capacity)) * 4)) return kAIExitAbort;
    written = NetSearch(net, static_cast<int32_t*>(array), capacity, start, goal, Heuristic);
  } else {
    // With no room for a result the search is skipped, but the settings still have to be reset as
    // NetSearch would do.
    netsearch::EndSearch();
  }
  return scriptlib::Next(instruction, scriptlib::PushResult(written));
}

// The 4-byte value literal: the value in cell 1, pushed by address.
AIResult NetLiteral4(AICell* instruction) {
  if (!AIStack::PushReference(instruction + 1, 4)) return kAIExitAbort;
  // Steps over two cells, the instruction and its value, so that the value is not run as an
  // instruction.
  return AINext(instruction, 2);
}

// Keeps the native entry and its script handler in one row, so that the two cannot drift apart.
struct NetRow {
  FunctionEntry m_Entry;
  AIHandler mp_Wrapper;
};

// The function is a template argument, so each one gets its own handler generated from its
// signature.
template <auto F>
NetRow NetFunction(uint32_t number, const char* name) {
  return {{number, name, mdfscript::Native(F)}, &mdfscript::Call<F>::Run};
}

// The numbers have gaps (113 is followed by 115, 123 by 130), so a row's position says nothing
// about its number. The two path searches name their handler by hand because their array argument
// needs the memory check in NetShortPathRun.
const NetRow kNetRows[] = {
    NetFunction<&NET_GetNodeCount>(102, "NET_GetNodeCount"),
    NetFunction<&NET_NextRank>(103, "NET_NextRank"),
    NetFunction<&NET_NextRandom>(104, "NET_NextRandom"),
    NetFunction<&NET_NextSight>(105, "NET_NextSight"),
    NetFunction<&NET_NearestNodeOfPos>(106, "NET_NearestNodeOfPos"),
    NetFunction<&NET_NodeByBoxPos>(107, "NET_NodeByBoxPos"),
    NetFunction<&NET_LinkCapaGet>(108, "NET_LinkCapaGet"),
    NetFunction<&NET_LinkCapaSet>(109, "NET_LinkCapaSet"),
    NetFunction<&NET_NodeLinkGetCount>(110, "NET_NodeLinkGetCount"),
    NetFunction<&NET_NodeGetPos>(111, "NET_NodeGetPos"),
    NetFunction<&NET_NodeGetObj>(112, "NET_NodeGetObj"),
    NetFunction<&NET_MergeIDGet>(113, "NET_MergeIDGet"),
    NetFunction<&NET_ObjGetNode>(115, "NET_ObjGetNode"),
    NetFunction<&NET_NodeSetPound>(116, "NET_NodeSetPound"),
    NetFunction<&NET_NodeGetPound>(117, "NET_NodeGetPound"),
    NetFunction<&NET_LinkUserVectorSet>(118, "NET_LinkUserVectorSet"),
    NetFunction<&NET_LinkUserVectorGet>(119, "NET_LinkUserVectorGet"),
    {{120, "NET_ShortPath", mdfscript::Native(&NET_ShortPath)}, &NetShortPathRun<true>},
    {{121, "NET_ShortPathDijkstra", mdfscript::Native(&NET_ShortPathDijkstra)}, &NetShortPathRun<false>},
    NetFunction<&NET_ShortSetParams>(122, "NET_ShortSetParams"),
    NetFunction<&NET_ShortGetDist>(123, "NET_ShortGetDist"),
    NetFunction<&NET_ShortGetFilteredCount>(130, "NET_ShortGetFilteredCount"),
    NetFunction<&NET_ShortGetFilteredNode>(131, "NET_ShortGetFilteredNode"),
    NetFunction<&NET_CustomBitsSet>(150, "NET_CustomBitsSet"),
    NetFunction<&NET_CustomBitsGet>(151, "NET_CustomBitsGet"),
    NetFunction<&NET_LinkFlagGet>(152, "NET_LinkFlagGet"),
};
// NetEntries copies exactly kFunctionCount rows, so a row added without raising that constant must
// not compile.
static_assert(sizeof(kNetRows) / sizeof(kNetRows[0]) == kFunctionCount);

// Copies the entries out of the rows, because GetFunctions hands out a contiguous array of
// FunctionEntry without the handlers between them.
struct NetEntries {
  FunctionEntry entries[kFunctionCount];
  NetEntries() {
    for (uint32_t i = 0; i < kFunctionCount; ++i) entries[i] = kNetRows[i].m_Entry;
  }
};

}  // namespace

const FunctionEntry* GetFunctions(uint32_t* count) {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid
  // for callers.
  static const NetEntries table;
  *count = kFunctionCount;
  return table.entries;
}

}  // namespace netlib

// Registers the 4-byte literal first and then the table's functions, all under the given kind.
void NET_RegisterLibrary(uint32_t kind) {
  AIFunctionRecord type{};
  type.mp_Wrapper = &netlib::NetLiteral4;
  type.mu32_Id = AIFunctionId(1, kind);
  type.mu32_Flags = 0x3;
  type.mu32_Kind = kAIKindValueType;
  type.mpsz_Name = "SCR_eval_TYPE_4";
  type.mu32_Size = 4;
  AIFunctionRegistry::Register(type);
  for (const netlib::NetRow& row : netlib::kNetRows)
    mdfscript::Register(row.m_Entry.mu32_Number, row.m_Entry.mpsz_Name, row.m_Entry.mp_Native, row.mp_Wrapper, kind);
}
