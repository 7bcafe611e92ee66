// The demo's family script.
#include "testsupport/scriptdata/demofamilyscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

constexpr uint32_t kUltraMdf = Keyword(2061);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kIntEqual = Keyword(2630);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
// The world library.
constexpr uint32_t kWorGetKey = EngineFunction(10002);
constexpr uint32_t kWorCountGet = EngineFunction(10016);
// The state kind's library (79) and the tree's node kinds.
constexpr uint32_t kStateKind = 79;
constexpr uint32_t kStateNodeAdd = KindFunction(0x2c6, kStateKind);
constexpr uint32_t kStateNodeChildrenGet = KindFunction(0x2d0, kStateKind);
constexpr int32_t kMixNode = 5, kStateNode = 9;
// The collision map kind's library (20).
constexpr uint32_t kCobGeomElemTriangleNbGet = KindFunction(149, 20);
constexpr uint32_t kCobGeomVertexNbGet = KindFunction(150, 20);
// "MOTION_BodyNumberGet" of the physics kind (68).
constexpr uint32_t kMotionBodyNumberGet = KindFunction(1002, 68);

// The members, by offset: the values in file order, then the two node
// handles, the children's handles (64-bit each) and the file.
enum Value : uint32_t {
  kWorldKey,
  kWorldCount,
  kStateChildren,
  kStateChildIsTheStateNode,
  kColmapTriangles,
  kColmapVertices,
  kAfterMotion,
  kValueCount
};
const char* const kValueNames[kValueCount] = {"WorldKey",         "WorldCount",       "StateChildren",
                                              "ChildIsStateNode", "ColmapTriangles",  "ColmapVertices",
                                              "AfterMotion"};
constexpr uint32_t kRoot = kValueCount * 4;
constexpr uint32_t kChild = kRoot + 4;
constexpr uint32_t kChildren = kChild + 4;
constexpr uint32_t kChildCapacity = 4;
constexpr uint32_t kChildrenBytes = kChildCapacity * 8;
constexpr uint32_t kFile = kChildren + kChildrenBytes;
constexpr uint32_t kMemberBytes = kFile + 4;

std::vector<uint32_t> Track(const DemoFamilyScriptKeys& keys) {
  Code c;
  // A member argument is read before the receiver: a member access reads
  // the current instance, which the receiver replaces.
  const auto receiver = [&c](uint32_t modifier) { c.Emit({code::kReference, modifier, kUltraMdf}); };
  c.Member(kWorldKey * 4).Emit({kWorGetKey, kAffect4});
  c.Member(kWorldCount * 4).Emit({kWorCountGet, kAffect4});
  // Root = State_NodeAdd(0, mix, 0); Child = State_NodeAdd(0, state, Root)
  c.Member(kRoot);
  receiver(keys.m_State);
  c.Int(0).Int(kMixNode).Int(0).Emit({kStateNodeAdd, kAffect4});
  c.Member(kChild).Int(0).Int(kStateNode).Member(kRoot);
  receiver(keys.m_State);
  c.Emit({kStateNodeAdd, kAffect4});
  // StateChildren = State_NodeChildrenGet(0, Root, Children, capacity);
  // ChildIsStateNode = Children[0] == Child
  c.Member(kStateChildren * 4).Int(0).Member(kRoot).Member(kChildren, kChildrenBytes);
  receiver(keys.m_State);
  c.Int(kChildCapacity).Emit({kStateNodeChildrenGet, kAffect4});
  c.Member(kStateChildIsTheStateNode * 4).Member(kChildren).Member(kChild).Emit({kIntEqual, kAffect4});
  // ColmapTriangles = COB_GeomElemTriangleNbGet(0); ColmapVertices =
  // COB_GeomVertexNbGet()
  c.Member(kColmapTriangles * 4);
  receiver(keys.m_Colmap);
  c.Int(0).Emit({kCobGeomElemTriangleNbGet, kAffect4});
  c.Member(kColmapVertices * 4);
  receiver(keys.m_Colmap);
  c.Emit({kCobGeomVertexNbGet, kAffect4});
  // physics.MOTION_BodyNumberGet(); AfterMotion = 1
  receiver(keys.m_Physics);
  c.Emit({kMotionBodyNumberGet});
  c.Member(kAfterMotion * 4).Int(1).Emit({kAffect4});
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  for (uint32_t v = 0; v < kValueCount; ++v) c.Member(kFile).Member(v * 4).Emit({kFilePutI});
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoFamilyScriptFiles(const DemoFamilyScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  uint32_t slot = 0;
  for (uint32_t v = 0; v < kValueCount; ++v) members->entries.push_back(MemberEntry(slot++, kValueNames[v], v * 4));
  members->entries.push_back(MemberEntry(slot++, "Root", kRoot));
  members->entries.push_back(MemberEntry(slot++, "Child", kChild));
  members->entries.push_back(MemberEntry(slot++, "Children", kChildren, 0x140000, kChildrenBytes));
  members->entries.push_back(MemberEntry(slot++, "File", kFile));
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1.
  members->init.assign(kMemberBytes / 4, 0xFFFFFFFFu);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "families", "FamilyTrack", members, Track(keys));
}

}  // namespace scriptdata
