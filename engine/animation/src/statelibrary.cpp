// The state library's own functions.
#include "animation/statelibrary.h"

#include "actlibraryinternal.h"
#include "animation/modifier_act.h"
#include "animation/modifier_state.h"
#include "kernel/big/preloader.h"
#include "script/scriptword.h"

namespace anim {

using actlib::NodeArgAs;
using actlib::WordOf;

namespace {

// Each caller handles a null result itself, by doing nothing or by returning its own failure
// value.
Modifier_StateMdf* StateReceiver(Modifier* m) { return Modifier::As<Modifier_StateMdf>(m); }

}  // namespace

// Loads the kit while the script waits, then either hands it to the state modifier or gives it
// back, so no path keeps a kit that nobody holds.
void State_AddStateKit(Modifier* m, int64_t key) {
  Modifier_StateMdf* state = StateReceiver(m);
  loa::Interface* preloader = loa::g_pInterface;
  if (!state || !preloader) return;
  StateKit* kit = nullptr;
  // The preloader is given the address of the local pointer, so the request has to be completed
  // before this function returns.
  preloader->RequestLoad(static_cast<uint32_t>(key), reinterpret_cast<void**>(&kit), &StateKit::Load, 0, 0, false,
                         big::InvalidKey);
  // The kit and the play lists its states ask for are read before the
  // script goes on.
  preloader->ProcessRequests();
  // StateKit::Load returns null for a file that cannot be opened or read, and then there is
  // nothing to add or release.
  if (!kit) return;
  // An index equal to the number of kits means "not found". A kit the modifier already has is
  // released instead, which returns what this extra request took.
  if (state->FindStateKit(kit) == state->GetKits().size())
    state->AddStateKit(kit, Modifier_StateMdf::kKitFromScript);
  else
    StateKit::Release(kit);
}

// Returns -1 without a state modifier, 0 for a parent that is refused, and otherwise the word of
// the new node.
int64_t State_NodeAdd(Modifier* m, int64_t, int64_t kind, int64_t parent) {
  Modifier_StateMdf* state = StateReceiver(m);
  if (!state) return -1;
  ActionTree& tree = state->GetTree();
  // Only 0 asks for a root; any other parent, -1 included, must be a live
  // node of this tree.
  ActionTreeNode* p = nullptr;
  if (parent != 0) {
    p = actlib::NodeArg(parent);
    // A node of another tree is refused too, so a branch cannot span two trees.
    if (!p || p->GetTree() != &tree) return 0;
  }
  return WordOf(tree.CreateNode(static_cast<uint32_t>(kind), p));
}

void State_DataCreate(Modifier*, int64_t, int64_t) {}

// The result passes through a signed 32-bit value, so a handle of 0xFFFFFFFF reaches the script as
// -1.
int64_t State_DataTreeGet(Modifier*, int64_t a, int64_t i) {
  return static_cast<int32_t>(Modifier_ACT::DataTreeHandle(static_cast<uint32_t>(a), static_cast<uint32_t>(i)));
}

void State_NodeActionSet(Modifier* m, int64_t, int64_t node, int64_t a) {
  auto* n = StateReceiver(m) ? NodeArgAs<ActionNode>(node) : nullptr;
  // The range is checked on the full 64 bits, before narrowing: 4294967296 would otherwise turn
  // into slot 0.
  if (n && a >= 0 && a < static_cast<int64_t>(kActionSlotCount)) n->SetAction(static_cast<uint32_t>(a), 0);
}

int64_t State_NodeActionGet(Modifier* m, int64_t, int64_t node) {
  auto* n = StateReceiver(m) ? NodeArgAs<ActionNode>(node) : nullptr;
  return n ? n->GetActionIndex() : -1;
}

void State_NodeStateSet(Modifier* m, int64_t, int64_t node, int64_t name) {
  Modifier_StateMdf* state = StateReceiver(m);
  auto* n = state ? NodeArgAs<StateNode>(node) : nullptr;
  if (!n) return;
  // The source must be in place before SetState, which looks the name up there. A source set
  // earlier is kept, and a null or unknown name leaves the node without a state.
  if (!n->GetStateSource()) n->SetStateSource(state);
  n->SetState(script::FromWordAs<const char>(static_cast<script::Word>(name)));
}

// Returns 0 when the node has no state; a state without a name gives an empty string instead.
int64_t State_NodeStateGet(Modifier* m, int64_t, int64_t node) {
  auto* n = StateReceiver(m) ? NodeArgAs<StateNode>(node) : nullptr;
  const char* name = n ? n->GetStateName() : nullptr;
  return name ? WordOf(name) : 0;
}

}  // namespace anim
