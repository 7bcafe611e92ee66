// The demo's remaining-families script.
#include "testsupport/scriptdata/demoremainingscript.h"

#include <memory>

#include "testsupport/scriptdata/scriptcode.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Builds the resource files of a demo script that calls script library functions and keeps each
// answer in a member for a test to read. Track emits the code words for a stack machine: a
// destination member is pushed first, then the arguments, then the function, and kAffect4 stores
// the result. DemoRemainingScriptFiles describes the same members with names, types and start
// values, and bundles them with the words from Track. Both halves share the offsets below, so a
// member added on one side has to exist on the other. The reported values come first in the
// buffer, and the script's working members follow them.
constexpr uint32_t kVisualKind = 3, kTableKind = 7, kTextKind = 8, kOccluderKind = 35, kZoneKind = 36,
                   kReplicationKind = 45;
constexpr uint32_t kPaintGetUv = KindFunction(200, kVisualKind);
constexpr uint32_t kBrushReset = KindFunction(210, kVisualKind);
constexpr uint32_t kLstObjectNbGet = EngineFunction(0x1BFE);
constexpr uint32_t kLstObjectGet = EngineFunction(0x1BFF);
constexpr uint32_t kLstObjectSearch = EngineFunction(0x1C00);
constexpr uint32_t kZevRatioSet = EngineFunction(500);
constexpr uint32_t kZevRatioGet = EngineFunction(501);
constexpr uint32_t kZevWidthGet = EngineFunction(502);
constexpr uint32_t kZevHeightGet = EngineFunction(503);
constexpr uint32_t kBigGetDir = EngineFunction(2103);
constexpr uint32_t kBigGetFileName = EngineFunction(2106);
constexpr uint32_t kBbCreateAScriptUser = Keyword(8900);
constexpr uint32_t kBbDeclareMessageType = Keyword(8906);
constexpr uint32_t kPpfGraphNodeAdd = Keyword(8908);
constexpr uint32_t kPpfGraphShortway = Keyword(8911);
constexpr uint32_t kPpfPathSlotGet = Keyword(8912);
constexpr uint32_t kPpfPathStartNodeGet = Keyword(8914);
constexpr uint32_t kPpfPathDestNodeGet = Keyword(8915);
constexpr uint32_t kPpfGraphRunningJobNbGet = Keyword(8916);
constexpr uint32_t kPpfGraphLockSet = Keyword(8917);
constexpr uint32_t kPpfGraphLockGet = Keyword(8918);
constexpr uint32_t kTxtIsNull = KindFunction(0x66, kTextKind);
constexpr uint32_t kTxtStrLenGet = KindFunction(0x6D, kTextKind);
constexpr uint32_t kTxtItemKeyGet = KindFunction(0x79, kTextKind);
constexpr uint32_t kTxtSetNull = KindFunction(0xCE, kTextKind);
constexpr uint32_t kRepIsReplicated = KindFunction(5504, kReplicationKind);
constexpr uint32_t kRepSectorGet = KindFunction(5519, kReplicationKind);
constexpr uint32_t kTblSetShape = KindFunction(1, kTableKind);
constexpr uint32_t kTblSetSkeleton = KindFunction(4, kTableKind);
constexpr uint32_t kTblCurrentShapeGet = KindFunction(14, kTableKind);
constexpr uint32_t kTblNumShapesGet = KindFunction(16, kTableKind);
constexpr uint32_t kTblNumShapeObjsGet = KindFunction(17, kTableKind);
constexpr uint32_t kTblLinkExists = KindFunction(19, kTableKind);
constexpr uint32_t kOccSetNbrVertex = KindFunction(1, kOccluderKind);
constexpr uint32_t kOccSetVertex = KindFunction(2, kOccluderKind);
constexpr uint32_t kOccUpdateShape = KindFunction(3, kOccluderKind);
constexpr uint32_t kGzAddGSphere = KindFunction(200, kZoneKind);
constexpr uint32_t kGzOffsetPosSet = KindFunction(202, kZoneKind);
constexpr uint32_t kPhotoTake = Keyword(8400);
constexpr uint32_t kPhotoSetRect = Keyword(8401);
constexpr uint32_t kPhotoExist = Keyword(8404);
constexpr uint32_t kPhotoDelete = Keyword(8405);
constexpr uint32_t kPhotoCopy = Keyword(8406);
constexpr uint32_t kPhotoMove = Keyword(8407);
constexpr uint32_t kPhotoNewPhoto = Keyword(8409);
constexpr uint32_t kPhotoGetNextId = Keyword(8411);
constexpr uint32_t kIntPlus = Keyword(2601);
constexpr uint32_t kIntEqual = Keyword(2630);
constexpr uint32_t kJump = Keyword(2101);
constexpr uint32_t kJumpTrueSp = Keyword(2105);

