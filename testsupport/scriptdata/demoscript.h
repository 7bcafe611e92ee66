#pragma once
// The demo data's script: a script instance for the object that carries
// the demo's sound kit. Its model has three int members and one track; the
// track plays two items of the kit's bank through "SND_Play" (the kit named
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
// validates, and the dialog validable after that. Then it idles.
#include <cstdint>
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
  // The mailbox on the script's object (kind 2) and the world's network
  // (kind 5) the track searches.
  uint32_t m_Mailbox = 0;
  uint32_t m_Network = 0;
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
// The mailbox's message count after the post, the message posted (156
// bytes, its fields the initial values below), the path search's node
// count, its nodes (goal first) and the path's cost.
inline constexpr DemoScriptMember kDemoMessageCount = {"MessageCount", 72};
inline constexpr DemoScriptMember kDemoMessage = {"Message", 76};
inline constexpr uint32_t kDemoMessageBytes = 156;
inline constexpr DemoScriptMember kDemoPathCount = {"PathCount", 232};
inline constexpr DemoScriptMember kDemoPath = {"Path", 236};
inline constexpr uint32_t kDemoPathCapacity = 4;
inline constexpr DemoScriptMember kDemoPathCost = {"PathCost", 252};
inline constexpr uint32_t kDemoMemberBytes = 256;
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
  // The network nodes the path search runs between.
  int32_t m_PathStart = 0;
  int32_t m_PathGoal = 3;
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

}  // namespace scriptdata
