#pragma once
// The demo data's script: a script instance for the object that carries
// the demo's sound kit. Its model has three int members and one track; the
// track first places the first view where the camera object stands and
// applies the sectors around it ("CAM_ViewMatrixSet",
// "VeZ_SectoUpdateApply"), then plays two items of the kit's bank through "SND_Play" (the kit named
// by a reference constant that the script linker resolves by key once the
// world has loaded it), makes the text bank that a member names by key
// current through "STR_MaterialSet" (the member's material-list type has
// the bank loaded with the model) and shows a text line through
// "STR_Display_W",
// keeping each returned handle or slot in a member, turns its object about
// the vertical axis and keeps the object's position in a vector member,
// then reads the demo's dialog through the DIAL_ functions: the text
// list's dialog count, a context over its files, the first validable
// dialog, the first entry of the list's first dialog file, which it
// validates, and the dialog validable after that. It casts a ray down
// onto the demo floor through "RAY_CastWorld" and keeps the hit modifier
// and the hit point. Then it waits and switches the object's Actions
// modifier to its walk ("ACT_CurSet"). From then on, every frame, it moves
// the group by the pad's stick and walks the demo character round a
// circle: each step is asked through "OBJ_PosSetDyn", so the character's
// dynamics modifier makes the move.
// With report keys, the model has a second track and a procedure list
// (demoreport.h): the track computes values through loops, a procedure, a
// table and a list and writes them to a file once a key is held.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scriptdata {

struct DemoScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  uint32_t m_Kit = 0;
  // The material list whose fonts draw the text line.
  uint32_t m_TextBank = 0;
  uint32_t m_TextList = 0;
  // The Actions modifier the track switches (0: none).
  uint32_t m_Actions = 0;
  // The mailbox on the script's object (kind 2) and the world's network
  // (kind 5) the track searches.
  uint32_t m_Mailbox = 0;
  uint32_t m_Network = 0;
  // The event zone (kind 19) the track asks about after its wait (0: none).
  uint32_t m_Zone = 0;
  // The group modifier (kind 4) the track moves by the first pad's left
  // stick every frame once it is done (0: none).
  uint32_t m_Group = 0;
  // The object with a dynamics modifier the track walks every frame once
  // it is done (0: none).
  uint32_t m_Character = 0;
  // The object with a dynamics modifier the track sends along +x every
  // frame once it is done (0: none).
  uint32_t m_Slider = 0;
  // The object whose placement the first view takes before anything else
  // (0: none); the sectors around it are then applied, so what lies in
  // them is drawn.
  uint32_t m_Camera = 0;
  // The second track, which computes and writes a report
  // (demoreport.h), and its procedure list (0: no second track).
  uint32_t m_ReportTrack = 0;
  uint32_t m_ReportProcedures = 0;
  // The object whose position the report ends with (0: none).
  uint32_t m_ReportObject = 0;
  // The skeleton, Events, dynamics and navigation modifiers the second
  // track asks about.
  uint32_t m_Skeleton = 0;
  uint32_t m_Events = 0;
  uint32_t m_Dynamics = 0;
  uint32_t m_Navigation = 0;
};

