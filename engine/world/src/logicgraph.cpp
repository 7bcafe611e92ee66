// Logic graphs: loading, linking, activation, signal propagation and the
// per-frame step; the logic-graph engine and the load-waiter registry.
#include "world/logicgraph.h"

#include <algorithm>
#include <cstring>

#include "kernel/app/log.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "world/gao.h"
#include "world/logicengine.h"
#include "world/logicnodes.h"
#include "world/modifier.h"

namespace world {
// Get can yield null; LogicScript::Evaluate then reports -2 instead of running anything.
com::InterfacePointer<LogicScriptInterface> g_pLogicScripts("world::LogicScriptInterface");
com::ClassDescriptor g_LogicGraphEngineDescriptor = com::MakeDescriptor<LogicGraphEngine>("world::LogicGraphEngine");
}  // namespace world

namespace {

// The stored bytes of one node entry at least: class, type, chunk header.
constexpr uint32_t kMinNodeEntryBytes = 2 + 8;
// The older record shape: four 32-bit words and the script flag byte, 4 * 4 + 1 = 17. Newer
// records are longer, so this bounds both.
constexpr uint32_t kMinLinkBytes = 17;
// One chunk header, id and size. A pin stores at least two headers, so this is a loose lower
// bound.
constexpr uint32_t kMinPinBytes = 8;
// Counts the closing zero, so at most 127 characters of a name are kept.
constexpr size_t kMaxPinName = 128;

uint32_t Remaining(StreamReader& reader) { return reader.GetStream()->GetRemaining(); }

bool ReadU32(StreamReader& reader, uint32_t* value) { return reader.Read32(value, "u32") == 4; }
bool ReadByte(StreamReader& reader, uint8_t* value) { return reader.GetStream()->Read(value, 1) == 1; }

// A count whose entries need at least minBytes each must fit in what is left.
bool ReadCount(StreamReader& reader, uint32_t* count, uint32_t minBytes) {
  // The product is taken in 64 bits: a count of 0x20000000 at 8 bytes each would wrap to 0 in 32
  // bits and pass. Callers rely on this bound before they reserve memory for the entries.
  return ReadU32(reader, count) && static_cast<uint64_t>(*count) * minBytes <= Remaining(reader);
}

template <class T>
bool Contains(const std::vector<T*>& list, const T* item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

template <class T>
void EraseFirst(std::vector<T*>& list, const T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

uint32_t CountLinks(const std::vector<LogicPin*>& pins) {
  uint16_t n = 0;
  for (const LogicPin* p : pins) n = static_cast<uint16_t>(n + p->m_Connections.size());
  return n;
}

// A script flag byte, then the script when it is 1.
bool ReadOptionalScript(StreamReader& reader, std::unique_ptr<LogicScript>& out) {
  uint8_t present = 0;
  if (!ReadByte(reader, &present)) return false;
  // A byte other than 1 means no script; it is not an error, and out is left as it was.
  if (present != 1) return true;
  out = std::make_unique<LogicScript>();
  return out->Load(reader);
}

}  // namespace

// Chunks and scripts.

bool LogicChunk::Read(StreamReader& reader) {
  // Cleared first because callers read several headers into the same chunk object.
  mu32_Extra = 0;
  if (!ReadU32(reader, &mu32_Id)) return false;
  uint32_t size = 0;
  if (!ReadU32(reader, &size)) return false;
  mi32_Size = static_cast<int32_t>(size);
  // A size with its top bit set reads as negative and announces one more word after the header.
  return mi32_Size >= 0 || ReadU32(reader, &mu32_Extra);
}

bool LogicChunk::Skip(StreamReader& reader) const {
  // The top bit is a flag, not part of the length. A stored size of 0x80000010 gives 16 + 12 = 28
  // bytes to skip.
  const uint64_t bytes = (static_cast<uint32_t>(mi32_Size) & 0x7FFFFFFFu) + 12ull;
  if (bytes > Remaining(reader)) return false;
  return reader.GetStream()->Skip(static_cast<int32_t>(bytes));
}

bool LogicScript::Load(StreamReader& reader) {
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  const uint32_t size = static_cast<uint32_t>(chunk.mi32_Size) & 0x7FFFFFFFu;
  m_Data.clear();
  if (size == 0) return true;
  // Tested before the resize, so a damaged size cannot cause a huge allocation. A size of 0 was
  // already accepted above as an empty script.
  if (size > Remaining(reader)) return false;
  m_Data.resize(size);
  return reader.GetStream()->Read(m_Data.data(), size) == size;
}

// Runs the script once and then repeats the stored result until the cache is reset, which
// LogicGraphEngine::Update does for registered scripts each frame. An empty script or a missing
// interpreter gives -2, and that is cached too. Callers test for 1, so -2 counts as not true.
int32_t LogicScript::Evaluate() {
  if (mb_Valid) return mi32_Cached;
  int32_t result = -2;
  if (!m_Data.empty())
    if (world::LogicScriptInterface* scripts = world::g_pLogicScripts.Get())
      result = scripts->Run(m_Data.data(), static_cast<uint32_t>(m_Data.size()), mp_Bound);
  mi32_Cached = result;
  mb_Valid = true;
  return result;
}

// Pins.

LogicPin::~LogicPin() {
  // The engine keeps a raw pointer to the script, so it must be taken off the list before the
  // member frees it.
  if (mp_Script)
    if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) engine->UnregisterScript(mp_Script.get());
}

// Connections are not copied, and the owner is left for the caller to set, as ClonePinsInto does.
// The copied script is a separate object and needs its own registration.
LogicPin* LogicPin::Clone() const {
  auto* copy = new LogicPin;
  copy->m_Name = m_Name;
  copy->mb_Input = mb_Input;
  if (mp_Script) {
    copy->mp_Script = std::make_unique<LogicScript>(*mp_Script);
    if (world::LogicFrameInterface* engine = world::g_pLogicFrame.Get()) engine->RegisterScript(copy->mp_Script.get());
  }
  return copy;
}

void LogicPin::Deliver(LogicPin* source) {
  if (mp_Owner) mp_Owner->Signal(source, this);
}

bool LogicPin::Load(StreamReader& reader) {
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  if (chunk.mu32_Id == LogicChunk::kPinBody) {
    uint32_t length = 0;
    if (!ReadU32(reader, &length) || length > Remaining(reader)) return false;
    char text[kMaxPinName] = {};
    // A stored length of 200 reads 128 bytes, overwrites the last with zero and skips the other
    // 72, so the stream stays aligned with the next field. The name ends at the first zero byte.
    const uint32_t kept = std::min<uint32_t>(length, kMaxPinName);
    if (reader.GetStream()->Read(text, kept) != kept) return false;
    if (length >= kMaxPinName) text[kMaxPinName - 1] = 0;
    if (length > kept && !reader.GetStream()->Skip(static_cast<int32_t>(length - kept))) return false;
    m_Name.assign(text, strnlen(text, kMaxPinName));
    if (!ReadOptionalScript(reader, mp_Script)) return false;
  }
  // The same object now holds the trailing header. Its contents are passed over only when it is a
  // kPinSkip chunk; with another id just the header is consumed.
  if (!chunk.Read(reader)) return false;
  return chunk.mu32_Id != LogicChunk::kPinSkip || chunk.Skip(reader);
}

// Nodes.

LogicNode* LogicNode::Create(uint8_t nodeClass, uint8_t builtinType) {
  // The caller owns the new node. builtinType matters only for the builtin class, and an unknown
  // combination gives null.
  switch (nodeClass) {
    case kClassBuiltin:
      switch (builtinType) {
        case 0: return new GateNode(true);
        case 1: return new GateNode(false);
        case 2: return new TimerNode;
        case 3: return new AlwaysTrueNode;
        case 4: return new ObjectNode;
        case 5: return new LabelNode;
        default: return nullptr;
      }
    case kClassScript: return new ScriptNode;
    case kClassGroup: return new GroupNode;
    default: return nullptr;
  }
}

LogicNode::~LogicNode() { DestroyPins(); }

void LogicNode::DestroyPins() {
  for (LogicPin* p : m_Inputs) delete p;
  for (LogicPin* p : m_Outputs) delete p;
  m_Inputs.clear();
  m_Outputs.clear();
}

// The node owns the pin and deletes it in DestroyPins. The position in the list is the pin index
// that link records use, so the order of calls matters.
LogicPin* LogicNode::AddPin(const char* name, bool input) {
  auto* pin = new LogicPin;
  pin->m_Name = name;
  pin->mb_Input = input;
  pin->mp_Owner = this;
  (input ? m_Inputs : m_Outputs).push_back(pin);
  return pin;
}

uint32_t LogicNode::InputLinkCount() const { return CountLinks(m_Inputs); }
uint32_t LogicNode::OutputLinkCount() const { return CountLinks(m_Outputs); }

// A sub-node marks its slot in the group and then activates the group, which climbs the same way
// until a node without a parent asks its graph. The graph only queues the request, so nothing runs
// before the next ApplyPending.
void LogicNode::Activate() {
  if (mp_ParentGroup) {
    if (mi32_GroupSlot >= 0 && static_cast<size_t>(mi32_GroupSlot) < mp_ParentGroup->m_SubFlags.size())
      mp_ParentGroup->m_SubFlags[static_cast<size_t>(mi32_GroupSlot)] = 1;
    mp_ParentGroup->Activate();
  } else if (mp_Graph) {
    mp_Graph->RequestActivation(this);
  }
}

// Clears only this node's slot; unlike Activate it does not climb, so the parent group stays
// active.
void LogicNode::Deactivate() {
  if (mp_ParentGroup) {
    if (mi32_GroupSlot >= 0 && static_cast<size_t>(mi32_GroupSlot) < mp_ParentGroup->m_SubFlags.size())
      mp_ParentGroup->m_SubFlags[static_cast<size_t>(mi32_GroupSlot)] = 0;
  } else if (mp_Graph) {
    mp_Graph->RequestDeactivation(this);
  }
}

// Fires each pending output whose script returns 1, once, and deactivates the node when none is
// left waiting. With one unlinked output, one true and one false, the first two are cleared and
// the third keeps the node active for the next frame.
void LogicNode::Update(float) {
  bool allDone = true;
  for (LogicPin* pin : m_Outputs) {
    if (!pin->mb_Pending) continue;
    if (pin->m_Connections.empty()) {
      pin->mb_Pending = false;
      continue;
    }
    // A connected pin without a script waits like one that is not true.
    if (pin->mp_Script && pin->mp_Script->Evaluate() == 1) {
      pin->mb_Pending = false;
      for (LogicPin* to : pin->m_Connections) Signal(pin, to);
    } else {
      allDone = false;
    }
  }
  if (allDone) Deactivate();
}

void LogicNode::Reset() {
  // Update passes over outputs that are not pending, so without this a fired output would not fire
  // again.
  for (LogicPin* pin : m_Outputs) pin->mb_Pending = true;
}

void LogicNode::Bind() {
  if (m_ObjectKey != 0 && m_ObjectKey != big::InvalidKey && loa::g_pInterface) {
    mp_Object = static_cast<Gao*>(loa::g_pInterface->GetObject(m_ObjectKey));
    mp_Modifier = nullptr;
    if (mp_Object && mi32_ScriptIndex >= 0) {
      // The index counts only modifiers of the native script kind. For the kinds other, script,
      // other, script, index 1 picks the fourth modifier. If there are too few, mp_Modifier stays
      // null.
      int32_t rank = 0;
      for (uint32_t i = 0; i < mp_Object->GetModifierCount(); ++i) {
        Modifier* m = mp_Object->GetModifierAt(i);
        if (!m || m->GetKindWord() != kNativeScriptKind) continue;
        if (rank++ == mi32_ScriptIndex) {
          mp_Modifier = m;
          break;
        }
      }
    }
  }
  // Frees the scripts read with the node body. Pin and link scripts are held by the pins and by
  // the graph, and are not touched.
  m_Scripts.clear();
}

void LogicNode::Init() {
  // A node that nothing leads to is a starting point. This holds only after the connections are
  // made, which is why Link calls Init last.
  if (InputLinkCount() == 0) Activate();
}

bool LogicNode::LoadPins(StreamReader& reader, LogicLoadContext& context) {
  DestroyPins();
  // Outputs are stored first, then inputs.
  for (int input = 0; input < 2; ++input) {
    uint32_t count = 0;
    if (!ReadCount(reader, &count, kMinPinBytes)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      LogicPin* pin = AddPin("not_set", input == 1);
      if (!pin->Load(reader)) return false;
      // Only a raw pointer is queued; the pin keeps the script. LogicGraph::Link registers it
      // later, so a pin destroyed before that must also leave the queue.
      if (pin->mp_Script && context.mp_PendingScripts) context.mp_PendingScripts->push_back(pin->mp_Script.get());
    }
  }
  return true;
}

// Reads the fields in stored order, each group of them present from a certain version on. Version
// 5, for example, has the key, the script index and group slot, and the script list, but no pin
// chunk. The trailing chunk and the subclass data from LoadOwn follow in every version.
bool LogicNode::Load(StreamReader& reader, LogicLoadContext& context) {
  const uint32_t version = context.mu32_Version;
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  if (chunk.mu32_Id == LogicChunk::kNodeBody) {
    uint32_t key = 0;
    if (!ReadU32(reader, &key)) return false;
    m_ObjectKey = key;
    if (version > 4) {
      uint32_t index = 0, slot = 0;
      if (!ReadU32(reader, &index) || !ReadU32(reader, &slot)) return false;
      mi32_ScriptIndex = static_cast<int32_t>(index);
      mi32_GroupSlot = static_cast<int32_t>(slot);
    }
    if (version > 6) {
      LogicChunk pins;
      if (!pins.Read(reader)) return false;
      if (pins.mu32_Id == LogicChunk::kPins && !LoadPins(reader, context)) return false;
    }
    if (version >= 1) {
      uint32_t count = 0;
      // Each script takes at least its flag byte.
      if (!ReadCount(reader, &count, 1)) return false;
      for (uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<LogicScript> script;
        if (!ReadOptionalScript(reader, script)) return false;
        if (script) m_Scripts.push_back(std::move(script));
      }
    }
  }
  LogicChunk end;
  if (!end.Read(reader)) return false;
  if (end.mu32_Id == LogicChunk::kNodeSkip && !end.Skip(reader)) return false;
  return LoadOwn(reader, context);
}

// Object and modifier pointers are shared with the original, and the copy is marked as not owning
// the shared state. Graph and parent group are not copied; the caller has to place the node.
void LogicNode::CopyBinding(LogicNode* copy) const {
  copy->m_Name = m_Name;
  copy->mu8_Class = mu8_Class;
  copy->m_ObjectKey = m_ObjectKey;
  copy->mp_Object = mp_Object;
  copy->mi32_ScriptIndex = mi32_ScriptIndex;
  copy->mp_Modifier = mp_Modifier;
  copy->mi32_GroupSlot = mi32_GroupSlot;
  copy->mb_OwnsSharedState = false;
}

void LogicNode::ClonePinsInto(LogicNode* copy) const {
  // Pins the copy already has would otherwise shift the indices of the cloned ones.
  copy->DestroyPins();
  for (int input = 0; input < 2; ++input)
    for (const LogicPin* p : input ? m_Inputs : m_Outputs) {
      LogicPin* c = p->Clone();
      c->mp_Owner = copy;
      (input ? copy->m_Inputs : copy->m_Outputs).push_back(c);
    }
}

void LogicNode::CopyInto(LogicNode* copy) const {
  CopyBinding(copy);
  copy->mi8_BuiltinType = mi8_BuiltinType;
  ClonePinsInto(copy);
}

LogicNode* LogicNode::Clone() const { return CloneAs<ScriptNode>(); }

// Leaves out the builtin type and the pins; LogicGraph::Copy adds the pins itself through
// ClonePinsInto.
LogicNode* LogicNode::CloneBare() const {
  auto* copy = new ScriptNode;
  CopyBinding(copy);
  return copy;
}

// A sub-node without a graph of its own uses that of the nearest enclosing group that has one.
LogicGraph* LogicNode::GetSendingGraph() const {
  if (mp_Graph) return mp_Graph;
  return mp_ParentGroup ? mp_ParentGroup->GetSendingGraph() : nullptr;
}

void LogicNode::Send(LogicPin* out, LogicPin* in) {
  LogicGraph* graph = GetSendingGraph();
  LogicScript* script = nullptr;
  // A signal passes only along a pair recorded in the graph's links; a connection alone is not
  // enough. The script may still be null here, since links without one are recorded too.
  if (!graph || !in || !graph->FindLink(out, in, &script)) return;
  LogicNode* destination = in->mp_Owner;
  if (!destination) return;
  // For script and object destinations the link's script is run for its effect and its result is
  // dropped. Other nodes get the signal itself, and the link's script is not run.
  if (destination->mu8_Class == kClassScript || destination->IsObjectNode()) {
    if (script) script->Evaluate();
  } else {
    destination->Signal(out, in);
  }
}

void LogicNode::Trigger(LogicPin* out) {
  if (!out) return;
  // The destination is activated even when Send finds no link for the pair.
  for (LogicPin* to : out->m_Connections) {
    if (to->mp_Owner) to->mp_Owner->Activate();
    Send(out, to);
  }
}

// Graphs.

LogicGraph::~LogicGraph() {
  // The engine holds raw pointers to this graph and to the link scripts, so both are withdrawn
  // before the members are destroyed. Pin scripts withdraw themselves in the pin destructor.
  world::LogicFrameInterface* engine = world::g_pLogicFrame.Get();
  if (engine) {
    engine->RemoveGraph(this);
    for (auto& [pins, script] : m_Links)
      if (script) engine->UnregisterScript(script.get());
  }
}

// Only reads and builds the nodes; links stay as index records and pin scripts stay queued until
// Link is called.
bool LogicGraph::Load(StreamReader& reader, uint32_t version) {
  LogicLoadContext context;
  context.mu32_Version = version;
  context.mp_PendingScripts = &m_PendingScripts;
  world::LogicFrameInterface* engine = world::g_pLogicFrame.Get();
  if (version > 3) {
    bool ok = false;
    if (engine) {
      ok = engine->LoadGlobalLabels(reader, context);
    } else {
      // Without an engine the section is read and dropped.
      LogicGraphEngine scratch;
      ok = scratch.LoadGlobalLabels(reader, context);
      // The queued scripts belong to labels owned by scratch, which ends with this block; keeping
      // the pointers would leave them dangling.
      m_PendingScripts.clear();
    }
    if (!ok) {
      APP_Log("Logic graph: the global labels cannot be read");
      return false;
    }
  }
  uint32_t count = 0;
  if (!ReadCount(reader, &count, kMinNodeEntryBytes)) {
    APP_Log("Logic graph: damaged node count");
    return false;
  }
  m_Nodes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t nodeClass = 0, type = 0;
    if (!ReadByte(reader, &nodeClass) || !ReadByte(reader, &type)) return false;
    std::unique_ptr<LogicNode> node(LogicNode::Create(nodeClass, type));
    if (!node) {
      // The record carries no length: nothing after it can be found.
      APP_Log("Logic graph: node %u has the unknown kind %u/%u", i, nodeClass, type);
      return false;
    }
    node->mp_Graph = this;
    if (!node->Load(reader, context)) {
      APP_Log("Logic graph: node %u is damaged", i);
      return false;
    }
    if (nodeClass == LogicNode::kClassBuiltin && type == 5 && engine) {
      auto* label = static_cast<LabelNode*>(node.get());
      if (auto* known = static_cast<LabelNode*>(engine->FindLabel(label->GetName()))) {
        label->ShareState(known);
      } else {
        // The node itself joins the global list; its clone stands in for it.
        LogicNode* clone = label->Clone();
        clone->mp_Graph = this;
        // The engine now owns this label and may keep it longer than this graph lives, so it must
        // not point back here.
        label->mp_Graph = nullptr;
        engine->AddLabel(node.release());
        // The clone takes the label's place in m_Nodes, so the node indices in the link records
        // still match.
        node.reset(clone);
      }
    }
    m_Nodes.push_back(std::move(node));
  }
  if (!LoadLinks(reader, version)) {
    APP_Log("Logic graph: damaged link records");
    m_LinkRecords.clear();
    return false;
  }
  return true;
}