constexpr uint32_t kIntType = 0x140000, kFloatType = 0x150000;

// The photo the script takes, a number it never stores and the number it
// moves the photo to; -1 asks for the smallest number.
constexpr int32_t kPhoto = 5, kNoPhoto = 6, kPhotoMoved = 12, kSmallest = -1;
// The screen ratio kind the script sets for a moment.
constexpr int32_t kRatioKind = 1;

// The members, by offset: the values in file order, then what the track
// keeps between calls and the file.
enum Value : uint32_t {
  kRuns,
  kAfterPaint,
  kAfterBrush,
  kListsAlike,
  kListZeroCount,
  kListedIsOwn,
  kOwnIndexInListZero,
  kSurfaceWidth,
  kSurfaceHeight,
  kRatioAfterSet,
  kBigDir,
  kBigFileName,
  kBlackboardUser,
  kBlackboardDeclared,
  kLastNode,
  kGraphLocked,
  kPathSlot,
  kSearchStarted,
  kPathStart,
  kPathGoal,
  kOpenSearches,
  kTextLength,
  kTextIsNull,
  kNullTextIsNull,
  kClearedTextIsNull,
  kTextKeyRead,
  kReplicationSector,
  kReplicated,
  kTableShapes,
  kTableShapeSet,
  kTableObjects,
  kTableLinkZero,
  kTableShapeCleared,
  kShapesAndZonesDone,
  kPhotoTaken,
  // Holds the raw PHOTO_Exist answer for number 6, so 0 is the expected value here, not 1.
  kPhotoAbsent,
  kLastPhoto,
  kFirstPhoto,
  // Also a raw PHOTO_Exist answer: 0 once the move has emptied number 5.
  kMovedFromGone,
  kMovedToThere,
  kCopyOntoNone,
  kFirstAfterDelete,
  // Being last, this is both the number of values written to the file and the start of the working
  // members. A new value goes before it, at the place where the file's reader expects it, and
  // needs a name at the same place in kValueNames.
  kValueCount
};
// Matched to Value by position alone. A name too many does not compile, but a name too few leaves
// a null pointer at the end of the array.
const char* const kValueNames[kValueCount] = {
    "Runs",          "AfterPaint",      "AfterBrush",        "ListsAlike",       "ListZeroCount",
    "ListedIsOwn",   "OwnIndexInListZero", "SurfaceWidth",   "SurfaceHeight",    "RatioAfterSet",
    "BigDir",        "BigFileName",     "BlackboardUser",    "BlackboardDeclared", "LastNode",
    "GraphLocked",   "PathSlot",        "SearchStarted",     "PathStart",        "PathGoal",
    "OpenSearches",  "TextLength",      "TextIsNull",        "NullTextIsNull",   "ClearedTextIsNull",
    "TextKeyRead",   "ReplicationSector", "Replicated",      "TableShapes",      "TableShapeSet",
    "TableObjects",  "TableLinkZero",   "TableShapeCleared", "ShapesAndZonesDone", "PhotoTaken",
    "PhotoAbsent",   "LastPhoto",       "FirstPhoto",        "MovedFromGone",    "MovedToThere",
    "CopyOntoNone",  "FirstAfterDelete"};
