// The node kinds of the logic graphs.
#include "world/logicnodes.h"

#include <algorithm>
#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"

namespace {

constexpr uint32_t kMaxLabelName = 128;

bool ReadWord(StreamReader& reader, uint32_t* value) { return reader.Read32(value, "u32") == 4; }
bool ReadOneByte(StreamReader& reader, uint8_t* value) { return reader.GetStream()->Read(value, 1) == 1; }

}  // namespace

LogicNode* BuiltinNode::Clone() const { return CloneAs<BuiltinNode>(); }

// Gates.

GateNode::GateNode(bool all) : mb_All(all) {
  mi8_BuiltinType = all ? 0 : 1;
  m_Name = all ? "Gate AND" : "Gate OR";
  AddPin("In", true);
  AddPin("Out", false);
}

void GateNode::ClearFlags() {
  if (!m_Inputs.empty()) m_Flags.resize(m_Inputs[0]->m_Connections.size());
  std::fill(m_Flags.begin(), m_Flags.end(), 0u);
}

// The position of the source among the destination's connections picks the flag to set. With three
// connections, an AND gate that has heard the first and third holds 1, 0, 1 and stays closed until
// the second signals; an OR gate opens at the first. The flags are not cleared here; that is left
// to ClearFlags.
void GateNode::Signal(LogicPin* source, LogicPin* destination) {
  if (!destination) return;
  const auto& from = destination->m_Connections;
  const auto it = std::find(from.begin(), from.end(), source);
  // Only connections covered by the flags count (those of the first pin).
  if (it != from.end()) {
    const size_t at = static_cast<size_t>(it - from.begin());
    if (at < m_Flags.size()) m_Flags[at] = 1;
  }
  const bool open = mb_All ? std::all_of(m_Flags.begin(), m_Flags.end(), [](uint32_t f) { return f == 1; })
                           : std::any_of(m_Flags.begin(), m_Flags.end(), [](uint32_t f) { return f == 1; });
  if (!open) return;
  // Deactivation comes before the outputs fire, so that an activation of this node caused by its
  // own outputs is not undone here.
  Deactivate();
  for (LogicPin* out : m_Outputs) Trigger(out);
}

LogicNode* GateNode::Clone() const {
  auto* copy = new GateNode(mb_All);
  CopyInto(copy);
  copy->m_Flags = m_Flags;
  return copy;
}

// Timer.

TimerNode::TimerNode() {
  mi8_BuiltinType = 2;
  m_Name = "Timer";
  // The order of the names is binding: TakePins finds pins by position, and Signal and Update use
  // those positions, input 0 being Start and output 0 Elapsed.
  for (const char* name : {"Start", "Pause", "UnPause", "Reset"}) AddPin(name, true);
  for (const char* name : {"Elapsed", "Paused", "Running"}) AddPin(name, false);
  TakePins();
}

// Caches plain pointers into the pin lists by position, with null for a pin that is absent. They
// must be taken again whenever the pins are replaced.
void TimerNode::TakePins() {
  for (size_t i = 0; i < 4; ++i) map_Inputs[i] = i < m_Inputs.size() ? m_Inputs[i] : nullptr;
  for (size_t i = 0; i < 3; ++i) map_Outputs[i] = i < m_Outputs.size() ? m_Outputs[i] : nullptr;
}

void TimerNode::Signal(LogicPin*, LogicPin* destination) {
  // An absent pin is cached as null, so a null destination has to leave here or it would match
  // that slot.
  if (!destination) return;
  if (destination == map_Inputs[0]) {
    mu32_State = kRunning;
    mf_Tick = 0.0f;
    Activate();
  } else if (destination == map_Inputs[1]) {
    mu32_State = kPaused;
  } else if (destination == map_Inputs[2]) {
    mu32_State = kRunning;
  } else if (destination == map_Inputs[3]) {
    Reset();
  }
}

void TimerNode::Reset() {
  mf_Elapsed = 0.0f;
  mf_Tick = 0.0f;
  mu32_State = kStopped;
}

