#pragma once
// The demo's logic graph, on an object of its own (out of the view) beside
// the logic script (demologicscript.h). The graph's first node, a script
// node bound to the object, has no input: it is active from the start,
// and its output pin waits for its firing condition, a callable of the
// native class "game::Beacon" on the object, which the logic-graph engine
// asks every frame (without a native script library the callable reads
// but cannot run, so the pin never fires). Its link to the second node's
// input carries a callable of its own, run when a signal would pass.
#include <cstdint>

#include "testsupport/modifiers/logicgraphwriter.h"
#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoLogicKeys {
  uint32_t m_Object = 0x0D003800u;
  uint32_t m_Graph = 0x0D003801u;
  uint32_t m_Instance = 0x0D003802u;
  uint32_t m_Model = 0x0D003803u;
  uint32_t m_Track = 0x0D003804u;
};
// Out of the view, away from everything else.
inline constexpr float kDemoLogicObjectAt[3] = {-22.0f, 34.0f, 0.0f};

// The graph: node 0 (output "Ready" with its condition) linked to node 1
// (input "In") through the link's callable.
modtest::LogicGraphSpec DemoLogicGraph(const DemoLogicKeys& keys = DemoLogicKeys());
// The condition and the link's callable.
modtest::CallableSpec DemoLogicCondition(const DemoLogicKeys& keys = DemoLogicKeys());
modtest::CallableSpec DemoLogicLinkCall(const DemoLogicKeys& keys = DemoLogicKeys());

void AddDemoLogic(vazizirtest::DemoExtras& x, const DemoLogicKeys& keys = DemoLogicKeys());

}  // namespace soundwriters