// The members the track fills, by name and offset in the instance's
// member buffer.
struct DemoScriptMember {
  const char* m_Name;
  uint32_t m_Offset;
};
inline constexpr DemoScriptMember kDemoFirstSound = {"FirstSound", 0};
inline constexpr DemoScriptMember kDemoSecondSound = {"SecondSound", 4};
inline constexpr DemoScriptMember kDemoTextLine = {"TextLine", 8};
// A vector member: the object's position, read back after the turn.
inline constexpr DemoScriptMember kDemoPosition = {"Position", 12};
// What "STR_MaterialSet" answered: the bank's fonts with a glyph table.
inline constexpr DemoScriptMember kDemoTextFonts = {"TextFonts", 24};
// The text bank: a material-list member whose initial value is its key.
inline constexpr DemoScriptMember kDemoTextBank = {"TextBank", 28};
// The dialog members: the text list's dialog file count, the context
// handle, how many dialogs were listed before and after the validation,
// the dialogs listed and the one validated ({entry id, file key}, 8 bytes
// each).
inline constexpr DemoScriptMember kDemoDialogCount = {"DialogCount", 32};
inline constexpr DemoScriptMember kDemoDialogContext = {"DialogContext", 36};
inline constexpr DemoScriptMember kDemoListedFirst = {"ListedFirst", 40};
inline constexpr DemoScriptMember kDemoFirstDialog = {"FirstDialog", 44};
inline constexpr DemoScriptMember kDemoListedAfter = {"ListedAfter", 52};
inline constexpr DemoScriptMember kDemoDialogAfter = {"DialogAfter", 56};
inline constexpr DemoScriptMember kDemoValidatedDialog = {"ValidatedDialog", 64};
inline constexpr uint32_t kDemoDialogValueBytes = 8;
// What "RAY_CastWorld" answered for a cast straight down from above the
// demo floor (the hit modifier's word), and "RAY_PosGet" after it.
inline constexpr DemoScriptMember kDemoFloorHit = {"FloorHit", 72};
inline constexpr DemoScriptMember kDemoFloorHitPos = {"FloorHitPos", 76};
// The mailbox's message count after the post, the message posted (156
// bytes, its fields the initial values below), the path search's node
// count, its nodes (goal first) and the path's cost.
inline constexpr DemoScriptMember kDemoMessageCount = {"MessageCount", 88};
inline constexpr DemoScriptMember kDemoMessage = {"Message", 92};
inline constexpr uint32_t kDemoMessageBytes = 156;
inline constexpr DemoScriptMember kDemoPathCount = {"PathCount", 248};
inline constexpr DemoScriptMember kDemoPath = {"Path", 252};
inline constexpr uint32_t kDemoPathCapacity = 4;
inline constexpr DemoScriptMember kDemoPathCost = {"PathCost", 268};
// The zone's answers: whether the position lies inside, how many objects
// are in it and which (script words).
inline constexpr DemoScriptMember kDemoZoneInside = {"ZoneInside", 272};
inline constexpr DemoScriptMember kDemoZoneCount = {"ZoneCount", 276};
inline constexpr DemoScriptMember kDemoZoneObjects = {"ZoneObjects", 280};
inline constexpr uint32_t kDemoZoneCapacity = 4;
// Where the group's owner stands and the first pad's left stick, read
// every frame before the stick moves the group.
inline constexpr DemoScriptMember kDemoGroupPosition = {"GroupPosition", 296};
inline constexpr DemoScriptMember kDemoStick = {"Stick", 308};
// The walking character's position and its step round the walk's circle,
// worked out every frame before the step is asked of its dynamics.
inline constexpr DemoScriptMember kDemoCharacterPosition = {"CharacterPosition", 320};
inline constexpr DemoScriptMember kDemoCharacterStep = {"CharacterStep", 332};
// Where the sliding character stands, read every frame before its step.
inline constexpr DemoScriptMember kDemoSliderPosition = {"SliderPosition", 344};
// Where the camera object stands, and the sectors applied around it (their
// count, then their numbers).
inline constexpr DemoScriptMember kDemoCameraPosition = {"CameraPosition", 356};
inline constexpr DemoScriptMember kDemoAppliedSectorCount = {"AppliedSectorCount", 368};
inline constexpr DemoScriptMember kDemoAppliedSectors = {"AppliedSectors", 372};
inline constexpr uint32_t kDemoAppliedSectorCapacity = 4;
inline constexpr uint32_t kDemoMemberBytes = 388;
// The message: its id, lifetime (seconds of game time) and first int slot.
inline constexpr int32_t kDemoMessageId = 77;
inline constexpr float kDemoMessageLife = 1000.0f;
inline constexpr int32_t kDemoMessageInt = 4242;

// What the track does: the kit's items played first and second, and the
// text line put at a screen position (x, y in 0..1) for ever.
struct DemoScriptPlan {
  int32_t m_FirstItem = 0;
  int32_t m_SecondItem = 1;
  std::u16string m_Text = u"Morvan";
  float m_TextPosition[3] = {0.1f, 0.1f, 0.0f};
  // The turn of the script's object about the world's vertical axis
  // (radians, "OBJ_RotateGlobalZ") made before its position is read back.
  float m_Turn = 0.5f;
  // The floor ray: its origin and direction (its length is the cast's).
  float m_RayOrigin[3] = {1.0f, 1.0f, 10.0f};
  float m_RayDirection[3] = {0.0f, 0.0f, -20.0f};
  // Seconds the track waits before it starts action m_WalkAction.
  float m_WalkAfter = 2.0f;
  int32_t m_WalkAction = 1;
  // The network nodes the path search runs between.
  int32_t m_PathStart = 0;
  int32_t m_PathGoal = 3;
  // The character's walk: each frame it is sent m_CharacterTurn radians
  // further round the vertical axis through m_CharacterCentre
  // (anticlockwise seen from above), staying as far from the axis as it
  // stands.
  float m_CharacterCentre[3] = {2.0f, 1.0f, 0.0f};
  float m_CharacterTurn = 0.01f;
  // The sliding character's step along +x, asked every frame.
  float m_SliderStep = 0.02f;
};

// The track's stored code words.
std::vector<uint32_t> DemoScriptTrack(const DemoScriptKeys& keys, const DemoScriptPlan& plan);

struct DemoScriptFile {
  uint32_t m_Key;
  std::string m_Name;
  std::vector<uint8_t> m_Bytes;
};
// The instance, its model and the track's function, as resource files.
std::vector<DemoScriptFile> DemoScriptFiles(const DemoScriptKeys& keys, const DemoScriptPlan& plan = DemoScriptPlan());

struct VarDesc;
// The files of a script whose model has the given members and one track:
// the instance "<name>.scr", the model "<name>.mdl" and the track's
// function "<name>_track.fct" (named function, no locals).
std::vector<DemoScriptFile> OneTrackScriptFiles(uint32_t instance, uint32_t model, uint32_t track,
                                                const std::string& name, const char* function,
                                                const std::shared_ptr<VarDesc>& members, std::vector<uint32_t> code);

}  // namespace scriptdata