// The working members start right behind the 42 values: 42 * 4 = 168. Each later offset adds 4,
// which puts kFile at 204 and the end of the buffer at 208. They lie past kValueCount, so they
// stay out of the report.
constexpr uint32_t kOwnIndex = kValueCount * 4;
constexpr uint32_t kRatio = kOwnIndex + 4;
constexpr uint32_t kTextKey = kRatio + 4;
constexpr uint32_t kNullText = kTextKey + 4;
constexpr uint32_t kClearedText = kNullText + 4;
// The two targets and the cost are one-element edge lists for the path graph, handed over as
// members rather than as numbers.
constexpr uint32_t kFirstTarget = kClearedText + 4;
constexpr uint32_t kSecondTarget = kFirstTarget + 4;
constexpr uint32_t kEdgeCost = kSecondTarget + 4;
// Takes the answers of the first two node calls, which are not reported. The second overwrites the
// first.
constexpr uint32_t kScratch = kEdgeCost + 4;
constexpr uint32_t kFile = kScratch + 4;
constexpr uint32_t kMemberBytes = kFile + 4;

// Emits the whole script in the order it runs. Later steps read members stored by earlier ones,
// such as the own index, the saved ratio and the path slot, so blocks cannot be reordered freely.
std::vector<uint32_t> Track(const DemoRemainingScriptKeys& keys) {
  Code c;
  const auto receiver = [&c](uint32_t modifier) { c.Receiver(modifier); };
  // For a question without arguments. Where a function needs arguments, the code below spells out
  // the same order by hand: destination, receiver, arguments, function, store.
  const auto ask = [&c](uint32_t into, uint32_t modifier, uint32_t function) { c.Ask(into, modifier, function); };
  const auto vector = [&c](float x, float y, float z) {
    c.Emit({code::kVector, FloatBits(x), FloatBits(y), FloatBits(z)});
  };
  // Every run counts itself; the painting and brush names end the first
  // two runs, so the third is the first to get past them.
  c.Member(kRuns * 4).Member(kRuns * 4).Int(1).Emit({kIntPlus, code::kAffect4});
  // Runs starts at 0 and is raised before these tests, so the first run sees 1 and goes to
  // "paint", the second sees 2 and goes to "brush", and the third sees 3 and falls through to
  // "main".
  c.Member(kRuns * 4).Int(1).Emit({kIntEqual}).Jump(kJumpTrueSp, "paint");
  c.Member(kRuns * 4).Int(2).Emit({kIntEqual}).Jump(kJumpTrueSp, "brush");
  c.Jump(kJump, "main");
  c.Label("paint").Emit({kPaintGetUv});
  // Reached only if the call before it returns. As that call ends the run, AfterPaint keeps its
  // start value of -1, and a 1 in the file would show that the run went on.
  c.Member(kAfterPaint * 4).Int(1).Emit({code::kAffect4}).Jump(kJump, "main");
  c.Label("brush").Emit({kBrushReset});
  c.Member(kAfterBrush * 4).Int(1).Emit({code::kAffect4});
  c.Label("main");
  // The photo, taken of the main frame once the frame is drawn.
  c.Int(0).Int(0).Int(64).Int(48).Emit({kPhotoSetRect});
  c.Int(kPhoto).Emit({kPhotoTake});
  // Object lists: every demo object starts in lists 1 and 8, none in 0.
  c.Member(kListsAlike * 4).Int(1).Emit({kLstObjectNbGet}).Int(8).Emit({kLstObjectNbGet, kIntEqual, code::kAffect4});
  c.Member(kListZeroCount * 4).Int(0).Emit({kLstObjectNbGet, code::kAffect4});
  // The index is kept in a working member because the next step needs it as an argument to look
  // the object up again.
  c.Member(kOwnIndex).Int(1).Emit({kLstObjectSearch, code::kAffect4});
  c.Member(kListedIsOwn * 4).Int(1).Member(kOwnIndex).Emit({kLstObjectGet});
  // Completes the line above: the object found in list 1 is compared with the script's own key,
  // and the result goes into ListedIsOwn, whose destination is still waiting on the stack.
  c.Emit({code::kReference, keys.m_Object, kIntEqual, code::kAffect4});
  c.Member(kOwnIndexInListZero * 4).Int(0).Emit({kLstObjectSearch, code::kAffect4});
  // The renderer: its surface, and a screen ratio kind set and read back,
  // then the one it had set again.
  c.Member(kSurfaceWidth * 4).Emit({kZevWidthGet, code::kAffect4});
  c.Member(kSurfaceHeight * 4).Emit({kZevHeightGet, code::kAffect4});
  // Saved before the change so that the setting can be put back below. Without this the rest of
  // the demo would run with the script's ratio kind.
  c.Member(kRatio).Emit({kZevRatioGet, code::kAffect4});
  c.Int(kRatioKind).Emit({kZevRatioSet});
  c.Member(kRatioAfterSet * 4).Emit({kZevRatioGet, code::kAffect4});
  c.Member(kRatio).Emit({kZevRatioSet});
  // Resource browsing and the blackboard.
  c.Member(kBigDir * 4).Int(0).Emit({kBigGetDir, code::kAffect4});
  c.Member(kBigFileName * 4).Int(0).Emit({kBigGetFileName, code::kAffect4});
  c.Member(kBlackboardUser * 4).Emit({kBbCreateAScriptUser, code::kAffect4});
  c.Member(kBlackboardDeclared * 4).Int(2).Int(0).Emit({kBbDeclareMessageType, code::kAffect4});
  // Path graph 0: 0 -> 1 -> 2, one edge of cost 1 each (the edge lists are
  // members: script memory); the last node has none.
  const auto node = [&c, &vector](uint32_t into, float x, int32_t edges, uint32_t target) {
    // The destination goes down first and stays beneath the call's arguments: graph 0, the
    // position, the number of edges, the target list and the cost list.
    c.Member(into).Int(0);
    vector(x, 0.0f, 0.0f);
    c.Int(edges).Member(target).Member(kEdgeCost).Emit({kPpfGraphNodeAdd, code::kAffect4});
  };
  // Nodes are named by the order in which they are added: this one becomes 0 and points to 1, a
  // node that the next call adds. The start values of the target members, 1 and 2, rely on that
  // order.
  node(kScratch, 0.0f, 1, kFirstTarget);
  node(kScratch, 1.0f, 1, kSecondTarget);
  // With an edge count of 0 the two lists carry no meaning, but the call still takes them, so some
  // member has to be passed. The number answered here is the one reported.
  node(kLastNode * 4, 2.0f, 0, kFirstTarget);
  c.Int(0).Int(1).Emit({kPpfGraphLockSet});
  c.Member(kGraphLocked * 4).Int(0).Emit({kPpfGraphLockGet, code::kAffect4});
  c.Member(kPathSlot * 4).Emit({kPpfPathSlotGet, code::kAffect4});
  // The arguments are graph 0, the slot stored just above, start node 0 and goal node 2. The slot
  // has to be fetched first, since this call and the two after it read it back from its member.
  c.Member(kSearchStarted * 4).Int(0).Member(kPathSlot * 4).Int(0).Int(2).Emit({kPpfGraphShortway, code::kAffect4});
  c.Member(kPathStart * 4).Member(kPathSlot * 4).Emit({kPpfPathStartNodeGet, code::kAffect4});
  c.Member(kPathGoal * 4).Member(kPathSlot * 4).Emit({kPpfPathDestNodeGet, code::kAffect4});
  c.Member(kOpenSearches * 4).Int(0).Emit({kPpfGraphRunningJobNbGet, code::kAffect4});
  // Text values, handed by reference.
  c.Member(kTextLength * 4).Member(kTextKey).Emit({kTxtStrLenGet, code::kAffect4});
  c.Member(kTextIsNull * 4).Member(kTextKey).Emit({kTxtIsNull, code::kAffect4});
  c.Member(kNullTextIsNull * 4).Member(kNullText).Emit({kTxtIsNull, code::kAffect4});
  // Works on a second member that starts with the same key as TextKey. TextKey itself is left
  // alone and can still be asked for its key two lines below.
  c.Member(kClearedText).Emit({kTxtSetNull});
  c.Member(kClearedTextIsNull * 4).Member(kClearedText).Emit({kTxtIsNull, code::kAffect4});
  c.Member(kTextKeyRead * 4).Member(kTextKey).Emit({kTxtItemKeyGet, code::kAffect4});
  // Replication.
  ask(kReplicationSector * 4, keys.m_Replication, kRepSectorGet);
  ask(kReplicated * 4, keys.m_Replication, kRepIsReplicated);
  // The object table: its shapes, one chosen on the skeleton's bones, then
  // none.
  ask(kTableShapes * 4, keys.m_Table, kTblNumShapesGet);
  // The receiver is named again ahead of each table call; it does not carry over from one call to
  // the next.
  receiver(keys.m_Table);
  c.Emit({code::kReference, keys.m_Skeleton, kTblSetSkeleton});
  receiver(keys.m_Table);
  c.Int(1).Emit({kTblSetShape});
  ask(kTableShapeSet * 4, keys.m_Table, kTblCurrentShapeGet);
  ask(kTableObjects * 4, keys.m_Table, kTblNumShapeObjsGet);
  // Written out instead of using ask because the link number 0 has to stand between the receiver
  // and the function.
  c.Member(kTableLinkZero * 4);
  receiver(keys.m_Table);
  c.Int(0).Emit({kTblLinkExists, code::kAffect4});
  receiver(keys.m_Table);
  // Shape -1 takes the choice back, so this must come after the questions about shape 1. The value
  // stored next is the current shape number, not a yes or no.
  c.Int(-1).Emit({kTblSetShape});
  ask(kTableShapeCleared * 4, keys.m_Table, kTblCurrentShapeGet);
  // The occluder becomes a 2 m square in the object's xz plane; the zone
  // moves its shape and adds a sphere on channel 0.
  receiver(keys.m_Occluder);
  // The vertex count is given before the vertices are filled in by index, and the update call
  // follows once all four are set.
  c.Int(4).Emit({kOccSetNbrVertex});
  const float square[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
  // The corners run around the edge: (-1, -1), (1, -1), (1, 1), (-1, 1) in x and z, with y at 0.
  // Swapping two neighbours would make the outline cross itself.
  for (int32_t i = 0; i < 4; ++i) {
    receiver(keys.m_Occluder);
    c.Int(i);
    vector(square[i][0], 0.0f, square[i][1]);
    c.Emit({kOccSetVertex});
  }
  receiver(keys.m_Occluder);
  c.Emit({kOccUpdateShape});
  receiver(keys.m_Zone);
  vector(0.0f, 0.0f, 0.5f);
  c.Emit({kGzOffsetPosSet});
  c.Int(0);
  vector(0.0f, 0.0f, 0.0f);
  c.Float(0.5f).Int(3).Emit({kGzAddGSphere});
  // A plain marker, since the occluder and zone calls above give no answer to store. It stays -1
  // if one of them stops the script.
  c.Member(kShapesAndZonesDone * 4).Int(1).Emit({code::kAffect4});
  // The photo album once the capture has come back.
  c.Float(kDemoRemainingWait).Emit({code::kWait});
  // Asked after the wait because the photo requested at the start is not stored at once.
  c.Member(kPhotoTaken * 4).Int(kPhoto).Emit({kPhotoExist, code::kAffect4});
  c.Member(kPhotoAbsent * 4).Int(kNoPhoto).Emit({kPhotoExist, code::kAffect4});
  c.Member(kLastPhoto * 4).Emit({kPhotoNewPhoto, code::kAffect4});
  // Asks for the number following -1. With photo 5 alone in the album the answer is 5.
  c.Member(kFirstPhoto * 4).Int(kSmallest).Emit({kPhotoGetNextId, code::kAffect4});
  // Moved (target first), copied onto a number that holds no photo (a copy
  // replaces a photo's data, it makes none), deleted.
  c.Int(kPhotoMoved).Int(kPhoto).Emit({kPhotoMove});
  // The album now holds 12 in place of 5, so this question is expected to give 0 and the next one
  // 1.
  c.Member(kMovedFromGone * 4).Int(kPhoto).Emit({kPhotoExist, code::kAffect4});
  c.Member(kMovedToThere * 4).Int(kPhotoMoved).Emit({kPhotoExist, code::kAffect4});
  // Here the photo to copy, 12, is pushed first and the empty number 6 second, the reverse of the
  // order the move uses.
  c.Int(kPhotoMoved).Int(kNoPhoto).Emit({kPhotoCopy});
  c.Member(kCopyOntoNone * 4).Int(kNoPhoto).Emit({kPhotoExist, code::kAffect4});
  c.Int(kPhotoMoved).Emit({kPhotoDelete});
  // Expected to be -1, as the delete removed the last photo. This also shows that the copy left
  // nothing behind under 6, which would otherwise be the answer.
  c.Member(kFirstAfterDelete * 4).Int(kSmallest).Emit({kPhotoGetNextId, code::kAffect4});
  // Writes the members from offset 0 up to kValueCount, so the file's order is the order of Value.
  // At eight bytes each, the 42 values make 336 bytes.
  c.WriteMembersAndRest(kFile, keys.m_File, kValueCount);
  return c.Words();
}

}  // namespace