// Up to version 4 a record is source node, source pin, destination node, destination pin. Later
// each end has a flag byte, and a flag of 1 adds a sub-node index between node and pin, so the
// record takes 19 to 27 bytes before any script data. Without the flag the sub index keeps its
// default.
bool LogicGraph::LoadLinks(StreamReader& reader, uint32_t version) {
  uint32_t count = 0;
  if (!ReadCount(reader, &count, kMinLinkBytes)) return false;
  m_LinkRecords.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    LinkRecord r;
    uint32_t v = 0;
    uint8_t flag = 0;
    auto word = [&](int32_t* out) {
      if (!ReadU32(reader, &v)) return false;
      *out = static_cast<int32_t>(v);
      return true;
    };
    if (version <= 4) {
      if (!word(&r.mi32_SourceNode) || !word(&r.mi32_SourcePin) || !word(&r.mi32_DestinationNode) ||
          !word(&r.mi32_DestinationPin))
        return false;
    } else {
      if (!ReadByte(reader, &flag) || !word(&r.mi32_SourceNode)) return false;
      if (flag == 1 && !word(&r.mi32_SourceSub)) return false;
      if (!word(&r.mi32_SourcePin)) return false;
      if (!ReadByte(reader, &flag) || !word(&r.mi32_DestinationNode)) return false;
      if (flag == 1 && !word(&r.mi32_DestinationSub)) return false;
      if (!word(&r.mi32_DestinationPin)) return false;
    }
    if (!ReadOptionalScript(reader, r.mp_Script)) return false;
    m_LinkRecords.push_back(std::move(r));
  }
  return true;
}

