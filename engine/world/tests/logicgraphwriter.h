#pragma once
// Writes logic-graph payloads byte by byte, in either byte order, for the
// logic-graph tests.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lgw {

class Writer {
 public:
  explicit Writer(bool swap = false) : swap_(swap) {}
  Writer& U32(uint32_t v) {
    if (swap_) v = __builtin_bswap32(v);
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + 4);
    return *this;
  }
  Writer& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  Writer& Byte(uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Writer& Chunk(char id, int32_t size = 0) { return U32(static_cast<uint8_t>(id)).U32(static_cast<uint32_t>(size)); }
  Writer& Text(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A script: its chunk header and payload (the payload names the script
  // for the tests' script service).
  Writer& Script(const std::string& payload) {
    Chunk('s', static_cast<int32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Writer& OptionalScript(const std::string& payload) {
    if (payload.empty()) return Byte(0);
    Byte(1);
    return Script(payload);
  }
  // A pin record: name and optional firing script.
  Writer& Pin(const std::string& name, const std::string& script = "") {
    Chunk('m').Text(name).OptionalScript(script);
    return Chunk('l');
  }
  // The common node record (current version): key, script index, group
  // slot, an optional pin list, no scripts, closing chunk.
  Writer& NodeHead(uint8_t nodeClass, uint8_t type, uint32_t key = 0, int32_t slot = -1) {
    Byte(nodeClass).Byte(type);
    Chunk('f').U32(key).U32(0).U32(static_cast<uint32_t>(slot));
    return *this;
  }
  Writer& DefaultPins() { return Chunk('x'); }
  Writer& NodeTail() { return U32(0).Chunk('d'); }
  // A node with its kind's pins and no own part.
  Writer& PlainNode(uint8_t nodeClass, uint8_t type) { return NodeHead(nodeClass, type).DefaultPins().NodeTail(); }
  Writer& Label(const std::string& name) {
    NodeHead(1, 5).DefaultPins().NodeTail();
    return Chunk('h').Text(name).U32(0).U32(0x00CC514F);
  }
  Writer& Timer(float duration, float period, uint32_t loop) {
    NodeHead(1, 2).DefaultPins().NodeTail();
    return Chunk('j').Byte(1).Byte(2).F32(duration).F32(period).U32(loop);
  }
  // A script node with explicit pins: outputs (name, script), inputs.
  Writer& ScriptNode(const std::vector<std::pair<std::string, std::string>>& outputs,
                     const std::vector<std::string>& inputs) {
    NodeHead(2, 0).Chunk('k').U32(static_cast<uint32_t>(outputs.size()));
    for (const auto& [name, script] : outputs) Pin(name, script);
    U32(static_cast<uint32_t>(inputs.size()));
    for (const auto& name : inputs) Pin(name);
    return NodeTail();
  }
  // A link of the current version (no sub-nodes).
  Writer& Link(uint32_t from, uint32_t outPin, uint32_t to, uint32_t inPin, const std::string& script = "") {
    Byte(0).U32(from).U32(outPin).Byte(0).U32(to).U32(inPin);
    return OptionalScript(script);
  }

  std::vector<uint8_t> bytes;

 private:
  bool swap_;
};

}  // namespace lgw