// Describes the members so that they agree with the offsets used by Track, then has the instance,
// model and track files made from one description. The file name in the keys has to be valid while
// this runs.
std::vector<DemoScriptFile> DemoRemainingScriptFiles(const DemoRemainingScriptKeys& keys) {
  auto members = std::make_shared<VarDesc>();
  uint32_t slot = 0;
  // Slots count on without a gap from the values into the extras, so OwnIndex gets slot 42 and
  // File slot 51.
  for (uint32_t v = 0; v < kValueCount; ++v) members->entries.push_back(MemberEntry(slot++, kValueNames[v], v * 4));
  const std::pair<const char*, uint32_t> extras[] = {
      {"OwnIndex", kOwnIndex},       {"Ratio", kRatio},           {"TextKey", kTextKey},
      {"NullText", kNullText},       {"ClearedText", kClearedText}, {"FirstTarget", kFirstTarget},
      {"SecondTarget", kSecondTarget}, {"EdgeCost", kEdgeCost},     {"Scratch", kScratch},
      {"File", kFile}};
  // The edge cost is the one float; the rest, including keys and the file, are described as ints.
  for (const auto& [name, offset] : extras)
    members->entries.push_back(MemberEntry(slot++, name, offset, offset == kEdgeCost ? kFloatType : kIntType));
  members->bufferSize = kMemberBytes;
  // Nothing asked yet: -1; the run count starts at 0.
  members->init.assign(kMemberBytes / 4, 0xFFFFFFFFu);
  // Indexes a word directly, which works because kRuns is 0. The constants below are byte offsets
  // and need the division by 4.
  members->init[kRuns] = 0;
  // The text members carry their keys from the start, as the script never assigns them: one to
  // read, a null one, and a copy to clear.
  members->init[kTextKey / 4] = keys.m_Text;
  members->init[kNullText / 4] = 0;
  members->init[kClearedText / 4] = keys.m_Text;
  // Edge targets by node number: node 0 leads to 1 and node 1 leads to 2.
  members->init[kFirstTarget / 4] = 1;
  members->init[kSecondTarget / 4] = 2;
  members->init[kEdgeCost / 4] = FloatBits(1.0f);
  return OneTrackScriptFiles(keys.m_Instance, keys.m_Model, keys.m_Track, "remaining", "RemainingTrack", members,
                             Track(keys));
}

}  // namespace scriptdata