// Turns stored indices into a pin, or null if one is out of range or a sub index is given for a
// node that is not a group. A group with 2 outputs refuses output 2 of a sub-node even if that
// sub-node has 3.
LogicPin* LogicGraph::ResolvePin(int32_t node, int32_t sub, int32_t pin, bool input) const {
  if (node < 0 || static_cast<size_t>(node) >= m_Nodes.size() || pin < 0) return nullptr;
  LogicNode* n = m_Nodes[static_cast<size_t>(node)].get();
  auto pinOf = [input, pin](LogicNode* owner) -> LogicPin* {
    const std::vector<LogicPin*>& pins = input ? owner->m_Inputs : owner->m_Outputs;
    return static_cast<size_t>(pin) < pins.size() ? pins[static_cast<size_t>(pin)] : nullptr;
  };
  // The top-level node's pin count bounds the index even for a sub-node.
  if (!pinOf(n)) return nullptr;
  if (sub == -1) return pinOf(n);
  auto* group = dynamic_cast<GroupNode*>(n);
  if (!group || sub < 0 || static_cast<size_t>(sub) >= group->m_SubNodes.size()) return nullptr;
  return pinOf(group->m_SubNodes[static_cast<size_t>(sub)].get());
}

// The order matters: Bind sets the modifiers that link scripts are bound to, and Init looks for
// nodes without input links, so it must come after the connections.
void LogicGraph::Link() {
  world::LogicFrameInterface* engine = world::g_pLogicFrame.Get();
  for (auto& node : m_Nodes) node->Bind();
  // Scripts read with the pins are registered here, on the main thread.
  if (engine)
    for (LogicScript* s : m_PendingScripts) engine->RegisterScript(s);
  m_PendingScripts.clear();
  for (LinkRecord& r : m_LinkRecords) {
    LogicPin* out = ResolvePin(r.mi32_SourceNode, r.mi32_SourceSub, r.mi32_SourcePin, false);
    LogicPin* in = ResolvePin(r.mi32_DestinationNode, r.mi32_DestinationSub, r.mi32_DestinationPin, true);
    // A link that does not resolve is dropped without failing the graph; its script goes with the
    // record.
    if (!out || !in) continue;
    out->AddConnection(in);
    in->AddConnection(out);
    const auto key = std::make_pair(out, in);
    if (m_Links.count(key)) continue;  // the first link of a pair keeps its script
    if (r.mp_Script) {
      r.mp_Script->mp_Bound = in->mp_Owner ? in->mp_Owner->mp_Modifier : nullptr;
      if (engine) engine->RegisterScript(r.mp_Script.get());
    }
    // Stored even when the script is null, because FindLink uses the entry itself as proof of the
    // link.
    m_Links.emplace(key, std::move(r.mp_Script));
  }
  m_LinkRecords.clear();
  for (auto& node : m_Nodes) node->Init();
}

