#pragma once
// Logic graphs: small signal networks of nodes with named input and output
// pins, links from output to input pins, and compiled script snippets that
// decide when an output pin triggers and what a link does when its signal
// reaches a script node. A graph is loaded (on the thread that reads its
// modifier), then linked, restarted and stepped on the main thread by the
// logic-graph engine (LogicGraphEngine), once per engine frame.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;
class GroupNode;
class LabelNode;
class LogicGraph;
class LogicNode;
class LogicPin;
class Modifier;
class StreamReader;

namespace world {

// What the script engine does for the logic graphs: runs a compiled
// snippet for the modifier it is bound to and answers its integer result
// (-2 when the data holds no compiled function, -1 without a script
// instance). Bound by name; without it every snippet answers -2.
class LogicScriptInterface : public com::Component {
 public:
  virtual int32_t Run(const uint8_t* data, uint32_t size, Modifier* bound) = 0;
};
extern com::InterfacePointer<LogicScriptInterface> g_pLogicScripts;

}  // namespace world

// The chunk header that leads several records: id, size and, for a
// negative size, one more word.
struct LogicChunk {
  uint32_t mu32_Id = 0;
  int32_t mi32_Size = 0;
  uint32_t mu32_Extra = 0;
  static constexpr uint32_t kNodeEnd = 'd';
  static constexpr uint32_t kNodeSkip = 'e';
  static constexpr uint32_t kNodeBody = 'f';
  static constexpr uint32_t kLabel = 'h';
  static constexpr uint32_t kGroup = 'i';
  static constexpr uint32_t kTimer = 'j';
  static constexpr uint32_t kPins = 'k';
  static constexpr uint32_t kPinEnd = 'l';
  static constexpr uint32_t kPinBody = 'm';
  static constexpr uint32_t kPinSkip = 'n';

  bool Read(StreamReader& reader);
  // Passes over the chunk's body: its size (sign bit cleared) and 12 bytes.
  bool Skip(StreamReader& reader) const;
};

// A compiled snippet as the file stores it; the bytes stay as they are
// until the script engine runs them.
class LogicScript {
 public:
  LogicScript() = default;
  // A copy shares nothing: new data, the same bound modifier, no cache.
  LogicScript(const LogicScript& other) : mp_Bound(other.mp_Bound), m_Data(other.m_Data) {}
  LogicScript& operator=(const LogicScript&) = delete;

  // A chunk header, then its payload; false when the stream is short.
  bool Load(StreamReader& reader);
  // The cached result, or the snippet run once and its result cached.
  int32_t Evaluate();
  void ResetCache() {
    mb_Valid = false;
    mi32_Cached = -1;
  }

  bool mb_Valid = false;
  Modifier* mp_Bound = nullptr;
  std::vector<uint8_t> m_Data;
  int32_t mi32_Cached = -1;
};

class LogicPin {
 public:
  virtual ~LogicPin();
  // Same name, direction and a copy of the script; no owner, no links.
  virtual LogicPin* Clone() const;
  virtual void Deliver(LogicPin* source);
  virtual bool Load(StreamReader& reader);
  void AddConnection(LogicPin* pin) { m_Connections.push_back(pin); }

  std::string m_Name = "not_set";
  bool mb_Input = false;
  std::unique_ptr<LogicScript> mp_Script;
  LogicNode* mp_Owner = nullptr;
  std::vector<LogicPin*> m_Connections;
  bool mb_Pending = true;
};

// What the loader of a graph needs beyond the stream.
struct LogicLoadContext {
  uint32_t mu32_Version = 0;
  // Scripts read with pins, registered with the engine when the graph is
  // linked on the main thread (never from the loading thread).
  std::vector<LogicScript*>* mp_PendingScripts = nullptr;
};

class LogicNode {
 public:
  static constexpr uint8_t kClassBuiltin = 1;
  static constexpr uint8_t kClassScript = 2;
  static constexpr uint8_t kClassGroup = 3;

  // The node of a class and built-in type, or null for a pair no kind has.
  static LogicNode* Create(uint8_t nodeClass, uint8_t builtinType);

  LogicNode() = default;
  LogicNode(const LogicNode&) = delete;
  LogicNode& operator=(const LogicNode&) = delete;
  virtual ~LogicNode();

  virtual uint32_t InputLinkCount() const;
  virtual uint32_t OutputLinkCount() const;
  virtual void Activate();
  virtual void Deactivate();
  virtual std::string& NameField() { return m_Name; }
  const char* GetName() { return NameField().c_str(); }
  void SetName(const char* name) { NameField() = name ? name : ""; }
  // Senders pass the signal on (Send); receivers override it.
  virtual void Signal(LogicPin* source, LogicPin* destination) { Send(source, destination); }
  virtual void Update(float dt);
  virtual void Reset();
  virtual void Bind();
  virtual void Init();
  // The common node record; kinds read their own part after it.
  virtual bool Load(StreamReader& reader, LogicLoadContext& context);
  virtual LogicNode* Clone() const;
  // A script node with the name and binding and no pins.
  LogicNode* CloneBare() const;
  // Clones of this node's pins replace the copy's.
  void ClonePinsInto(LogicNode* copy) const;

