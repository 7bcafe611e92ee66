// The collision maps' script library (COB_): the interpreter wrappers of
// the native colmap functions, the game-material value type and its field
// keywords, registered for the colmap kind through
// "physics::ColmapScripts". Linked whole into programs with scripts.
#include <cstdint>
#include <cstring>

#include "enginephysics/colmapfunctions.h"
#include "enginephysics/colmapscripts.h"
#include "enginephysics/gamematerial.h"
#include "script/dataopcodes.h"
#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/stackargs.h"

namespace physics {

namespace {

using scriptlib::PopArg;
using scriptlib::PushResult;

// Pops a reference to a script variable of sizeof(T) bytes, so a native writes its output straight
// into that variable. The pointer can be null, and the wrappers below test it before the native
// runs.
template <class T>
T* PopOut() {
  return static_cast<T*>(scriptlib::PopWritable(sizeof(T)));
}

// R f(Modifier*, uint32_t): a material id or index popped, the result pushed.
template <auto F>
AIResult CobIdGet(AICell* instruction) {
  // The instance is taken before the argument is popped, so the modifier prefix is ended even when
  // the pop fails and the wrapper aborts.
  Modifier* colmap = SCR_TakeCurrentInstance();
  uint32_t id = 0;
  if (!PopArg(&id)) return kAIExitAbort;
  return scriptlib::Next(instruction, PushResult(F(colmap, id)));
}

// Wraps a native that needs nothing but the modifier: no pop, hence no abort path of its own. F is
// a template value, so each native gets its own wrapper function with a plain handler address for
// the table.
template <auto F>
AIResult CobGet(AICell* instruction) {
  return scriptlib::Next(instruction, PushResult(F(SCR_TakeCurrentInstance())));
}

// void f(Modifier*, set, clear).
template <auto F>
AIResult CobSetClear(AICell* instruction) {
  Modifier* colmap = SCR_TakeCurrentInstance();
  uint32_t set = 0, clear = 0;
  // Arguments come off in reverse: for a call with set 4 and clear 1, the top of the stack is 1,
  // so clear is popped first. Swapping the two pops would exchange the masks without any error.
  if (!PopArg(&clear) || !PopArg(&set)) return kAIExitAbort;
  F(colmap, set, clear);
  return AINext(instruction, 1);
}

// The native takes no modifier, so the current instance is reset rather than taken and passed on.
// Otherwise this is the usual one-argument wrapper, and it pushes no result.
AIResult CobRayCastTypeSet(AICell* instruction) {
  SCR_ResetCurrentInstance();
  int32_t type = 0;
  if (!PopArg(&type)) return kAIExitAbort;
  COB_RayCastTypeSet(type);
  return AINext(instruction, 1);
}

// f(Modifier*, triangle, out a, out b, out c): the three outputs popped
// first (last first), then the triangle reference.
template <auto F>
AIResult CobTriVertices(AICell* instruction) {
  Modifier* colmap = SCR_TakeCurrentInstance();
  mth::Vector3* c = PopOut<mth::Vector3>();
  mth::Vector3* b = PopOut<mth::Vector3>();
  mth::Vector3* a = PopOut<mth::Vector3>();
  int64_t triangle = 0;
  // The three outputs are popped before this test, but the triangle is popped only once all three
  // pointers are good. A null output therefore aborts before the native can write through it.
  if (!a || !b || !c || !PopArg(&triangle)) return kAIExitAbort;
  F(colmap, triangle, a, b, c);
  return AINext(instruction, 1);
}

// Pops like CobTriVertices, with three 64-bit integers as outputs, but the native also returns a
// value. That value is pushed after the four pops, so it takes the place of the arguments on the
// stack.
AIResult CobTriProximity(AICell* instruction) {
  Modifier* colmap = SCR_TakeCurrentInstance();
  int64_t* third = PopOut<int64_t>();
  int64_t* second = PopOut<int64_t>();
  int64_t* first = PopOut<int64_t>();
  int64_t triangle = 0;
  if (!first || !second || !third || !PopArg(&triangle)) return kAIExitAbort;
  return scriptlib::Next(instruction, PushResult(COB_TriProximityGet(colmap, triangle, first, second, third)));
}

// Two 32-bit inputs lie under the three 64-bit outputs. A call with element 2 and triangle 7 is
// popped as i2, i1, i0, then 7, then 2, which is why triangle is read before element although the
// native takes element first.
AIResult CobTriangleVertexIndices(AICell* instruction) {
  Modifier* colmap = SCR_TakeCurrentInstance();
  int64_t* i2 = PopOut<int64_t>();
  int64_t* i1 = PopOut<int64_t>();
  int64_t* i0 = PopOut<int64_t>();
  uint32_t element = 0, triangle = 0;
  if (!i0 || !i1 || !i2 || !PopArg(&triangle) || !PopArg(&element)) return kAIExitAbort;
  COB_GeomTriangleVertexIndexGet(colmap, element, triangle, i0, i1, i2);
  return AINext(instruction, 1);
}

// A game-material literal: the value stands in the instruction's cells.
constexpr uint32_t kGameMaterialSize = sizeof(GameMaterial);
AIResult CobGameMaterialLiteral(AICell* instruction) {
  // A reference to the cells after the instruction is pushed, not a copy, so the value is read
  // where it stands in the script's code and that code has to outlive the reference.
  if (!AIStack::PushReference(instruction + 1, kGameMaterialSize)) return kAIExitAbort;
  // Steps over the instruction and its literal: 8 bytes plus twice the value's size, converted
  // from bytes to cells.
  return AINext(instruction, (8 + 2 * kGameMaterialSize) / sizeof(AICell));
}
// The step above is an integer division. If GameMaterial changed to a size that leaves a
// remainder, the interpreter would land inside the literal, so the build stops here instead.
static_assert((8 + 2 * kGameMaterialSize) % sizeof(AICell) == 0);

// One library function: its number within the library, its script name, the native entry point and
// the interpreter wrapper that calls it. RegisterLibrary copies all four into a function record.
struct CobRow {
  uint32_t number;
  const char* name;
  void* native;
  AIHandler wrapper;
};

// Turns a native of whatever signature into the untyped address that the record keeps. The result
// carries no type, so it says nothing about how to call the function; the wrapper in the same row
// does.
template <class F>
void* CobNative(F* entry) {
  return reinterpret_cast<void*>(entry);
}

// The wrapper template is chosen by the native's signature: CobGet for the modifier alone,
// CobIdGet for one more 32-bit argument, CobSetClear for two masks. The native is named twice in a
// row, as address and as wrapper argument, and both must be the same function. Numbers have gaps,
// so a row's place in the array means nothing.
const CobRow kCobRows[] = {
    {1, "COB_GMATGetCrossable", CobNative(&COB_GMATGetCrossable), &CobIdGet<&COB_GMATGetCrossable>},
    {3, "COB_GMATGetParam1", CobNative(&COB_GMATGetParam1), &CobIdGet<&COB_GMATGetParam1>},
    {4, "COB_GMATGetParam2", CobNative(&COB_GMATGetParam2), &CobIdGet<&COB_GMATGetParam2>},
    {5, "COB_GMATGetSound", CobNative(&COB_GMATGetSound), &CobIdGet<&COB_GMATGetSound>},
    {6, "COB_TypeGet", CobNative(&COB_TypeGet), &CobGet<&COB_TypeGet>},
    {10, "COB_RayCastTypeSet", CobNative(&COB_RayCastTypeSet), &CobRayCastTypeSet},
    {11, "COB_CrossableGet", CobNative(&COB_CrossableGet), &CobGet<&COB_CrossableGet>},
    {12, "COB_CrossableSet", CobNative(&COB_CrossableSet), &CobSetClear<&COB_CrossableSet>},
    {13, "COB_FlagsSet", CobNative(&COB_FlagsSet), &CobSetClear<&COB_FlagsSet>},
    {120, "COB_TriGetVertices", CobNative(&COB_TriGetVertices), &CobTriVertices<&COB_TriGetVertices>},
    {121, "COB_TriGetGlobalVertices", CobNative(&COB_TriGetGlobalVertices),
     &CobTriVertices<&COB_TriGetGlobalVertices>},
    {122, "COB_TriProximityGet", CobNative(&COB_TriProximityGet), &CobTriProximity},
    {148, "COB_GeomElemNbGet", CobNative(&COB_GeomElemNbGet), &CobGet<&COB_GeomElemNbGet>},
    {149, "COB_GeomElemTriangleNbGet", CobNative(&COB_GeomElemTriangleNbGet),
     &CobIdGet<&COB_GeomElemTriangleNbGet>},
    {150, "COB_GeomVertexNbGet", CobNative(&COB_GeomVertexNbGet), &CobGet<&COB_GeomVertexNbGet>},
    {151, "COB_GeomVertexGet", CobNative(&COB_GeomVertexGet), &CobIdGet<&COB_GeomVertexGet>},
    {152, "COB_GeomTriangleVertexIndexGet", CobNative(&COB_GeomTriangleVertexIndexGet), &CobTriangleVertexIndices},
};

// The engine's member-access handler ("SCR_eval_KEYWORD_field").
AIHandler CobFieldHandler() {
  // Finds the handler by name in the data opcode table, so field access on a game material runs
  // the same code as the engine's own keyword. Without a match the answer is null and
  // RegisterLibrary leaves the field keywords out.
  uint32_t count = 0;
  const AIKeywordEntry* keywords = AIDataOpcodes_GetTable(&count);
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(keywords[i].mpsz_Name, "SCR_eval_KEYWORD_field") == 0) return keywords[i].mp_Handler;
  return nullptr;
}

class ColmapScripts final : public ColmapScriptInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  // AnswerFor is given the interface type this class serves and the id asked for; the class keeps
  // no state of its own.
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ColmapScriptInterface>(this, id); }
  void RegisterLibrary(uint32_t kind) override {
    // Value initialisation zeroes the fields not set below. A literal has no native behind it, so
    // mp_Implementation keeps its zero value.
    AIFunctionRecord type{};
    type.mp_Wrapper = &CobGameMaterialLiteral;
    type.mu32_Id = AIFunctionId(0x3E8, kind);
    type.mu32_Flags = 0x10;
    type.mu32_Kind = kAIKindValueType;
    type.mpsz_Name = "SCR_eval_TYPE_gmat";
    type.mu32_Size = kGameMaterialSize;
    AIFunctionRegistry::Register(type);
    if (AIHandler field = CobFieldHandler()) {
      AIFunctionRecord record{};
      record.mp_Wrapper = field;
      record.mu32_Kind = kAIKindFieldKeyword;
      record.mpsz_Name = "SCR_eval_KEYWORD_field";
      for (uint32_t k = 0; k < 5; ++k) {
        // Gives 0x3E9FFFF, 0x3EAFFFF, 0x3EBFFFF, 0x3ECFFFF and 0x3EDFFFF: the upper half runs from
        // 0x3E9 to 0x3ED, following the type's number 0x3E8, and the lower half stays 0xFFFF.
        // Unlike the other ids here, these do not depend on the kind.
        record.mu32_Id = 0x3E9FFFFu + k * 0x10000u;
        AIFunctionRegistry::Register(record);
      }
    }
    // The record is built anew for each row, so no field carries over from the row before. The
    // names are string literals and stay valid for the whole run.
    for (const CobRow& row : kCobRows) {
      AIFunctionRecord record{};
      record.mp_Wrapper = row.wrapper;
      record.mp_Implementation = row.native;
      record.mu32_Id = AIFunctionId(row.number, kind);
      record.mu32_Kind = kAIKindLibraryFunction;
      record.mpsz_Name = row.name;
      AIFunctionRegistry::Register(record);
    }
  }
};

com::ClassDescriptor g_ColmapScriptsDescriptor = com::MakeDescriptor<ColmapScripts>("physics::ColmapScripts");
// Must stay below the descriptor: globals in one file are constructed in order of definition, and
// this constructor is handed the descriptor. Nothing outside can name either object, so a linker
// that picks only referenced objects from a library would drop both.
const com::ClassRegistration g_ColmapScriptsRegistration(g_ColmapScriptsDescriptor);

// Defined out here because the descriptor is made from the complete class and so cannot be
// declared before it.
com::ClassDescriptor* ColmapScripts::GetClassDescriptor() const { return &g_ColmapScriptsDescriptor; }

}  // namespace

}  // namespace physics
