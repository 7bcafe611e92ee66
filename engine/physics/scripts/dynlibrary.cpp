// The dynamics modifiers' script library (DYN_, with MTH_ImpulsionGet and
// MTH_PosAfterDelayGet): the interpreter wrappers of the native functions,
// registered for the dynamics kind through "physics::DynScripts". Linked
// whole into programs with scripts.
#include <cstdint>

#include "scriptlib/autowrap.h"
#include "enginephysics/dynfunctions.h"
#include "enginephysics/dynscripts.h"
#include "script/functionregistry.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"

namespace physics {

namespace {

using mth::Vector3;
using scriptlib::Row;

// A native taking the modifier first, called on the running script's
// current instance with the rest of its arguments from the stack.
template <auto F>
struct OnInstance;
// Splits the native's type into its result R and the arguments A after the modifier. A native void
// f(Modifier*, float) thus yields void Call(float), and Call's signature is what Row sees, so the
// modifier is never looked for among the script's arguments.
template <class R, class... A, R (*F)(Modifier*, A...)>
struct OnInstance<F> {
  // The instance is taken inside the call, so it is supplied even though the script passes no such
  // argument. The remaining arguments go on unchanged and in the same order.
  static R Call(A... args) { return F(SCR_TakeCurrentInstance(), args...); }
};
// Builds the table entry from Call instead of from the native itself. It suits natives whose
// arguments and results can pass between script and native as they are; those with object pointers
// go through the hand-written adapters below.
template <auto F>
AILibraryEntry InstanceRow(uint32_t number, const char* name) {
  return Row<&OnInstance<F>::Call>(number, name);
}

// A zero word stands for no object and becomes a null pointer without going through the word
// conversion.
Gao* ObjectOf(script::Word word) { return word ? script::FromWordAs<Gao>(word) : nullptr; }

// Object arguments and results travel as script words.
void UnColAdd(script::Word object) { DYN_UnColAdd(SCR_TakeCurrentInstance(), ObjectOf(object)); }
void UnColRemove(script::Word object) { DYN_UnColRemove(SCR_TakeCurrentInstance(), ObjectOf(object)); }
int32_t ReportGetI(int32_t n, int32_t mask, int32_t what) {
  Modifier* m = SCR_TakeCurrentInstance();
  // Report field 206 is a reference, not a number, so it is fetched by its own native and returned
  // as a script word in the integer result. This 206 is a value of the argument what; it has
  // nothing to do with library number 206 in the table below. Other values go to DYN_ReportGetI as
  // they are.
  if (what == 206) return static_cast<int32_t>(script::ToWord(DYN_ReportColmapGet(m, n, mask)));
  return DYN_ReportGetI(m, n, mask, what);
}
// Takes no current instance: the native works from its arguments alone, so it is entered with Row
// and not InstanceRow. The adapter exists to turn the object word into a pointer; time is handed
// through for the native to write.
Vector3 ImpulsionGet(const Vector3& start, const Vector3& target, const Vector3& gravity, const Vector3& traction,
                     const Vector3& friction, float mass, float height, int32_t flags, script::Word object,
                     float* time) {
  return MTH_ImpulsionGet(start, target, gravity, traction, friction, mass, height, flags, ObjectOf(object), time);
}
// The same arrangement as ImpulsionGet, with the delay first and no output pointer.
// DYN_PosAfterDelayGet, number 15, is the variant that works on the current modifier instead.
Vector3 PosAfterDelayGet(float delay, const Vector3& position, const Vector3& speed, const Vector3& gravity,
                         const Vector3& traction, const Vector3& friction, float mass, int32_t flags,
                         script::Word object) {
  return MTH_PosAfterDelayGet(delay, position, speed, gravity, traction, friction, mass, flags, ObjectOf(object));
}

// The table getter handed to RegisterLibraryTables. The array is static, built on the first call
// and kept for the rest of the run, so the returned pointer and the entries stay valid after
// registration. The count comes from the array's size and follows when rows are added. InstanceRow
// marks functions called directly on the modifier, Row those that need an adapter or no modifier
// at all.
const AILibraryEntry* Rows(uint32_t* count) {
  static const AILibraryEntry rows[] = {
      InstanceRow<&DYN_TractionSet>(1, "DYN_TractionSet"),
      InstanceRow<&DYN_TractionGet>(2, "DYN_TractionGet"),
      InstanceRow<&DYN_ZDMFlagsSet>(3, "DYN_ZDMFlagsSet"),
      InstanceRow<&DYN_ZDMFlagsGet>(4, "DYN_ZDMFlagsGet"),
      InstanceRow<&DYN_FlagsSet>(5, "DYN_FlagsSet"),
      InstanceRow<&DYN_FlagsGet>(6, "DYN_FlagsGet"),
      InstanceRow<&DYN_GravitySet>(9, "DYN_GravitySet"),
      InstanceRow<&DYN_GravityGet>(10, "DYN_GravityGet"),
      InstanceRow<&DYN_Impulse>(13, "DYN_Impulse"),
      InstanceRow<&DYN_FrictionSet>(14, "DYN_FrictionSet"),
      InstanceRow<&DYN_PosAfterDelayGet>(15, "DYN_PosAfterDelayGet"),
      InstanceRow<&DYN_FrictionGet>(16, "DYN_FrictionGet"),
      Row<&ImpulsionGet>(17, "MTH_ImpulsionGet"),
      Row<&PosAfterDelayGet>(18, "MTH_PosAfterDelayGet"),
      InstanceRow<&DYN_SpeedSet>(30, "DYN_SpeedSet"),
      InstanceRow<&DYN_SpeedGet>(31, "DYN_SpeedGet"),
      InstanceRow<&DYN_MassSet>(34, "DYN_MassSet"),
      InstanceRow<&DYN_MassGet>(35, "DYN_MassGet"),
      InstanceRow<&DYN_FrictionModel_MinSpeedSet>(50, "DYN_FrictionModel_MinSpeedSet"),
      InstanceRow<&DYN_FrictionModel_MinTractionSet>(51, "DYN_FrictionModel_MinTractionSet"),
      InstanceRow<&DYN_FrictionModel_TimeToStopSet>(52, "DYN_FrictionModel_TimeToStopSet"),
      InstanceRow<&DYN_CrossableGet>(100, "DYN_CrossableGet"),
      InstanceRow<&DYN_CrossableSet>(102, "DYN_CrossableSet"),
      InstanceRow<&DYN_WallCosAngleGet>(112, "DYN_WallCosAngleGet"),
      InstanceRow<&DYN_WallCosAngleSet>(113, "DYN_WallCosAngleSet"),
      InstanceRow<&DYN_MaxRecSet>(114, "DYN_MaxRecSet"),
      InstanceRow<&DYN_MaxStepGet>(115, "DYN_MaxStepGet"),
      InstanceRow<&DYN_MaxStepSet>(116, "DYN_MaxStepSet"),
      InstanceRow<&DYN_ReportGetV>(200, "DYN_ReportGetV"),
      InstanceRow<&DYN_ReportGetF>(201, "DYN_ReportGetF"),
      Row<&ReportGetI>(202, "DYN_ReportGetI"),
      InstanceRow<&DYN_HasWallReport>(203, "DYN_HasWallReport"),
      InstanceRow<&DYN_HasGroundReport>(204, "DYN_HasGroundReport"),
      InstanceRow<&DYN_WallReportNumberGet>(206, "DYN_WallReportNumberGet"),
      InstanceRow<&DYN_GroundReportNumberGet>(207, "DYN_GroundReportNumberGet"),
      InstanceRow<&DYN_ReportsClean>(208, "DYN_ReportsClean"),
      InstanceRow<&DYN_ZDMLocalPosSet>(251, "DYN_ZDMLocalPosSet"),
      InstanceRow<&DYN_ZDMLocalPosGet>(252, "DYN_ZDMLocalPosGet"),
      InstanceRow<&DYN_ZDMGlobalPosGet>(253, "DYN_ZDMGlobalPosGet"),
      InstanceRow<&DYN_ZDMSizeSet>(254, "DYN_ZDMSizeSet"),
      InstanceRow<&DYN_ZDMSizeGet>(255, "DYN_ZDMSizeGet"),
      InstanceRow<&DYN_ZDMTypeGet>(256, "DYN_ZDMTypeGet"),
      InstanceRow<&DYN_ZDMCheckAndSet>(257, "DYN_ZDMCheckAndSet"),
      InstanceRow<&DYN_ZDMTestCol>(258, "DYN_ZDMTestCol"),
      Row<&UnColAdd>(300, "DYN_UnColAdd"),
      Row<&UnColRemove>(301, "DYN_UnColRemove"),
  };
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

// Connects the table to the class registry. The object holds no data; its work is to answer for
// the interface and to register the rows for the kind it is given.
class DynScripts final : public DynScriptInterface {
 public:
  // This number is not used in registering the functions: RegisterLibrary passes on the kind it
  // receives as an argument.
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<DynScriptInterface>(this, id); }
  void RegisterLibrary(uint32_t kind) override {
    // A one-entry list of getters, matching the 1 in the call below. A second table would need
    // both its getter here and a higher count there. The list itself lives only until this method
    // returns.
    const AILibraryTableGetter tables[] = {&Rows};
    scriptlib::RegisterLibraryTables(tables, 1, kind);
  }
};

com::ClassDescriptor g_DynScriptsDescriptor = com::MakeDescriptor<DynScripts>("physics::DynScripts");
// Has to follow the descriptor it refers to, since globals in one file are constructed in order of
// definition. Its constructor is the entry point of this code: no other code can name these
// objects, so they must be linked in without being referenced.
const com::ClassRegistration g_DynScriptsRegistration(g_DynScriptsDescriptor);

// Placed after the descriptor because that object is built from the complete class, which
// therefore can only declare this method.
com::ClassDescriptor* DynScripts::GetClassDescriptor() const { return &g_DynScriptsDescriptor; }

}  // namespace

}  // namespace physics
