#pragma once
// Stored logic graphs ("Velmora Graph" modifiers, kind 87) for tests and
// the demo data, and the callables their pin and link scripts hold: the
// callable's object chunk written by hand in the reflection chunk stream
// (little-endian), as the script engine's reflection reader takes it.
#include <cstdint>
#include <string>
#include <vector>

namespace modtest {

inline constexpr uint16_t kLogicGraphKind = 87;
inline constexpr uint16_t kLogicGraphVersion = 7;

// The reflection's name hash of a class or member name (32 bits).
uint32_t ReflectionNameHash(const char* name);

// A callable: an operation of the native script class named m_ClassName
// on the object m_Object, with its argument bytes. m_NarrowOperationId
// stores the operation id in 16 bits, as an older export did (the reader
// widens it).
struct CallableSpec {
  uint32_t m_OperationValue = 0;
  int32_t m_OperationId = 0;
  uint32_t m_Object = 0xFFFFFFFFu;
  std::string m_ClassName;
  int32_t m_ParamId = -1;
  std::vector<uint8_t> m_Arguments;
  bool m_NarrowOperationId = false;
};
// The callable's object chunk (class ai::Trigger): its own chunk (the
// operation value), then its members.
std::vector<uint8_t> WriteCallableBlob(const CallableSpec& spec);

// A logic-graph pin: its name and, on an output pin, the blob of its
// firing condition (none when empty).
struct LogicPinSpec {
  std::string m_Name;
  std::vector<uint8_t> m_Script;
};
// A node of the current version with its own pin list: node class (1
// built-in, 2 script node), built-in type, bound object, native-script
// rank.
struct LogicNodeSpec {
  uint8_t m_Class = 2;
  uint8_t m_Type = 0;
  uint32_t m_Object = 0xFFFFFFFFu;
  uint32_t m_ScriptRank = 0;
  std::vector<LogicPinSpec> m_Outputs;
  std::vector<LogicPinSpec> m_Inputs;
};
// A link from an output pin to an input pin, with an optional script.
struct LogicLinkSpec {
  uint32_t m_From = 0, m_OutPin = 0, m_To = 0, m_InPin = 0;
  std::vector<uint8_t> m_Script;
};
struct LogicGraphSpec {
  uint16_t m_GraphId = 1;
  std::vector<LogicNodeSpec> m_Nodes;
  std::vector<LogicLinkSpec> m_Links;
};
// The modifier's payload (graph id, no global labels, nodes, links) and
// the whole resource, at the current version.
std::vector<uint8_t> WriteLogicGraphPayload(const LogicGraphSpec& spec);
std::vector<uint8_t> WriteLogicGraphFile(const LogicGraphSpec& spec);

}  // namespace modtest