void LogicGraph::Restart() {
  // Outputs must be pending again before the starting nodes are activated.
  for (auto& node : m_Nodes) node->Reset();
  Start();
}

void LogicGraph::Start() {
  // Old requests are dropped first, so only nodes without input links are active on return.
  m_Active.clear();
  m_PendingActivation.clear();
  m_PendingDeactivation.clear();
  for (auto& node : m_Nodes)
    if (node->InputLinkCount() == 0) node->Activate();
  ApplyPending();
}

void LogicGraph::ApplyPending() {
  // Removals come first, so a node on both lists ends up active, moved to the back of the list.
  for (LogicNode* n : m_PendingDeactivation) EraseFirst(m_Active, n);
  for (LogicNode* n : m_PendingActivation)
    if (!Contains(m_Active, n)) m_Active.push_back(n);
  m_PendingActivation.clear();
  m_PendingDeactivation.clear();
}

// A node activated while the loop runs gets its first Update in the next step, so a chain of nodes
// advances at most one node per frame this way.
void LogicGraph::Step(float dt) {
  ApplyPending();
  // Activations during the step reach only the pending lists.
  for (size_t i = 0; i < m_Active.size(); ++i) m_Active[i]->Update(dt);
}

void LogicGraph::RequestActivation(LogicNode* node) {
  if (!Contains(m_PendingActivation, node)) m_PendingActivation.push_back(node);
  EraseFirst(m_PendingDeactivation, node);
}