  void Send(LogicPin* out, LogicPin* in);
  // Each destination of the pin is activated, then signalled.
  void Trigger(LogicPin* out);
  LogicGraph* GetSendingGraph() const;
  bool IsObjectNode() const { return mu8_Class == kClassBuiltin && mi8_BuiltinType == 4; }

  std::string m_Name = "not_set";
  LogicGraph* mp_Graph = nullptr;
  std::vector<LogicPin*> m_Inputs;
  std::vector<LogicPin*> m_Outputs;
  big::Key m_ObjectKey = big::InvalidKey;
  Gao* mp_Object = nullptr;
  int32_t mi32_ScriptIndex = 0;
  Modifier* mp_Modifier = nullptr;
  int32_t mi32_GroupSlot = -1;
  GroupNode* mp_ParentGroup = nullptr;
  uint8_t mu8_Class = kClassScript;
  int8_t mi8_BuiltinType = -1;
  std::vector<std::unique_ptr<LogicScript>> m_Scripts;
  bool mb_OwnsSharedState = true;

 protected:
  LogicPin* AddPin(const char* name, bool input);
  void DestroyPins();
  // Name, binding fields, group slot, and clones of the pins.
  void CopyInto(LogicNode* copy) const;
  void CopyBinding(LogicNode* copy) const;
  template <class T>
  T* CloneAs() const {
    auto* copy = new T;
    CopyInto(copy);
    return copy;
  }
  // The kind's own part of the record, after the common part.
  virtual bool LoadOwn(StreamReader&, LogicLoadContext&) { return true; }

 private:
  bool LoadPins(StreamReader& reader, LogicLoadContext& context);
};

class LogicGraph {
 public:
  LogicGraph() = default;
  LogicGraph(const LogicGraph&) = delete;
  LogicGraph& operator=(const LogicGraph&) = delete;
  ~LogicGraph();

  // The graph payload at the reader's position. False on a damaged or
  // short payload, or a node kind that cannot be read; the nodes read so
  // far are kept, no link of the payload is.
  bool Load(StreamReader& reader, uint32_t version);
  // Binds the nodes, connects the links read and registers their scripts,
  // then initialises the nodes. Only the first call connects anything.
  void Link();
  void Restart();
  void Start();
  void ApplyPending();
  void Step(float dt);
  // Script nodes carrying each node's name, binding and pin clones; the
  // copy has no links and activates nothing.
  LogicGraph* Copy() const;

  void RequestActivation(LogicNode* node);
  void RequestDeactivation(LogicNode* node);
  // The script of the link between the pins; false when they are not linked.
  bool FindLink(LogicPin* out, LogicPin* in, LogicScript** script) const;

  struct LinkRecord {
    int32_t mi32_SourceNode = -1;
    int32_t mi32_SourceSub = -1;
    int32_t mi32_SourcePin = -1;
    int32_t mi32_DestinationNode = -1;
    int32_t mi32_DestinationSub = -1;
    int32_t mi32_DestinationPin = -1;
    std::unique_ptr<LogicScript> mp_Script;
  };

  std::vector<std::unique_ptr<LogicNode>> m_Nodes;
  std::vector<LogicNode*> m_Active;
  std::vector<LogicNode*> m_PendingActivation;
  std::vector<LogicNode*> m_PendingDeactivation;
  std::map<std::pair<LogicPin*, LogicPin*>, std::unique_ptr<LogicScript>> m_Links;
  std::vector<LinkRecord> m_LinkRecords;
  std::vector<LogicScript*> m_PendingScripts;

 private:
  bool LoadLinks(StreamReader& reader, uint32_t version);
  LogicPin* ResolvePin(int32_t node, int32_t sub, int32_t pin, bool input) const;
};

// A waiter for a resource that is not loaded yet; all are released at once
// when the world's loading passes run.
class LoadWaiter {
 public:
  virtual ~LoadWaiter();
  virtual bool IsReady() = 0;
  virtual void OnReset() = 0;
  int32_t mi32_Slot = -1;
};

class LoadWaiterRegistry {
 public:
  // The single registry (null before CreateWaiterRegistry).
  static LoadWaiterRegistry* Get();
  static void CreateWaiterRegistry();
  static void DestroyWaiterRegistry();
  // Releases every waiter of the single registry (nothing without one).
  static void ResetGlobal() {
    if (LoadWaiterRegistry* r = Get()) r->ResetAll();
  }

  int32_t Add(LoadWaiter* waiter);
  void Remove(LoadWaiter* waiter);
  void ResetAll();
  uint32_t GetSlotCount() const { return static_cast<uint32_t>(m_Slots.size()); }
  int32_t GetFirstFree() const { return mi32_FirstFree; }

 private:
  std::vector<LoadWaiter*> m_Slots;
  int32_t mi32_FirstFree = -1;
};
