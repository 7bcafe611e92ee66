// The demo's library script.
#include "testsupport/scriptdata/demolibraryscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Builds, as resource files, a script model whose track questions one engine library after another
// and keeps the answers in members of the instance. None of the questions runs in this C++ code:
// Track only appends code words, and DemoLibraryScriptFiles joins them with the description of the
// members. Both rely on the same byte offsets, so the enum, the name table and the offsets after
// it have to change together. The track first asks what can be answered at once, then waits, then
// asks what depends on the world having run, and writes the file last.
constexpr uint32_t kLightKind = 9, kParticlesKind = 10, kVisualKind = 3, kFarmKind = 42;
constexpr uint32_t kLigColorGet = KindFunction(1, kLightKind);
constexpr uint32_t kLigTypeGet = KindFunction(3, kLightKind);
// The colour functions are keywords, not functions of a kind: they work on a colour value passed
// as an argument, so the track sets no receiver for them.
constexpr uint32_t kColorGetRed = Keyword(7201);
constexpr uint32_t kColorGetGreen = Keyword(7202);
constexpr uint32_t kVisDrawMaskGet = KindFunction(2, kVisualKind);
constexpr uint32_t kVisMaterialGet = KindFunction(13, kVisualKind);
constexpr uint32_t kVisGeoGetKey = KindFunction(40, kVisualKind);
// The material and material animation functions are numbered within the visual kind, so the track
// asks them on a visual modifier.
constexpr uint32_t kMatSubCountGet = KindFunction(115, kVisualKind);
constexpr uint32_t kMatAnimSubIsValidGet = KindFunction(183, kVisualKind);
constexpr uint32_t kMatAnimNbrLevelGet = KindFunction(187, kVisualKind);
constexpr uint32_t kVifNumberVisualsGet = KindFunction(16, kFarmKind);
constexpr uint32_t kVifVisualGeoKeyGet = KindFunction(17, kFarmKind);
constexpr uint32_t kVifVisualInstanceNumberGet = KindFunction(18, kFarmKind);
constexpr uint32_t kParIsAnySubSystemStarted = KindFunction(17, kParticlesKind);
constexpr uint32_t kParAreAllSubFxDead = KindFunction(19, kParticlesKind);
constexpr uint32_t kMovieKind = 56;
constexpr uint32_t kPlxIsMovieLoaded = KindFunction(14, kMovieKind);
constexpr uint32_t kPlxGetMovieIndexFromKey = KindFunction(23, kMovieKind);
constexpr uint32_t kPlxIsPlayerActive = KindFunction(29, kMovieKind);
constexpr uint32_t kTrailKind = 39;
constexpr uint32_t kTrgXMenGetBoneMode = KindFunction(16, kTrailKind);
constexpr uint32_t kVolumeKind = 53;
constexpr uint32_t kGbvTimeThresholdGet = KindFunction(2, kVolumeKind);
constexpr uint32_t kGbvIsPointInside = KindFunction(40, kVolumeKind);
constexpr uint32_t kViewportKind = 24;
constexpr uint32_t kVpFocalGet = KindFunction(100, kViewportKind);
constexpr uint32_t kVpFocalSet = KindFunction(101, kViewportKind);
constexpr uint32_t kVpListObjectInsert = KindFunction(102, kViewportKind);
constexpr uint32_t kTimeGet = Keyword(7150);
constexpr uint32_t kTimeElapsed = Keyword(7152);

// The members, by offset: the values in file order, then what the track
// keeps between calls and the file.
enum Value : uint32_t {
  // A value's position here fixes its member's offset (value * 4) and its place in the file.
  // OmniColour is value 2: its member starts at byte 8 and, at eight bytes a value, its answer at
  // byte 16 of the file. Inserting a value moves all later ones for a reader of the file.
  kSunType,
  kSpotType,
  kOmniColour,
  kOmniRed,
  kSunGreen,
  kFloorGeometry,
  kFloorDrawMask,
  kFloorMaterials,
  kCrateUsesMaterial2,
  kCrateUsesMaterial0,
  kFloorMaterialLayers,
  kFarmRows,
  kFarmInstances,
  kFarmGeometry,
  kMenuLoaded,
  kSecondPlayerLoaded,
  kMenuActive,
  kMenuIndex,
  kSecondRibbonMode,
  kThirdRibbonMode,
  kInsideVolume,
  kOutsideVolume,
  kThresholdGone,
  kViewpointFocal,
  kViewpointFocalSet,
  kViewpointListed,
  kEmitterStarted,
  kEmitterDead,
  kHalfSecondGone,
  kHundredSecondsGone,
  kValueCount
};
// Indexed by Value, so the order must match the enum. A name too many does not compile, but a
// missing one does and leaves a null pointer at the end.
const char* const kValueNames[kValueCount] = {"SunType",
                                              "SpotType",
                                              "OmniColour",
                                              "OmniRed",
                                              "SunGreen",
                                              "FloorGeometry",
                                              "FloorDrawMask",
                                              "FloorMaterials",
                                              "CrateUsesMaterial2",
                                              "CrateUsesMaterial0",
                                              "FloorMaterialLayers",
                                              "FarmRows",
                                              "FarmInstances",
                                              "FarmGeometry",
                                              "MenuLoaded",
                                              "SecondPlayerLoaded",
                                              "MenuActive",
                                              "MenuIndex",
                                              "SecondRibbonMode",
                                              "ThirdRibbonMode",
                                              "InsideVolume",
                                              "OutsideVolume",
                                              "ThresholdGone",
                                              "ViewpointFocal",
                                              "ViewpointFocalSet",
                                              "ViewpointListed",
                                              "EmitterStarted",
                                              "EmitterDead",
                                              "HalfSecondGone",
                                              "HundredSecondsGone"};
