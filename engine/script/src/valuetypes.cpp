/*
 * Registers the script value types as functions whose handlers put a constant from the code on the
 * script stack, and brings up and takes down the services scripts run on. A table row gives each
 * type its number, name, size, flags and handler; registration copies the rows into function
 * records once the registry exists. When the interpreter meets a constant it runs the type's
 * handler, which pushes the value and answers with the next instruction, or with kAIExitAbort when
 * the push fails. Shutdown undoes the start in reverse order.
 */
#include "script/valuetypes.h"

#include "kernel/services/renderer/screen.h"
#include "script/comchannels.h"
#include "script/photoalbum.h"

#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"

namespace {

// Pushes the address of the constant's bytes, packed from cell 1; the
// instruction spans cells cells.
template <uint32_t Size, uint32_t Cells>
AIResult PushConstant(AICell* instruction) {
  // Cells is the instruction's own cell plus one for each 4 bytes of the value, so 12 bytes take 4
  // cells and 140 take 36; the 8-byte type that spans 2 cells is the exception. A wrong count
  // would make the interpreter go on in the middle of a constant.
  if (!AIStack::PushReference(instruction + 1, Size)) return kAIExitAbort;
  return AINext(instruction, Cells);
}

// Pushes Count 4-byte values, one per cell from cell 1.
template <uint32_t Count>
AIResult PushValues(AICell* instruction) {
  // Each value gets a stack entry of its own, unlike the single entry PushConstant makes for a
  // vector. With Count 3, cells 1 to 3 are pushed and the next instruction is 4 cells on.
  for (uint32_t i = 1; i <= Count; ++i)
    if (!AIStack::PushReference(instruction + i, 4)) return kAIExitAbort;
  return AINext(instruction, 1 + Count);
}

// Cell 1 holds the length n in words, the text fills the cells from cell
// 2; the value is the script word of the text.
AIResult PushString(AICell* instruction) {
  // The word is computed here and does not lie in the code, hence PushValue where the other
  // handlers push a reference. A length of 3 puts the next instruction 5 cells on.
  const script::Word text = script::ToWord(instruction + 2);
  if (AIStack::PushValue(&text, 4) == nullptr) return kAIExitAbort;
  return AINext(instruction, 2 + instruction[1].mu32_Word0);
}

// One value type as it is registered; types stored alike share a handler.
struct TypeRow {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  uint32_t mu32_Size;
  uint32_t mu32_Flags;
  AIHandler mp_Handler;
};

constexpr const char* kType4 = "SCR_eval_TYPE_4";
constexpr const char* kVoid = "SCR_eval_Void";

// Every type the engine registers, in increasing type number.
constexpr TypeRow kTypes[] = {
    {0x01, kVoid, 0, 0, AIEval_Void},
    {0x02, kVoid, 0, 0x4, AIEval_Void},
    {0x03, kVoid, 0, 0x4, AIEval_Void},
    {0x09, kVoid, 4, 0, AIEval_Void},
    {0x0A, kType4, 4, 0, PushConstant<4, 2>},
    {0x0B, kVoid, 0, 0, AIEval_Void},
    {0x14, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x15, kType4, 4, 0, PushConstant<4, 2>},
    {0x16, "SCR_eval_TYPE_vector", 12, 0x10, PushConstant<12, 4>},
    {0x17, "SCR_eval_TYPE_string", 4, 0, PushString},
    {0x18, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x19, kType4, 4, 0x6, PushConstant<4, 2>},
    {0x1A, kType4, 4, 0x7, PushConstant<4, 2>},
    {0x1B, kType4, 4, 0, PushConstant<4, 2>},
    {0x1C, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x1D, "SCR_eval_TYPE_stock", 140, 0x10, PushConstant<140, 36>},
    {0x1E, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x1F, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x20, kType4, 4, 0, PushConstant<4, 2>},
    {0x21, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x22, kVoid, 4, 0, AIEval_Void},
    {0x28, kVoid, 4, 0, AIEval_Void},
    {0x29, kVoid, 4, 0, AIEval_Void},
    {0x2A, kVoid, 4, 0, AIEval_Void},
    {0x2B, kVoid, 4, 0, AIEval_Void},
    {0x2C, kVoid, 4, 0, AIEval_Void},
    {0x2D, kVoid, 4, 0, AIEval_Void},
    {0x2E, kVoid, 4, 0, AIEval_Void},
    {0x2F, kVoid, 4, 0, AIEval_Void},
    {0x30, kVoid, 4, 0, AIEval_Void},
    {0x31, "SCR_eval_TYPE_trigger", 228, 0x10, PushConstant<228, 58>},
    {0x33, kVoid, 4, 0, AIEval_Void},
    {0x34, "SCR_eval_TYPE_rule", 68, 0x10, PushConstant<68, 18>},
    {0x35, kVoid, 4, 0, AIEval_Void},
    {0x36, kVoid, 4, 0, AIEval_Void},
    {0x37, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x3B, "SCR_eval_TYPE_comlinkid", 8, 0x10, PushConstant<8, 3>},
    {0x3C, "SCR_eval_TYPE_signal", 88, 0x10, PushConstant<88, 23>},
    {0x3D, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x3E, "SCR_eval_TYPE_matrix44", 64, 0x10, PushConstant<64, 17>},
    {0x3F, kVoid, 4, 0, AIEval_Void},
    {0x40, kVoid, 4, 0, AIEval_Void},
    {0x41, kVoid, 4, 0, AIEval_Void},
    {0x43, "SCR_eval_TYPE_4X2", 4, 0, PushValues<2>},
    {0x44, "SCR_eval_TYPE_4X3", 4, 0, PushValues<3>},
    {0x45, "SCR_eval_TYPE_4X4", 4, 0, PushValues<4>},
    {0x46, "SCR_eval_TYPE_vector4", 16, 0x10, PushConstant<16, 5>},
    {0x47, kVoid, 4, 0, AIEval_Void},
    {0x48, kVoid, 4, 0, AIEval_Void},
    {0x49, kVoid, 4, 0, AIEval_Void},
    {0x4A, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x4B, kVoid, 1, 0, AIEval_Void},
    {0x4C, kType4, 4, 0x2, PushConstant<4, 2>},
    {0x4D, "SCR_eval_TYPE_dynarray", 20, 0x10, PushConstant<20, 6>},
    {0x4E, kVoid, 4, 0, AIEval_Void},
    {0x4F, kVoid, 4, 0, AIEval_Void},
    {0x50, kVoid, 4, 0, AIEval_Void},
    {0x51, kVoid, 4, 0, AIEval_Void},
    {0x52, kVoid, 4, 0, AIEval_Void},
    {0x53, kVoid, 4, 0, AIEval_Void},
    {0x54, kVoid, 4, 0, AIEval_Void},
    {0x55, "SCR_eval_TYPE_datasetref", 64, 0x10, PushConstant<64, 17>},
    {0x56, kType4, 4, 0, PushConstant<4, 2>},
    {0x57, kType4, 4, 0, PushConstant<4, 2>},
    {0x58, kType4, 4, 0, PushConstant<4, 2>},
    {0x59, kVoid, 4, 0, AIEval_Void},
    {0x5A, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x5B, kType4, 4, 0x4, PushConstant<4, 2>},
    {0x5C, kVoid, 4, 0, AIEval_Void},
    {0x5D, kVoid, 4, 0, AIEval_Void},
    {0x5E, kVoid, 4, 0, AIEval_Void},
    {0x5F, "SCR_eval_TYPE_string", 4, 0, PushString},
    {0x60, kVoid, 4, 0, AIEval_Void},
    {0x61, kVoid, 8, 0, AIEval_Void},
    {0x62, kVoid, 4, 0, AIEval_Void},
    {0x63, kVoid, 4, 0, AIEval_Void},
    // The buffer descriptor is 8 bytes: its constant spans three cells.
    {0x64, "SCR_eval_TYPE_Buffer", 8, 0x10, PushConstant<8, 3>},
    {0x65, "SCR_eval_TYPE_4X2", 8, 0x10, PushValues<2>},
    {0x66, kVoid, 4, 0, AIEval_Void},
    {0x67, kVoid, 4, 0, AIEval_Void},
    {0x68, kType4, 4, 0, PushConstant<4, 2>},
    {0x69, "SCR_eval_TYPE_projector", 136, 0x10, PushConstant<136, 35>},
    {0x6A, "SCR_eval_TYPE_8", 8, 0x40, PushConstant<8, 2>},
    {0xC8, kType4, 4, 0x4, PushConstant<4, 2>},
    {0xC9, kVoid, 1, 0, AIEval_Void},
    {0xCA, "SCR_eval_TYPE_vector", 12, 0x10, PushConstant<12, 4>},
    {0xCB, "SCR_eval_TYPE_vector4", 16, 0x10, PushConstant<16, 5>},
    {0xCC, kType4, 4, 0x4, PushConstant<4, 2>},
};
// Catches a row lost or added by accident; change the number together with the table.
static_assert(sizeof(kTypes) / sizeof(kTypes[0]) == 88);

}  // namespace

