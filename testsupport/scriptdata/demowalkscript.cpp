// The demo's walk script.
#include "testsupport/scriptdata/demowalkscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

constexpr uint32_t kUltraObj = Keyword(2060);
constexpr uint32_t kDuringInit = Keyword(2074);
constexpr uint32_t kDuring = Keyword(2075);
constexpr uint32_t kWait = Keyword(2076);
constexpr uint32_t kJumpFalseSp = Keyword(2100);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kAffectX = Keyword(2551);
constexpr uint32_t kFloatLess = Keyword(2735);
constexpr uint32_t kVecMinus = Keyword(2802);
constexpr uint32_t kVecDotProduct = Keyword(8150);
constexpr uint32_t kVecNorm = Keyword(8152);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutF = EngineFunction(187);
constexpr uint32_t kPosGet = EngineFunction(0x189C);
constexpr uint32_t kPosSet = EngineFunction(0x18A0);

// The members, by offset.
constexpr uint32_t kWalkerPosition = 0;     // vector
constexpr uint32_t kObstaclePosition = 12;  // vector
constexpr uint32_t kDistance = 24;
constexpr uint32_t kClosest = 28;
constexpr uint32_t kFile = 32;
// The file handle at 32 is the last member, giving 36 bytes or nine initial words.
constexpr uint32_t kMemberBytes = 36;
// No distance seen yet.
constexpr float kFar = 1000.0f;

// Emits a timed loop followed by a single write of the results. Only the members carry values from
// one frame to the next, so the file gets what the last pass of the loop left in them.
std::vector<uint32_t> Track(const DemoWalkScriptKeys& keys) {
  Code c;
  // Makes the object the receiver of the next call, so arguments and destination members have to
  // be emitted before it.
  const auto object = [&c](uint32_t key) { c.Emit({code::kReference, key, kUltraObj}); };
  // wait; obstacle.OBJ_PosSet(on the way)
  c.Float(keys.m_MoveAfter).Emit({kWait});
  c.Emit({code::kVector, FloatBits(keys.m_OnTheWay[0]), FloatBits(keys.m_OnTheWay[1]), FloatBits(keys.m_OnTheWay[2])});
  object(keys.m_Obstacle);
  c.Emit({kPosSet});
  // during (watch) { WalkerPosition = walker.OBJ_PosGet(); ObstaclePosition
  // = obstacle.OBJ_PosGet(); Distance = MTH_VecNorm(WalkerPosition -
  // ObstaclePosition); if (Distance < Closest) Closest = Distance; next
  // frame }
  c.Float(keys.m_Watch).Emit({kDuringInit});
  // kDuringInit stands before the label, so the span is set up once and later frames resume at the
  // test. The forward jump holds 0 until Words() patches it.
  c.Label("during").Emit({kDuring}).Jump(kJumpFalseSp, "duringEnd");
  c.Member(kWalkerPosition, 12);
  object(keys.m_Walker);
  c.Emit({kPosGet, kAffectX, 12});
  c.Member(kObstaclePosition, 12);
  object(keys.m_Obstacle);
  c.Emit({kPosGet, kAffectX, 12});
  // Distance is pushed first as the destination, then both vectors. With the walker at (3, 4, 0)
  // and the obstacle at the origin, the norm stores 5.
  c.Member(kDistance).Member(kWalkerPosition, 12).Member(kObstaclePosition, 12).Emit({kVecMinus, kVecNorm, kAffect4});
  c.Member(kDistance).Member(kClosest).Emit({kFloatLess}).Jump(kJumpFalseSp, "notCloser");
  c.Member(kClosest).Member(kDistance).Emit({kAffect4});
  c.Label("notCloser");
  // YieldTo looks its label up at once, so "during" must already be placed; Jump may name a later
  // label. Both outcomes of the comparison arrive here, so each pass ends its frame.
  c.YieldTo("during");
  c.Label("duringEnd");
  // The walker's x and y (dot products with the axes), then Closest.
  c.Member(kFile).String(keys.m_File).Emit({kFileOpenWrite, kAffect4});
  // A dot product with a unit axis picks out one component: (3, 4, 0) with (0, 1, 0) gives 4. The
  // position is the one read in the loop's last pass.
  for (const uint32_t axis : {0u, 1u}) {
    uint32_t unit[3] = {0, 0, 0};
    unit[axis] = FloatBits(1.0f);
    c.Member(kFile).Member(kWalkerPosition, 12);
    c.Emit({code::kVector, unit[0], unit[1], unit[2], kVecDotProduct, kFilePutF});
  }
  c.Member(kFile).Member(kClosest).Emit({kFilePutF});
  c.Member(kFile).Emit({kFileClose});
  // Done: the track yields here in every later frame.
  c.Emit({code::kMeta, 0});
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoWalkScriptFiles(const DemoWalkScriptKeys& keys) {
  // The same words as code::kVector and code::kFloat; they are passed explicitly because
  // MemberEntry describes an int by default.
  constexpr uint32_t kVectorType = 0x160000, kFloatType = 0x150000;
  auto members = std::make_shared<VarDesc>();
  members->entries = {MemberEntry(0, "WalkerPosition", kWalkerPosition, kVectorType, 12),
                      MemberEntry(1, "ObstaclePosition", kObstaclePosition, kVectorType, 12),
                      MemberEntry(2, "Distance", kDistance, kFloatType), MemberEntry(3, "Closest", kClosest, kFloatType),
                      MemberEntry(4, "File", kFile)};
  members->bufferSize = kMemberBytes;
  members->init.assign(kMemberBytes / 4, 0);
  // Byte offset 28 is init[7]. Left at zero, Closest could not be undercut by any distance, and
  // the file would report 0.
  members->init[kClosest / 4] = FloatBits(kFar);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "walk", "WalkTrack", members, Track(keys));
}

}  // namespace scriptdata
