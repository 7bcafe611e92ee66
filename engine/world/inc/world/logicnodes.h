#pragma once
// The node kinds of the logic graphs: built-in logic nodes (two gates, a
// timer, an always-true source, an object node, the label), script nodes
// and group nodes.
#include <memory>
#include <string>
#include <vector>

#include "world/logicgraph.h"

// The modifier kind of native scripts, which script nodes run.
inline constexpr uint32_t kNativeScriptKind = 69;

class BuiltinNode : public LogicNode {
 public:
  BuiltinNode() {
    mu8_Class = kClassBuiltin;
    mi8_BuiltinType = -1;
  }
  void Bind() override {}
  void Init() override {}
  LogicNode* Clone() const override;
};

class ScriptNode final : public LogicNode {
 public:
  ScriptNode() { mu8_Class = kClassScript; }
};

// Opens once every connection into its input has delivered ("Gate AND"),
// or once any has ("Gate OR"); the arrival flags stay until a reset.
class GateNode final : public BuiltinNode {
 public:
  explicit GateNode(bool all);
  void Signal(LogicPin* source, LogicPin* destination) override;
  void Update(float) override {}
  void Reset() override { ClearFlags(); }
  void Init() override { ClearFlags(); }
  LogicNode* Clone() const override;

  bool mb_All;
  std::vector<uint32_t> m_Flags;

 private:
  void ClearFlags();
};

class TimerNode final : public BuiltinNode {
 public:
  static constexpr uint32_t kRunning = 0;
  static constexpr uint32_t kPaused = 1;
  static constexpr uint32_t kStopped = 2;

  TimerNode();
  void Signal(LogicPin* source, LogicPin* destination) override;
  void Update(float dt) override;
  void Reset() override;
  LogicNode* Clone() const override;

  float mf_Elapsed = 0.0f;
  float mf_Duration = 5.0f;
  float mf_Tick = 0.0f;
  float mf_Period = 1.0f;
  uint32_t mu32_Loop = 0;
  uint32_t mu32_State = kStopped;
  uint8_t mu8_StartFlag = 1;
  // Start, Pause, UnPause, Reset; Elapsed, Paused, Running (null when a
  // loaded pin list has fewer pins).
  LogicPin* map_Inputs[4] = {};
  LogicPin* map_Outputs[3] = {};

 protected:
  bool LoadOwn(StreamReader& reader, LogicLoadContext& context) override;

 private:
  void TakePins();
};

class AlwaysTrueNode final : public BuiltinNode {
 public:
  AlwaysTrueNode();
  LogicNode* Clone() const override;
};

class ObjectNode final : public BuiltinNode {
 public:
  ObjectNode() { mi8_BuiltinType = 4; }
  void Bind() override;
  LogicNode* Clone() const override;

  int32_t mi32_Value = -1;
  uint8_t mu8_Flag = 0;

 protected:
  bool LoadOwn(StreamReader& reader, LogicLoadContext& context) override;
};

// Shared by every label node of one name.
struct LabelState {
  std::string m_Name = "Label";
  uint32_t mu32_Triggered = 0;
  uint32_t mu32_Spare = 0x00CC514F;
};

class LabelNode final : public BuiltinNode {
 public:
  LabelNode();
  std::string& NameField() override { return mp_State->m_Name; }
  void Signal(LogicPin*, LogicPin*) override { mp_State->mu32_Triggered = 1; }
  void Update(float dt) override;
  void Reset() override { mp_State->mu32_Triggered = 0; }
  LogicNode* Clone() const override;
  void ShareState(const LabelNode* other) {
    mp_State = other->mp_State;
    mb_OwnsSharedState = false;
  }

  std::shared_ptr<LabelState> mp_State;

 protected:
  bool LoadOwn(StreamReader& reader, LogicLoadContext& context) override;
};

class GroupNode final : public LogicNode {
 public:
  GroupNode() { mu8_Class = kClassGroup; }
  uint32_t InputLinkCount() const override;
  uint32_t OutputLinkCount() const override;
  void Signal(LogicPin* source, LogicPin* destination) override;
  void Update(float dt) override;
  void Reset() override;
  void Bind() override;
  void Init() override;
  LogicNode* Clone() const override;

  std::vector<std::unique_ptr<LogicNode>> m_SubNodes;
  std::vector<uint32_t> m_SubFlags;

 protected:
  bool LoadOwn(StreamReader& reader, LogicLoadContext& context) override;
};