void LogicGraph::RequestDeactivation(LogicNode* node) {
  // A queued activation is left in place on purpose of ApplyPending's order: a node asked to start
  // and stop in the same step stays active.
  if (!Contains(m_PendingDeactivation, node)) m_PendingDeactivation.push_back(node);
}

// The link keeps ownership of the script. Without a link, *script is not written.
bool LogicGraph::FindLink(LogicPin* out, LogicPin* in, LogicScript** script) const {
  auto it = m_Links.find(std::make_pair(out, in));
  if (it == m_Links.end()) return false;
  *script = it->second.get();
  return true;
}

// Copies nodes and pins in the same order. Links, link records, pin connections and the active
// lists are not carried over.
LogicGraph* LogicGraph::Copy() const {
  auto* copy = new LogicGraph;
  for (const auto& node : m_Nodes) {
    LogicNode* n = node->CloneBare();
    node->ClonePinsInto(n);
    copy->m_Nodes.emplace_back(n);
  }
  return copy;
}

// The engine.

LogicGraphEngine::~LogicGraphEngine() = default;

com::ClassDescriptor* LogicGraphEngine::GetClassDescriptor() const { return &world::g_LogicGraphEngineDescriptor; }

void LogicGraphEngine::AddGraph(LogicGraph* graph) {
  // The list does not own the graphs; a graph removes itself in its destructor.
  if (graph && !Contains(m_Graphs, graph)) m_Graphs.push_back(graph);
}

