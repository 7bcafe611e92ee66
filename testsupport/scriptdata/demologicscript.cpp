// The demo's logic script.
#include "testsupport/scriptdata/demologicscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Builds a script whose track asks about the modifiers of its own object, keeps three answers in
// members and writes them to a file.
constexpr uint32_t kMdfCountGetByType = EngineFunction(0x1C24);
constexpr uint32_t kMdfCountGet = EngineFunction(0x1BF2);
constexpr uint32_t kMdfGetType = EngineFunction(0x3A9A + 10);
constexpr int32_t kLogicGraphKind = 87;

// The order is that of the file and of the names below; File follows the three values at byte 12,
// which makes 16 bytes of members.
enum Value : uint32_t { kGraphs, kModifiers, kGraphType, kValueCount };
const char* const kValueNames[kValueCount] = {"Graphs", "Modifiers", "GraphType"};
constexpr uint32_t kFile = kValueCount * 4;
constexpr uint32_t kMemberBytes = kFile + 4;

std::vector<uint32_t> Track(const DemoLogicScriptKeys& keys) {
  Code c;
  // Neither count sets a receiver, so both concern the object the script itself sits on; only the
  // type question is put to the graph's modifier.
  c.Member(kGraphs * 4).Int(kLogicGraphKind).Emit({kMdfCountGetByType, code::kAffect4});
  c.Member(kModifiers * 4).Emit({kMdfCountGet, code::kAffect4});
  c.Ask(kGraphType * 4, keys.m_Graph, kMdfGetType);
  c.WriteMembersAndRest(kFile, keys.m_File, kValueCount);
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoLogicScriptFiles(const DemoLogicScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  uint32_t slot = 0;
  for (uint32_t v = 0; v < kValueCount; ++v) members->entries.push_back(MemberEntry(slot++, kValueNames[v], v * 4));
  members->entries.push_back(MemberEntry(slot++, "File", kFile));
  // Must cover File as well, since the initial words are counted from it: 16 / 4 = 4.
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1.
  members->init.assign(kMemberBytes / 4, 0xFFFFFFFFu);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "logic", "LogicTrack", members, Track(keys));
}

}  // namespace scriptdata