// The handler of types that have no constant form in the code: running one as an instruction ends
// the script's execution with an abort.
AIResult AIEval_Void(AICell*) { return kAIExitAbort; }

// Recognises a handler by its address. The templates are local to this file, so the comparison has
// to be made here. Types sharing a handler share the tag: both 12-byte vector rows answer
// kAIFuseConstant12.
uint8_t AIValueTypes_FusionTag(AIHandler handler) {
  if (handler == PushConstant<4, 2>) return kAIFuseConstant4;
  return handler == PushConstant<12, 4> ? kAIFuseConstant12 : kAIFuseNone;
}

bool AIValueTypes_Register() {
  // The order counts: the registry must exist before the rows below go in, and the first failure
  // stops the rest from starting.
  if (!AIInterpreter::InitBuffers() || !AIContext::Create() || !AIFunctionRegistry::Init() || !ScriptGlobals::Init())
    return false;
  for (const TypeRow& row : kTypes) {
    // Starts zeroed, so fields the table has no column for are 0. The name is a string literal and
    // outlives the record.
    AIFunctionRecord record{};
    record.mp_Wrapper = row.mp_Handler;
    record.mu32_Id = AIFunctionId(row.mu32_Number);
    record.mu32_Flags = row.mu32_Flags;
    record.mu32_Kind = kAIKindValueType;
    record.mpsz_Name = row.mpsz_Name;
    record.mu32_Size = row.mu32_Size;
    AIFunctionRegistry::Register(record);
  }
  // The global services of the core functions: channels, the photo album
  // and the renderer's text slots (skipped without a renderer).
  ComChannels::Init();
  if (!PhotoAlbum::Create(PhotoAlbum::kDefaultMaxCount)) return false;
  if (renderer::ScreenInterface* r = renderer::g_pScreen.Get()) r->TextInit();
  return true;
}

// Runs the steps of AIValueTypes_Register backwards, so a service goes before those that were
// started ahead of it. The renderer is looked up again, as it may be absent by now.
void AIValueTypes_Shutdown() {
  if (renderer::ScreenInterface* r = renderer::g_pScreen.Get()) r->TextShutdown();
  PhotoAlbum::Destroy();
  ComChannels::Shutdown();
  ScriptGlobals::Shutdown();
  AIFunctionRegistry::Free();
  AIContext::Destroy();
  AIInterpreter::FreeBuffers();
}