void LogicGraphEngine::RemoveGraph(LogicGraph* graph) { EraseFirst(m_Graphs, graph); }

void LogicGraphEngine::AddLabel(LogicNode* label) {
  // Takes ownership. Names are not compared here, so callers check FindLabel first; with two equal
  // names FindLabel would return the earlier one.
  if (label) m_Labels.emplace_back(label);
}

LogicNode* LogicGraphEngine::FindLabel(const char* name) const {
  const std::string wanted = name ? name : "";
  for (const auto& label : m_Labels)
    if (label->NameField() == wanted) return label.get();
  return nullptr;
}

bool LogicGraphEngine::LoadGlobalLabels(StreamReader& reader, LogicLoadContext& context) {
  uint32_t count = 0;
  if (!ReadCount(reader, &count, kMinNodeEntryBytes)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t nodeClass = 0, type = 0;
    if (!ReadByte(reader, &nodeClass) || !ReadByte(reader, &type)) return false;
    std::unique_ptr<LogicNode> node(LogicNode::Create(nodeClass, type));
    if (!node || !node->Load(reader, context)) return false;
    // The first label of a name is kept. A repeated one still had to be read in full, because only
    // that finds the start of the next record.
    if (!FindLabel(node->GetName())) {
      AddLabel(node.release());
    } else if (context.mp_PendingScripts) {
      // The dropped node's pin scripts go with it.
      for (LogicPin* p : node->m_Outputs)
        if (p->mp_Script) EraseFirst(*context.mp_PendingScripts, p->mp_Script.get());
      for (LogicPin* p : node->m_Inputs)
        if (p->mp_Script) EraseFirst(*context.mp_PendingScripts, p->mp_Script.get());
    }
  }
  return true;
}