// Members from here on lie behind the run of values and so stay out of the file. With 30 values
// SunColour is at byte 120, FloorList at 124, Start at 128 and File at 132, which makes 136 bytes
// in all.
constexpr uint32_t kSunColour = kValueCount * 4;
constexpr uint32_t kFloorList = kSunColour + 4;
constexpr uint32_t kStart = kFloorList + 4;
constexpr uint32_t kFile = kStart + 4;
constexpr uint32_t kMemberBytes = kFile + 4;

std::vector<uint32_t> Track(const DemoLibraryScriptKeys& keys) {
  Code c;
  const auto receiver = [&c](uint32_t modifier) { c.Receiver(modifier); };
  const auto ask = [&c](uint32_t into, uint32_t modifier, uint32_t function) { c.Ask(into, modifier, function); };
  // Taken before anything else, and above all before the wait, because the elapsed-time questions
  // at the end measure from it.
  c.Member(kStart).Emit({kTimeGet, code::kAffect4});
  ask(kSunType * 4, keys.m_Sun, kLigTypeGet);
  ask(kSpotType * 4, keys.m_Spot, kLigTypeGet);
  ask(kOmniColour * 4, keys.m_Omni, kLigColorGet);
  // Kept only as the input for SunGreen; the omni light's colour is itself a value of the file.
  ask(kSunColour, keys.m_Sun, kLigColorGet);
  c.Member(kOmniRed * 4).Member(kOmniColour * 4).Emit({kColorGetRed, code::kAffect4});
  c.Member(kSunGreen * 4).Member(kSunColour).Emit({kColorGetGreen, code::kAffect4});
  ask(kFloorGeometry * 4, keys.m_Visual, kVisGeoGetKey);
  ask(kFloorDrawMask * 4, keys.m_Visual, kVisDrawMaskGet);
  // FloorList = VIS_MaterialGet(); FloorMaterials = MAT_SubCountGet(FloorList)
  ask(kFloorList, keys.m_Visual, kVisMaterialGet);
  // FloorList is an argument, yet it has to be read before the receiver is set: the receiver
  // replaces the current instance, and a member access after it would no longer read the script's
  // own members.
  c.Member(kFloorMaterials * 4).Member(kFloorList);
  receiver(keys.m_Visual);
  c.Emit({kMatSubCountGet, code::kAffect4});
  // The crate's one element draws with material 2 of the box list; the
  // floor's one material has one layer.
  const auto askAt = [&c, &receiver](uint32_t into, uint32_t modifier, int32_t index, uint32_t function) {
    // The destination goes first for the same reason. The index may follow the receiver, since a
    // literal does not depend on the current instance.
    c.Member(into);
    receiver(modifier);
    c.Int(index).Emit({function, code::kAffect4});
  };
  askAt(kCrateUsesMaterial2 * 4, keys.m_Crate, 2, kMatAnimSubIsValidGet);
  askAt(kCrateUsesMaterial0 * 4, keys.m_Crate, 0, kMatAnimSubIsValidGet);
  askAt(kFloorMaterialLayers * 4, keys.m_Visual, 0, kMatAnimNbrLevelGet);
  ask(kFarmRows * 4, keys.m_Farm, kVifNumberVisualsGet);
  askAt(kFarmInstances * 4, keys.m_Farm, 0, kVifVisualInstanceNumberGet);
  askAt(kFarmGeometry * 4, keys.m_Farm, 0, kVifVisualGeoKeyGet);
  // The rest once the world has run a while: the menu has started, the
  // trails have been sampled, the emitter emits.
  c.Float(kDemoLibraryWait).Emit({code::kWait});
  // The movie set's players: player 0 shows the menu, there is no player 1.
  // The movie set library takes its modifier as its first argument.
  const auto askPlayer = [&c, &keys](uint32_t into, int32_t player, uint32_t function) {
    // The reference is left as a plain argument here, with no receiver made of it, and the player
    // number follows as the second argument.
    c.Member(into).Emit({code::kReference, keys.m_MovieSet});
    c.Int(player).Emit({function, code::kAffect4});
  };
  askPlayer(kMenuLoaded * 4, 0, kPlxIsMovieLoaded);
  askPlayer(kSecondPlayerLoaded * 4, 1, kPlxIsMovieLoaded);
  askPlayer(kMenuActive * 4, 0, kPlxIsPlayerActive);
  // The movie is looked up by key alone, without the movie set; the cast only passes the key's 32
  // bits as an integer literal.
  c.Member(kMenuIndex * 4).Int(static_cast<int32_t>(keys.m_Movie)).Emit({kPlxGetMovieIndexFromKey, code::kAffect4});
  // The bone trail's ribbons: sampled since the first frames (mode 2); it
  // has two.
  askAt(kSecondRibbonMode * 4, keys.m_BoneTrail, 1, kTrgXMenGetBoneMode);
  askAt(kThirdRibbonMode * 4, keys.m_BoneTrail, 2, kTrgXMenGetBoneMode);
  // The volume on the script's own object: a point inside it and one
  // outside, in the world; its threshold (longer than the wait) as a delay.
  const auto askPoint = [&c, &receiver, &keys](uint32_t into, const float(&at)[3]) {
    c.Member(into);
    receiver(keys.m_Volume);
    // The point is stored in the code itself, as the vector word followed by the bits of its three
    // floats.
    c.Emit({code::kVector, FloatBits(at[0]), FloatBits(at[1]), FloatBits(at[2]), kGbvIsPointInside, code::kAffect4});
  };
  askPoint(kInsideVolume * 4, keys.m_Inside);
  askPoint(kOutsideVolume * 4, keys.m_Outside);
  // Start is read while the script is still the current instance; the threshold the volume returns
  // then takes the place of the literal delay used for HalfSecondGone.
  c.Member(kThresholdGone * 4).Member(kStart);
  receiver(keys.m_Volume);
  c.Emit({kGbvTimeThresholdGet, kTimeElapsed, code::kAffect4});
  // The viewpoint's field of view as stored, then as set (both as their
  // float bits), put back; its plain view keeps no object list.
  ask(kViewpointFocal * 4, keys.m_Viewpoint, kVpFocalGet);
  // ViewpointFocal must already hold the stored field of view at this point, as it is the only
  // copy from which the viewpoint is put back below.
  receiver(keys.m_Viewpoint);
  c.Float(keys.m_Focal).Emit({kVpFocalSet});
  ask(kViewpointFocalSet * 4, keys.m_Viewpoint, kVpFocalGet);
  c.Member(kViewpointFocal * 4);
  receiver(keys.m_Viewpoint);
  c.Emit({kVpFocalSet});
  c.Member(kViewpointListed * 4);
  receiver(keys.m_Viewpoint);
  // The object's key is an argument of the insertion, so it follows the receiver as a bare
  // reference and the viewpoint stays the one asked.
  c.Emit({code::kReference, keys.m_ListedObject, kVpListObjectInsert, code::kAffect4});
  ask(kEmitterStarted * 4, keys.m_Emitter, kParIsAnySubSystemStarted);
  ask(kEmitterDead * 4, keys.m_Emitter, kParAreAllSubFxDead);
  // Start lies before the wait of 1.0 second, so half a second has gone by here while a hundred
  // have not.
  c.Member(kHalfSecondGone * 4).Member(kStart).Float(0.5f).Emit({kTimeElapsed, code::kAffect4});
  c.Member(kHundredSecondsGone * 4).Member(kStart).Float(100.0f).Emit({kTimeElapsed, code::kAffect4});
  // The count limits the file to the values: 30 of them at eight bytes make 240 bytes.
  c.WriteMembersAndRest(kFile, keys.m_File, kValueCount);
  return c.Words();
}

}  // namespace

std::vector<DemoScriptFile> DemoLibraryScriptFiles(const DemoLibraryScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  uint32_t slot = 0;
  // The slot numbers run on from the values into the four members after them, so File gets slot
  // 33.
  for (uint32_t v = 0; v < kValueCount; ++v) members->entries.push_back(MemberEntry(slot++, kValueNames[v], v * 4));
  members->entries.push_back(MemberEntry(slot++, "SunColour", kSunColour));
  members->entries.push_back(MemberEntry(slot++, "FloorList", kFloorList));
  members->entries.push_back(MemberEntry(slot++, "Start", kStart));
  members->entries.push_back(MemberEntry(slot++, "File", kFile));
  // The size in bytes also gives the number of initial words: 136 / 4 = 34, one for each member.
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1.
  members->init.assign(kMemberBytes / 4, 0xFFFFFFFFu);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "libraries", "LibraryTrack", members,
                             Track(keys));
}

}  // namespace scriptdata