void TimerNode::Update(float dt) {
  if (mu32_State == kStopped) return;
  mf_Tick += dt;
  // While paused, only the tick runs: mf_Elapsed stands still and Paused fires once per period.
  // With a period of 0.5 and steps of 0.2 the tick reaches 0.6 on the third step, fires and
  // restarts at 0, dropping the excess.
  if (mu32_State == kPaused) {
    if (mf_Tick > mf_Period) {
      Trigger(map_Outputs[1]);
      mf_Tick = 0.0f;
    }
    return;
  }
  mf_Elapsed += dt;
  if (mf_Tick > mf_Period) {
    Trigger(map_Outputs[2]);
    mf_Tick = 0.0f;
  }
  // The new state is set before Elapsed fires, so a Start that comes back through the links is not
  // overwritten. A loop begins again from 0 and stays running.
  if (mf_Elapsed > mf_Duration) {
    if (mu32_Loop) {
      mf_Elapsed = 0.0f;
    } else {
      mu32_State = kStopped;
      Deactivate();
    }
    Trigger(map_Outputs[0]);
  }
}

bool TimerNode::LoadOwn(StreamReader& reader, LogicLoadContext& context) {
  if (context.mu32_Version > 6) TakePins();
  // Older graphs hold no timer chunk and keep the values they have; a chunk with another id does
  // the same once its head is read.
  if (context.mu32_Version < 6) return true;
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  if (chunk.mu32_Id != LogicChunk::kTimer) return true;
  uint8_t start = 0, state = 0;
  uint32_t duration = 0, period = 0, loop = 0;
  if (!ReadOneByte(reader, &start) || !ReadOneByte(reader, &state) || !ReadWord(reader, &duration) ||
      !ReadWord(reader, &period) || !ReadWord(reader, &loop))
    return false;
  mu8_StartFlag = start;
  // Only the three states exist; any other reads as stopped.
  mu32_State = state <= kStopped ? state : kStopped;
  std::memcpy(&mf_Duration, &duration, 4);
  std::memcpy(&mf_Period, &period, 4);
  mu32_Loop = loop;
  return true;
}

LogicNode* TimerNode::Clone() const {
  auto* copy = CloneAs<TimerNode>();
  copy->mf_Elapsed = mf_Elapsed;
  copy->mf_Duration = mf_Duration;
  copy->mf_Tick = mf_Tick;
  copy->mf_Period = mf_Period;
  copy->mu32_Loop = mu32_Loop;
  copy->mu32_State = mu32_State;
  copy->mu8_StartFlag = mu8_StartFlag;
  // The cache must name the copy's own pins, not this node's.
  copy->TakePins();
  return copy;
}

// Always true.

AlwaysTrueNode::AlwaysTrueNode() {
  mi8_BuiltinType = 3;
  m_Name = "Always TRUE";
  AddPin("Out", false);
}

LogicNode* AlwaysTrueNode::Clone() const { return CloneAs<AlwaysTrueNode>(); }

// Object node.

void ObjectNode::Bind() {
  if (m_ObjectKey != 0 && m_ObjectKey != big::InvalidKey && loa::g_pInterface) {
    mp_Object = static_cast<Gao*>(loa::g_pInterface->GetObject(m_ObjectKey));
    if (mp_Object) mp_Modifier = mp_Object->GetModifierById(kNativeScriptKind, 0);
  }
  m_Scripts.clear();
}

bool ObjectNode::LoadOwn(StreamReader& reader, LogicLoadContext& context) {
  if (context.mu32_Version < 2) return true;
  uint32_t value = 0;
  if (!ReadWord(reader, &value) || !ReadOneByte(reader, &mu8_Flag)) return false;
  mi32_Value = static_cast<int32_t>(value);
  return true;
}

LogicNode* ObjectNode::Clone() const {
  auto* copy = CloneAs<ObjectNode>();
  copy->mi32_Value = mi32_Value;
  copy->mu8_Flag = mu8_Flag;
  return copy;
}

// Label.

LabelNode::LabelNode() : mp_State(std::make_shared<LabelState>()) {
  mi8_BuiltinType = 5;
  m_Name.clear();
  AddPin("In", true);
  AddPin("Out", false);
}

// Fires on each update while the shared trigger word is exactly 1. The word is not cleared here,
// and a clone shares the state, so the labels on that state answer to it together.
void LabelNode::Update(float) {
  if (mp_State->mu32_Triggered != 1) return;
  Deactivate();
  for (LogicPin* out : m_Outputs) Trigger(out);
}

