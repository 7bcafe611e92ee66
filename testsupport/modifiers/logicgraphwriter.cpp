#include "testsupport/modifiers/logicgraphwriter.h"

#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/modifiers/payloadwriter.h"

namespace modtest {

namespace {

// The callable's class and the type words of its chunks: the object word
// (element code 32, single), the callable's own chunk (category 2) and the
// member words (category 1): 32-bit integer, 16-bit integer, key, and a
// dynamic array of bytes.
constexpr uint32_t kCallableClass = 0x334E832Au;
constexpr uint32_t kObjectWord = 32u | 1u << 10;
constexpr uint32_t kCallableChunkWord = 0x400406u;
constexpr uint32_t kInt32Word = 1u << 21 | 0x406u;
constexpr uint32_t kInt16Word = 1u << 21 | 0x404u;
constexpr uint32_t kKeyWord = 1u << 21 | 0x427u;
constexpr uint32_t kByteArrayWord = 1u << 21 | 0x1402u;
constexpr uint32_t kObjectChunkBit = 0x80000000u;

// A plain chunk: identifier (hash, then type word), size, payload.
void PlainChunk(PayloadWriter& w, uint32_t hash, uint32_t typeWord, const std::vector<uint8_t>& payload) {
  w.U32(hash).U32(typeWord).U32(static_cast<uint32_t>(payload.size()));
  w.m_Bytes.insert(w.m_Bytes.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> Word(uint32_t value) {
  PayloadWriter w(false);
  w.U32(value);
  return w.m_Bytes;
}

// A script flag byte, then the script chunk ('s', its size, the blob).
void OptionalScript(PayloadWriter& w, const std::vector<uint8_t>& script) {
  w.U8(script.empty() ? 0 : 1);
  if (script.empty()) return;
  w.U32('s').U32(static_cast<uint32_t>(script.size()));
  w.m_Bytes.insert(w.m_Bytes.end(), script.begin(), script.end());
}

void Pin(PayloadWriter& w, const LogicPinSpec& pin) {
  w.U32('m').U32(0).U32(static_cast<uint32_t>(pin.m_Name.size()));
  w.m_Bytes.insert(w.m_Bytes.end(), pin.m_Name.begin(), pin.m_Name.end());
  OptionalScript(w, pin.m_Script);
  w.U32('l').U32(0);
}

}  // namespace

uint32_t ReflectionNameHash(const char* name) {
  // Each signed byte less the blank, folded into the hash times 61.
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) {
    const int64_t d = static_cast<int64_t>(static_cast<int8_t>(*p)) - 32;
    const uint64_t v = static_cast<uint64_t>(d) ^ (static_cast<uint64_t>(h) * 61u);
    h = static_cast<uint32_t>((v ^ (v >> 32)) & 0xFFFFFFFFu);
  }
  return h;
}

std::vector<uint8_t> WriteCallableBlob(const CallableSpec& spec) {
  PayloadWriter members(false);
  PlainChunk(members, ReflectionNameHash("ai::Callable"), kCallableChunkWord, Word(spec.m_OperationValue));
  if (spec.m_NarrowOperationId) {
    PayloadWriter narrow(false);
    narrow.U16(static_cast<uint16_t>(spec.m_OperationId));
    PlainChunk(members, ReflectionNameHash("m_operationId"), kInt16Word, narrow.m_Bytes);
  } else {
    PlainChunk(members, ReflectionNameHash("m_operationId"), kInt32Word,
               Word(static_cast<uint32_t>(spec.m_OperationId)));
  }
  PlainChunk(members, ReflectionNameHash("m_obj"), kKeyWord, Word(spec.m_Object));
  PlainChunk(members, ReflectionNameHash("m_classId"), kInt32Word, Word(ReflectionNameHash(spec.m_ClassName.c_str())));
  PlainChunk(members, ReflectionNameHash("m_paramId"), kInt32Word, Word(static_cast<uint32_t>(spec.m_ParamId)));
  // A dynamic array: reserved word, count, one dimension of that count,
  // the bytes.
  PayloadWriter array(false);
  const auto count = static_cast<uint32_t>(spec.m_Arguments.size());
  array.U32(0).U32(count).U8(1).U32(count);
  array.m_Bytes.insert(array.m_Bytes.end(), spec.m_Arguments.begin(), spec.m_Arguments.end());
  PlainChunk(members, ReflectionNameHash("m_fileBuffer"), kByteArrayWord, array.m_Bytes);
  constexpr uint32_t kChildren = 6;
  PayloadWriter w(false);
  w.U32(kCallableClass).U32(kObjectWord).U32(static_cast<uint32_t>(members.m_Bytes.size()) | kObjectChunkBit);
  w.U32(kChildren);
  w.m_Bytes.insert(w.m_Bytes.end(), members.m_Bytes.begin(), members.m_Bytes.end());
  return w.m_Bytes;
}

std::vector<uint8_t> WriteLogicGraphPayload(const LogicGraphSpec& spec) {
  PayloadWriter w(false);
  w.U16(spec.m_GraphId);
  w.U32(0);  // no global labels
  w.U32(static_cast<uint32_t>(spec.m_Nodes.size()));
  for (const LogicNodeSpec& node : spec.m_Nodes) {
    w.U8(node.m_Class).U8(node.m_Type);
    // The node's body: object, native-script rank, group slot (none), its
    // pins (outputs, then inputs), no scripts of its own; the end chunk.
    w.U32('f').U32(0).U32(node.m_Object).U32(node.m_ScriptRank).U32(0xFFFFFFFFu);
    w.U32('k').U32(0).U32(static_cast<uint32_t>(node.m_Outputs.size()));
    for (const LogicPinSpec& pin : node.m_Outputs) Pin(w, pin);
    w.U32(static_cast<uint32_t>(node.m_Inputs.size()));
    for (const LogicPinSpec& pin : node.m_Inputs) Pin(w, pin);
    w.U32(0);
    w.U32('d').U32(0);
  }
  w.U32(static_cast<uint32_t>(spec.m_Links.size()));
  for (const LogicLinkSpec& link : spec.m_Links) {
    w.U8(0).U32(link.m_From).U32(link.m_OutPin).U8(0).U32(link.m_To).U32(link.m_InPin);
    OptionalScript(w, link.m_Script);
  }
  return w.m_Bytes;
}

std::vector<uint8_t> WriteLogicGraphFile(const LogicGraphSpec& spec) {
  return WriteKindFile("VEL", kLogicGraphKind, kLogicGraphVersion, WriteLogicGraphPayload(spec));
}

}  // namespace modtest