LogicScript* LogicGraphEngine::RegisterScript(LogicScript* script) {
  // Holds a raw pointer, so the script's owner has to unregister it before freeing it. Registering
  // twice keeps one entry.
  if (script && !Contains(m_Scripts, script)) m_Scripts.push_back(script);
  return script;
}

bool LogicGraphEngine::UnregisterScript(LogicScript* script) {
  auto it = std::find(m_Scripts.begin(), m_Scripts.end(), script);
  if (it == m_Scripts.end()) return false;
  m_Scripts.erase(it);
  return true;
}

void LogicGraphEngine::Update(float dt) {
  // All caches are reset before the first graph steps, so a script reached from several places in
  // a frame runs once and gives each the same answer.
  for (LogicScript* s : m_Scripts) s->ResetCache();
  for (size_t i = 0; i < m_Graphs.size(); ++i) m_Graphs[i]->Step(dt);
}

// Load waiters.

namespace {
// Null before CreateWaiterRegistry and after DestroyWaiterRegistry, so users of Get must test it.
LoadWaiterRegistry* g_pWaiterRegistry = nullptr;
}

LoadWaiter::~LoadWaiter() {
  // Slot -1 means not registered. The null test lets a waiter outlive the registry.
  if (mi32_Slot != -1 && g_pWaiterRegistry) g_pWaiterRegistry->Remove(this);
}

