// The demo's sound-area script.
#include "testsupport/scriptdata/demosoundscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Stored ids keep the number in the high half: Keyword(2061) is 2061 << 16, while
// KindFunction(100, 22) also puts 22 in the low half.
constexpr uint32_t kUltraMdf = Keyword(2061);
constexpr uint32_t kWait = Keyword(2076);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kAffectX = Keyword(2551);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
// The sound kit kind's library (22): "SND_MicroMatrixSet" and
// "SND_MicroPosGet"; the sound network kind's (23): "SNF_AreaGetExt" and
// "SNF_BindGetExt", called on the network.
constexpr uint32_t kSndMicroMatrixSet = KindFunction(100, 22);
constexpr uint32_t kSndMicroPosGet = KindFunction(102, 22);
// "SND_Play" (on the kit) and "SND_InstancePosSet".
constexpr uint32_t kSndPlay = KindFunction(1, 22);
constexpr uint32_t kSndInstancePosSet = KindFunction(70, 22);
constexpr uint32_t kSnfAreaGetExt = KindFunction(0x12, 23);
constexpr uint32_t kSnfBindGetExt = KindFunction(0x13, 23);

constexpr uint32_t kVectorType = 0x160000;

// The members, by offset.
constexpr uint32_t kArea = 0;
constexpr uint32_t kBind = 4;
constexpr uint32_t kMicroPosition = 8;  // vector
constexpr uint32_t kFile = 20;
constexpr uint32_t kFirstSound = 24;
constexpr uint32_t kSecondSound = 28;
// The last member starts at 28 and takes 4 bytes, so the buffer is 32 bytes, or eight initial
// words.
constexpr uint32_t kMemberBytes = 32;

// Builds the track as stack code: each statement pushes its destination member, then the receiver
// and arguments, then the call and the assignment. There are no labels, so apart from the wait it
// runs straight through once.
std::vector<uint32_t> Track(const DemoSoundScriptKeys& keys) {
  Code c;
  // SND_MicroMatrixSet(0, camera): micro 0 follows the camera object.
  c.Int(0).Emit({code::kReference, keys.m_Camera, kSndMicroMatrixSet});
  c.Float(keys.m_Wait).Emit({kWait});
  // Sound = kit.SND_Play(item, no owner, flags 0); SND_InstancePosSet(Sound, at)
  const struct {
    uint32_t member;
    int32_t item;
    const float* at;
  } plays[] = {{kFirstSound, 0, keys.m_FirstAt}, {kSecondSound, 1, keys.m_SecondAt}};
  for (const auto& play : plays) {
    // The destination goes before the receiver because a member access reads the current instance,
    // which the receiver replaces. The second pass, for example, pushes member 28, names the kit
    // and passes 1, 0, 0.
    c.Member(play.member).Emit({code::kReference, keys.m_Kit, kUltraMdf}).Int(play.item).Int(0).Int(0);
    c.Emit({kSndPlay, kAffect4});
    c.Member(play.member).Emit({code::kVector, FloatBits(play.at[0]), FloatBits(play.at[1]), FloatBits(play.at[2])});
    c.Emit({kSndInstancePosSet});
  }
  // Area = network.SNF_AreaGetExt(0); Bind = network.SNF_BindGetExt(0)
  c.Member(kArea).Emit({code::kReference, keys.m_Network, kUltraMdf}).Int(0).Emit({kSnfAreaGetExt, kAffect4});
  // The answer is one 4-byte int, so kAffect4 is enough; the 12-byte position below needs kAffectX
  // with its size as the next word.
  c.Member(kBind).Emit({code::kReference, keys.m_Network, kUltraMdf}).Int(0).Emit({kSnfBindGetExt, kAffect4});
  // MicroPosition = SND_MicroPosGet(0)
  c.Member(kMicroPosition, 12).Int(0).Emit({kSndMicroPosGet, kAffectX, 12});
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  // Each write pushes the handle again, then the value, so the order of these lines is the order
  // of the data in the file.
  c.Member(kFile).Member(kArea).Emit({kFilePutI});
  c.Member(kFile).Member(kBind).Emit({kFilePutI});
  c.PutVector(kFile, kMicroPosition);
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

// The keys tie the three files together: the instance stores the model's key in its payload, and
// the model names the track in its reference table.
std::vector<DemoScriptFile> DemoSoundScriptFiles(const DemoSoundScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  members->entries = {MemberEntry(0, "Area", kArea), MemberEntry(1, "Bind", kBind),
                      MemberEntry(2, "MicroPosition", kMicroPosition, kVectorType, 12), MemberEntry(3, "File", kFile),
                      MemberEntry(4, "FirstSound", kFirstSound), MemberEntry(5, "SecondSound", kSecondSound)};
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1.
  members->init.assign(kMemberBytes / 4, 0);
  // init is indexed by word, so byte offset 4 (Bind) is init[1]. The other members start at zero.
  members->init[kArea / 4] = members->init[kBind / 4] = 0xFFFFFFFFu;
  Model model;
  model.members = members;
  model.parts = {{keys.m_Track, 0, -1}};
  return {
      {keys.m_Instance, "soundarea.scr", InstanceFile(keys.m_Model, nullptr)},
      {keys.m_Model, "soundarea.mdl", ModelFile(model)},
      {keys.m_Track, "soundarea_track.fct", FunctionFile("SoundAreaTrack", nullptr, Track(keys))},
  };
}

}  // namespace scriptdata
