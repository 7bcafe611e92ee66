/*
 * Serves script calls that mostly do nothing: a table pairs each call with a wrapper that takes
 * its arguments off the AI stack, pushing a constant where the call has a result, and with a plain
 * function for native code. The array resets in the same table do real work, zeroing script memory
 * once the whole range has been checked. The pop helpers and ZeroScriptArray sit in scriptlib for
 * other tables too; bitarrays.cpp uses the latter with 12-byte elements. A wrapper must remove
 * exactly what the call pushed, or later pops read the wrong values.
 */
#include <cstring>

#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace scriptlib {

// The size given to the pop is also the size checked, so a non-null result covers that many bytes
// of script memory. When the check fails the entry has already left the stack, so null cannot be
// retried.
void* PopWritable(uint32_t size) {
  void* p = AIStack::Pop(size);
  return p != nullptr && AIIsScriptMemory(p, size) ? p : nullptr;
}

// The count lies on top of the stack, the array address below it. A range that runs out of script
// memory is shortened rather than refused, so callers must loop to usable, not to the script's
// count. A non-null result can come with usable 0, for instance when the count is negative.
uint32_t* PopWordArray(uint32_t* usable) {
  *usable = 0;
  int32_t count = 0;
  if (!PopArg(&count)) return nullptr;
  void* first = AIStack::Pop(4);
  if (first == nullptr) return nullptr;
  // Grows the checked prefix one word at a time: with count 3 and room for two words, 4 and 8
  // bytes pass, 12 fails and fits ends at 2. Testing count > 0 first keeps a negative count from
  // turning into a huge unsigned one.
  uint32_t fits = 0;
  while (count > 0 && fits < uint32_t(count) && AIIsScriptMemory(first, (fits + 1) * 4ull)) ++fits;
  *usable = fits;
  return static_cast<uint32_t*>(first);
}

// Unlike PopWordArray this is all or nothing: one element outside script memory aborts before any
// byte is written.
AIResult ZeroScriptArray(AICell* instruction, uint32_t elementBytes) {
  int32_t count = 0;
  if (!PopArg(&count)) return kAIExitAbort;
  void* first = AIStack::Pop(4);
  // Tested before the empty case, so a null array aborts even with count 0.
  if (first == nullptr || count < 0) return kAIExitAbort;
  if (count == 0) return AINext(instruction, 1);
  // Widened before multiplying: 1073741824 elements of 4 bytes are 4294967296 bytes, which would
  // wrap to 0 in 32 bits and slip past the check.
  if (!AIIsScriptMemory(first, uint64_t(count) * elementBytes)) return kAIExitAbort;
  std::memset(first, 0, size_t(count) * elementBytes);
  return AINext(instruction, 1);
}

}  // namespace scriptlib