LoadWaiterRegistry* LoadWaiterRegistry::Get() { return g_pWaiterRegistry; }

void LoadWaiterRegistry::CreateWaiterRegistry() {
  if (!g_pWaiterRegistry) g_pWaiterRegistry = new LoadWaiterRegistry;
}

void LoadWaiterRegistry::DestroyWaiterRegistry() {
  delete g_pWaiterRegistry;
  g_pWaiterRegistry = nullptr;
}

// Fills the lowest hole, or appends when there is none. With slots A, empty, C, empty and first
// free 1, the new waiter takes slot 1 and the scan moves first free to 3. Since 1 was the lowest
// hole, the scan can start just after it.
int32_t LoadWaiterRegistry::Add(LoadWaiter* waiter) {
  if (mi32_FirstFree < 0) {
    waiter->mi32_Slot = static_cast<int32_t>(m_Slots.size());
    m_Slots.push_back(waiter);
    return waiter->mi32_Slot;
  }
  const int32_t slot = mi32_FirstFree;
  m_Slots[static_cast<size_t>(slot)] = waiter;
  waiter->mi32_Slot = slot;
  mi32_FirstFree = -1;
  for (size_t i = static_cast<size_t>(slot) + 1; i < m_Slots.size(); ++i)
    if (!m_Slots[i]) {
      mi32_FirstFree = static_cast<int32_t>(i);
      break;
    }
  return slot;
}

void LoadWaiterRegistry::Remove(LoadWaiter* waiter) {
  const int32_t slot = waiter->mi32_Slot;
  // A waiter whose slot is out of range or holds another waiter is ignored, so no one else's entry
  // is cleared.
  if (slot < 0 || static_cast<size_t>(slot) >= m_Slots.size() || m_Slots[static_cast<size_t>(slot)] != waiter) return;
  m_Slots[static_cast<size_t>(slot)] = nullptr;
  waiter->mi32_Slot = -1;
  // Removing the last slot shortens the list and opens no hole. Otherwise the unsigned comparison
  // reads a first free of -1 as 0xFFFFFFFF, so the freed slot becomes the first hole; with first
  // free 4, freeing slot 2 lowers it to 2 and freeing slot 6 leaves it.
  if (static_cast<size_t>(slot) + 1 == m_Slots.size())
    m_Slots.pop_back();
  else if (static_cast<uint32_t>(slot) < static_cast<uint32_t>(mi32_FirstFree))
    mi32_FirstFree = slot;
}

void LoadWaiterRegistry::ResetAll() {
  // OnReset must not add or remove waiters, since changing m_Slots would invalidate this loop.
  for (LoadWaiter* w : m_Slots)
    if (w) {
      w->OnReset();
      // Without this the waiter's destructor would call Remove with a slot that no longer belongs
      // to it.
      w->mi32_Slot = -1;
    }
  m_Slots.clear();
  mi32_FirstFree = -1;
}