bool LabelNode::LoadOwn(StreamReader& reader, LogicLoadContext& context) {
  if (context.mu32_Version < 3) return true;
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  if (chunk.mu32_Id != LogicChunk::kLabel) return true;
  uint32_t length = 0;
  if (!ReadWord(reader, &length) || length > reader.GetStream()->GetRemaining()) return false;
  char text[kMaxLabelName] = {};
  // A longer name is cut but its bytes are still consumed, so the words after it line up. For a
  // length of 200, 128 bytes are read, the last is replaced by 0 and 72 are skipped.
  const uint32_t kept = std::min(length, kMaxLabelName);
  if (reader.GetStream()->Read(text, kept) != kept) return false;
  if (length >= kMaxLabelName) text[kMaxLabelName - 1] = 0;
  if (length > kept && !reader.GetStream()->Skip(static_cast<int32_t>(length - kept))) return false;
  mp_State->m_Name.assign(text, strnlen(text, kMaxLabelName));
  return ReadWord(reader, &mp_State->mu32_Triggered) && ReadWord(reader, &mp_State->mu32_Spare);
}

LogicNode* LabelNode::Clone() const {
  auto* copy = CloneAs<LabelNode>();
  copy->ShareState(this);
  return copy;
}

// Group.

uint32_t GroupNode::InputLinkCount() const {
  uint32_t n = LogicNode::InputLinkCount();
  for (const auto& sub : m_SubNodes) n += sub->InputLinkCount();
  return n;
}

uint32_t GroupNode::OutputLinkCount() const {
  uint32_t n = LogicNode::OutputLinkCount();
  for (const auto& sub : m_SubNodes) n += sub->OutputLinkCount();
  return n;
}

void GroupNode::Signal(LogicPin* source, LogicPin* destination) {
  for (auto& sub : m_SubNodes) sub->Signal(source, destination);
}

void GroupNode::Update(float dt) {
  for (auto& sub : m_SubNodes) sub->Update(dt);
  if (std::none_of(m_SubFlags.begin(), m_SubFlags.end(), [](uint32_t f) { return f != 0; })) Deactivate();
}

void GroupNode::Reset() {
  for (size_t i = 0; i < m_SubNodes.size(); ++i) {
    m_SubNodes[i]->Reset();
    if (i < m_SubFlags.size()) m_SubFlags[i] = 0;
  }
}

void GroupNode::Bind() {
  LogicNode::Bind();
  for (auto& sub : m_SubNodes) sub->Bind();
}

// The flags are cleared after the sub-nodes' Init, so nothing raised during it remains. The group
// then activates itself only if each sub-node has an incoming link; a group without sub-nodes
// passes that test as well.
void GroupNode::Init() {
  LogicNode::Init();
  for (auto& sub : m_SubNodes) sub->Init();
  Deactivate();
  std::fill(m_SubFlags.begin(), m_SubFlags.end(), 0u);
  if (std::all_of(m_SubNodes.begin(), m_SubNodes.end(), [](const auto& sub) { return sub->InputLinkCount() > 0; }))
    Activate();
}

bool GroupNode::LoadOwn(StreamReader& reader, LogicLoadContext& context) {
  if (context.mu32_Version < 5) return true;
  LogicChunk chunk;
  if (!chunk.Read(reader)) return false;
  if (chunk.mu32_Id != LogicChunk::kGroup) return true;
  uint32_t count = 0;
  // Each sub-node needs its unused word and at least its kind bytes.
  if (!ReadWord(reader, &count) || static_cast<uint64_t>(count) * 6 > reader.GetStream()->GetRemaining())
    return false;
  m_SubNodes.clear();
  m_SubFlags.assign(count, 1u);
  // The unused words stand together ahead of the sub-nodes, so they must be read in a loop of
  // their own.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t unused = 0;
    if (!ReadWord(reader, &unused)) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t nodeClass = 0, type = 0;
    if (!ReadOneByte(reader, &nodeClass) || !ReadOneByte(reader, &type)) return false;
    std::unique_ptr<LogicNode> sub(LogicNode::Create(nodeClass, type));
    if (!sub) return false;
    // The parent is set before Load, so the sub-node can reach its group while loading. A failure
    // leaves the sub-nodes loaded so far in the list and drops the current one.
    sub->mp_ParentGroup = this;
    if (!sub->Load(reader, context)) return false;
    m_SubNodes.push_back(std::move(sub));
  }
  return true;
}

LogicNode* GroupNode::Clone() const {
  auto* copy = CloneAs<GroupNode>();
  for (const auto& sub : m_SubNodes) {
    LogicNode* c = sub->Clone();
    // Each cloned sub-node must point to the new group; the flags start at 0 rather than being
    // copied.
    c->mp_ParentGroup = copy;
    copy->m_SubNodes.emplace_back(c);
  }
  copy->m_SubFlags.assign(m_SubNodes.size(), 0u);
  return copy;
}