namespace {

// Removes the arguments a compiled call pushed (entries and bytes exactly)
// without reading them; false when the stacks hold fewer.
bool Drop(uint32_t entries, uint32_t bytes) {
  // Both levels are compared before subtracting, because the unsigned differences would wrap. On
  // false the stacks are untouched.
  const uint32_t depth = AIStack::GetDepth(), top = AIStack::GetTop();
  if (depth < entries || top < bytes) return false;
  // Reset takes the byte top first and the entry depth second, the reverse of Drop's own
  // parameters.
  AIStack::Reset(top - bytes, depth - entries);
  return true;
}

// The constant a dropped call leaves for the script; kNone pushes nothing.
enum class Result { kNone, kZero, kMinusOne, kOne };

// A name without behaviour: ends an addressing prefix when the name is
// instance-bound, drops its arguments and pushes its constant result.
template <uint32_t Entries, uint32_t Bytes, bool Consumed, Result R>
AIResult DropArguments(AICell* instruction) {
  // Done before the drop, so the prefix is ended even when the stack is short and the call aborts.
  if (Consumed) SCR_TakeCurrentInstance();
  if (!Drop(Entries, Bytes)) return kAIExitAbort;
  bool ok = true;
  if (R == Result::kZero) ok = scriptlib::PushResult(int32_t{0});
  if (R == Result::kMinusOne) ok = scriptlib::PushResult(int32_t{-1});
  if (R == Result::kOne) ok = scriptlib::PushResult(int32_t{1});
  // With kNone ok is still true here, so a call without a result continues normally.
  return scriptlib::Next(instruction, ok);
}

// The modifier argument is decoded (and discarded) like any modifier
// argument, then the value before it is dropped.
AIResult DropTraceMdf(AICell* instruction) {
  // The modifier was pushed last and so comes off first; Drop then accounts only for the single
  // 4-byte entry beneath it.
  SCR_TakeCurrentInstance();
  SCR_PopModifier();
  return scriptlib::Next(instruction, Drop(1, 4));
}

// Writes count zero words from the array's first element.
AIResult ArrayReset(AICell* instruction) { return scriptlib::ZeroScriptArray(instruction, 4); }

// Plain entries for native code.
int64_t ReturnNothing() { return 0; }
// Must agree with the kMinusOne rows, so that native and script callers get the same answer.
int64_t ReturnMinusOne() { return -1; }
int64_t ReturnOne() { return 1; }
// Native arrays are not checked against script memory. Null or a negative count is ignored here,
// while the script wrapper aborts on either.
int64_t ArrayResetEntry(int32_t* array, int32_t count) {
  if (array != nullptr && count > 0) std::memset(array, 0, size_t(count) * 4);
  return 0;
}

using scriptlib::Plain;

constexpr auto kN = Result::kNone;

// The template arguments are entries, bytes, whether the instance is taken, and the result.
// Entries and bytes are separate because entries differ in width: DBG_RenderBox drops 4 entries
// but 92 bytes. Too small a figure leaves arguments behind, too large a one eats the caller's
// values.
const AILibraryEntry kArgWrapperEntries[] = {
    {6001, "DBG_TraceEOL", DropArguments<1, 4, true, kN>, Plain(ReturnNothing)},
    {6002, "DBG_TraceInt", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6003, "DBG_TraceKey", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6004, "DBG_TraceFloat", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6005, "DBG_TraceVector", DropArguments<2, 16, true, kN>, Plain(ReturnNothing)},
    {6006, "DBG_TraceString", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6007, "DBG_TraceObj", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6008, "DBG_Error", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {6009, "DBG_Breakpoint", DropArguments<0, 0, false, kN>, Plain(ReturnNothing)},
    {6010, "DBG_RenderVector", DropArguments<3, 28, true, kN>, Plain(ReturnNothing)},
    {6011, "DBG_RenderCircle", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6012, "DBG_Assert", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {6013, "DBG_RenderSphere", DropArguments<3, 20, true, kN>, Plain(ReturnNothing)},
    {6014, "DBG_RenderOOBBox", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6015, "DBG_RenderAABBox", DropArguments<3, 28, true, kN>, Plain(ReturnNothing)},
    {6016, "DBG_TraceError", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6017, "DBG_RenderCone", DropArguments<5, 36, true, kN>, Plain(ReturnNothing)},
    {6018, "DBG_RenderCylinder", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6019, "DBG_DeleteSpecialRender", DropArguments<1, 4, true, kN>, Plain(ReturnNothing)},
    {6020, "DBG_RenderCapsule", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6021, "DBG_RasterStart", DropArguments<1, 4, true, kN>, Plain(ReturnNothing)},
    {6022, "DBG_RasterStop", DropArguments<1, 4, true, kN>, Plain(ReturnNothing)},
    {6024, "DBG_RenderDisc", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6025, "DBG_TraceMdf", DropTraceMdf, Plain(ReturnNothing)},
    {6026, "DBG_TraceClear", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {6027, "DBG_TraceColorSet", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {6028, "DBG_RenderTriangle", DropArguments<4, 40, true, kN>, Plain(ReturnNothing)},
    {6029, "DBG_CheckMemory", DropArguments<0, 0, false, kN>, Plain(ReturnNothing)},
    {6030, "DBG_TraceHexa", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6031, "DBG_SelectedObjectsGet", DropArguments<2, 8, false, Result::kZero>, Plain(ReturnNothing)},
    {6032, "DBG_TraceKeyName", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6033, "DBG_GlobalRenderVector", DropArguments<3, 28, true, kN>, Plain(ReturnNothing)},
    {6034, "DBG_GlobalRenderSegments", DropArguments<4, 32, true, kN>, Plain(ReturnNothing)},
    {6035, "DBG_LogLineError", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {6036, "DBG_GlobalRenderSpline", DropArguments<6, 56, true, kN>, Plain(ReturnNothing)},
    {6037, "DBG_TraceWString", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {6038, "DBG_TraceMatrix", DropArguments<2, 68, true, kN>, Plain(ReturnNothing)},
    {6039, "DBG_TraceStringID", DropArguments<2, 12, true, kN>, Plain(ReturnNothing)},
    {6040, "DBG_CopyVarsCurrentToInit", DropArguments<0, 0, true, kN>, Plain(ReturnNothing)},
    {6041, "DBG_RenderBox", DropArguments<4, 92, true, kN>, Plain(ReturnNothing)},
    {6042, "DBG_RenderSegment", DropArguments<3, 28, true, kN>, Plain(ReturnNothing)},
    {6043, "DBG_BreakpointDisable", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {6050, "DBG_StrCreate", DropArguments<4, 24, true, Result::kMinusOne>, Plain(ReturnMinusOne)},
    {6051, "DBG_StrAppendText", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {6052, "DBG_StrAppendInt", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {6053, "DBG_StrAppendHexa", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {6054, "DBG_StrAppendFloat", DropArguments<3, 12, false, kN>, Plain(ReturnNothing)},
    {6055, "DBG_StrAppendVector", DropArguments<2, 16, false, kN>, Plain(ReturnNothing)},
    {6056, "DBG_StrAppendObj", DropArguments<2, 8, false, kN>, Plain(ReturnNothing)},
    {7161, "TIME_SetForceDT", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {7206, "COLOR_White", DropArguments<0, 0, false, Result::kMinusOne>, Plain(ReturnMinusOne)},
    {7860, "SCR_TaskDBGNameSet", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {8309, "MTH_ArrayIntReset", ArrayReset, Plain(ArrayResetEntry)},
    {8310, "MTH_ArrayFloatReset", ArrayReset, Plain(ArrayResetEntry)},
    {8312, "MTH_ArrayObjectReset", ArrayReset, Plain(ArrayResetEntry)},
    {8313, "MTH_ArrayModifierReset", ArrayReset, Plain(ArrayResetEntry)},
    {8408, "PHOTO_Dump", DropArguments<1, 4, false, kN>, Plain(ReturnNothing)},
    {8909, "PPF_GraphDisplay", DropArguments<2, 8, true, kN>, Plain(ReturnNothing)},
    {9100, "DBG_DisplayInt", DropArguments<5, 20, false, Result::kOne>, Plain(ReturnOne)},
    {9101, "DBG_DisplayStr", DropArguments<5, 20, false, Result::kOne>, Plain(ReturnOne)},
};

}  // namespace

// The table is static, so the pointer stays valid and is not the caller's to free; count must not
// be null.
const AILibraryEntry* SCR_ArgumentWrappers_GetTable(uint32_t* count) {
  *count = sizeof(kArgWrapperEntries) / sizeof(kArgWrapperEntries[0]);
  return kArgWrapperEntries;
}

// Gives other files access to ReturnOne, which the unnamed namespace hides from them.
void* scriptlib::AnswerOneEntry() { return scriptlib::Plain(ReturnOne); }
