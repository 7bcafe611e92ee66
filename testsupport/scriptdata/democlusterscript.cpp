// The demo's cluster script.
#include "testsupport/scriptdata/democlusterscript.h"

#include <memory>
#include <string>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

using namespace code;

// The sound kit kind's library (22): "SND_Play" (on the kit),
// "SND_ClusteringRegisterElement" and "SND_ClusteringSetReferenceMicro".
constexpr uint32_t kSndPlay = KindFunction(1, 22);
constexpr uint32_t kSndClusteringRegisterElement = KindFunction(191, 22);
constexpr uint32_t kSndClusteringSetReferenceMicro = KindFunction(194, 22);

// The members, by offset.
constexpr uint32_t kSound = 0;
constexpr uint32_t kFirstElement = 4;  // one int per element
// With the three elements at 4, 8 and 12, the file lies at 16 and the members take 20 bytes.
constexpr uint32_t kFile = kFirstElement + 4 * kDemoClusterElements;
constexpr uint32_t kMemberBytes = kFile + 4;

// Emits each stored call in stack order: the destination member, the arguments, the function, then
// kAffect4 to store the answer. Sound is filled before the loop because each registration passes
// it as its first argument.
std::vector<uint32_t> Track(const DemoClusterScriptKeys& keys) {
  Code c;
  c.Float(keys.m_Wait).Emit({kWait});
  // SND_ClusteringSetReferenceMicro(micro)
  c.Int(keys.m_Micro).Emit({kSndClusteringSetReferenceMicro});
  // Sound = kit.SND_Play(item 0, no owner, flags 0)
  c.Member(kSound).Emit({code::kReference, keys.m_Kit, kUltraMdf}).Int(0).Int(0).Int(0).Emit({kSndPlay, kAffect4});
  // Element[i] = SND_ClusteringRegisterElement(Sound, at, value)
  for (uint32_t i = 0; i < kDemoClusterElements; ++i) {
    const std::array<float, 3>& at = keys.m_At[i];
    c.Member(kFirstElement + 4 * i).Member(kSound);
    // The position is baked into the code as three raw float words, so a change to keys.m_At needs
    // the files built again.
    c.Emit({code::kVector, FloatBits(at[0]), FloatBits(at[1]), FloatBits(at[2])}).Int(keys.m_Value);
    c.Emit({kSndClusteringRegisterElement, kAffect4});
  }
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  // Writes in element order at eight bytes each, so element 2 starts at byte 16 of the file.
  for (uint32_t i = 0; i < kDemoClusterElements; ++i) c.Member(kFile).Member(kFirstElement + 4 * i).Emit({kFilePutI});
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

// Ties the three files together by key: the instance names the model, and the model's part names
// the track. The members listed here have to match the offsets Track emits.
std::vector<DemoScriptFile> DemoClusterScriptFiles(const DemoClusterScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  members->entries = {MemberEntry(0, "Sound", kSound)};
  // One name per element: raising kDemoClusterElements without adding a name here leaves a null
  // pointer for MemberEntry.
  static const char* const kNames[kDemoClusterElements] = {"Element0", "Element1", "Element2"};
  for (uint32_t i = 0; i < kDemoClusterElements; ++i)
    members->entries.push_back(MemberEntry(1 + i, kNames[i], kFirstElement + 4 * i));
  members->entries.push_back(MemberEntry(1 + kDemoClusterElements, "File", kFile));
  members->bufferSize = kMemberBytes;
  // No element registered yet: -2 (a refused registration answers -1).
  members->init.assign(kMemberBytes / 4, 0);
  // Dividing by 4 turns the byte offset into a word index: words 1 to 3 get -2, while Sound (word
  // 0) and File (word 4) stay 0.
  for (uint32_t i = 0; i < kDemoClusterElements; ++i) members->init[kFirstElement / 4 + i] = 0xFFFFFFFEu;
  Model model;
  model.members = members;
  model.parts = {{keys.m_Track, 0, -1}};
  return {
      {keys.m_Instance, "cluster.scr", InstanceFile(keys.m_Model, nullptr)},
      {keys.m_Model, "cluster.mdl", ModelFile(model)},
      {keys.m_Track, "cluster_track.fct", FunctionFile("ClusterTrack", nullptr, Track(keys))},
  };
}

}  // namespace scriptdata
