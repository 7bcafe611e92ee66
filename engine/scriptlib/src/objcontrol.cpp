// OBJ_ control and state flags, and the object's custom bits (its type
// mask: a word the engine gives no meaning beyond the object filters'
// tests, reset to the loaded value when the object is initialised again).
// A change of the apply or render wish makes the object work out again
// whether it is applied or rendered, which turns its modifiers on or off.
#include "scriptlib/autowrap.h"
#include "objlib.h"

namespace obj_ctl {

constexpr uint32_t kStateDying = 0x2;
constexpr uint32_t kStateDuplicated = 0x10000000;
constexpr uint32_t kCtrlSectorVisible = 0x1000;
constexpr uint32_t kStateWorldPaused[2] = {Gao::kStatePaused0, Gao::kStatePaused1};

int64_t StatusGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? static_cast<int32_t>(o->mu32_StateFlags) : 0;
}

int64_t ControlGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? static_cast<int32_t>(o->mu32_ControlFlags) : 0;
}

// Only a change of the wish refreshes the applied state.
void ControlApplySet(int32_t on) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr || ((o->mu32_ControlFlags & Gao::kCtrlApplyWanted) != 0) == (on != 0)) return;
  o->mu32_ControlFlags ^= Gao::kCtrlApplyWanted;
  o->RefreshApplyState();
}

void ControlOldPosSet(int32_t on) {
  Gao* o = SCR_TakeCurrentObject();
  if (o != nullptr && ((o->mu32_ControlFlags & Gao::kCtrlKeepOld) != 0) != (on != 0)) o->SetKeepOldMatrix(on != 0);
}

template <uint32_t Bit>
int64_t ControlBit() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && (o->mu32_ControlFlags & Bit) ? 1 : 0;
}

template <uint32_t Bit>
int64_t StateBit() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && (o->mu32_StateFlags & Bit) ? 1 : 0;
}

void ControlSet(uint32_t set, uint32_t clear) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  o->mu32_ControlFlags = set | (o->mu32_ControlFlags & ~clear);
  o->RefreshApplyState();
  o->RefreshRenderState();
  if ((set | clear) & kCtrlSectorVisible) o->UpdateSectorRegistration(0x101);
}

int64_t ControlTest(uint32_t mask) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && (o->mu32_ControlFlags & mask) ? 1 : 0;
}

// The render wish goes through the object's render-control change, which
// waits for the renderer's side when it draws on its own thread; the
// render state is refreshed even when the bit did not change.
void ControlRenderSet(int32_t on) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  if (on != 0)
    o->ChangeRenderControl(Gao::kCtrlRenderWanted, 0);
  else
    o->ChangeRenderControl(0, Gao::kCtrlRenderWanted);
}

// custom := (custom | set) & ~clear: clear wins.
void CustomBitsSet(uint32_t set, uint32_t clear) {
  if (Gao* o = SCR_TakeCurrentObject()) o->mu32_TypeMask = (o->mu32_TypeMask | set) & ~clear;
}

int64_t CustomBitsGet() {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr ? static_cast<int32_t>(o->mu32_TypeMask) : 0;
}

int64_t CustomBitsTest(uint32_t mask) {
  Gao* o = SCR_TakeCurrentObject();
  return o != nullptr && (o->mu32_TypeMask & mask) ? 1 : 0;
}

void CustomBitsNot(uint32_t mask) {
  if (Gao* o = SCR_TakeCurrentObject()) o->mu32_TypeMask ^= mask;
}

// A debugging name for the object's type: takes its argument, nothing else.
void ObjSetType(int32_t) { SCR_TakeCurrentObject(); }
void NoEffect() {}

// Applying and rendering wished again; the dying state stays.
void Resurrect() {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr) return;
  if (!(o->mu32_ControlFlags & Gao::kCtrlApplyWanted)) {
    o->mu32_ControlFlags |= Gao::kCtrlApplyWanted;
    o->RefreshApplyState();
  }
  if (!(o->mu32_ControlFlags & Gao::kCtrlRenderWanted)) {
    o->mu32_ControlFlags |= Gao::kCtrlRenderWanted;
    o->RefreshRenderState();
  }
}

// Kinds 0 and 1 only; another kind changes nothing.
void SetWorldPause(int32_t kind, int32_t on) {
  Gao* o = SCR_TakeCurrentObject();
  if (o == nullptr || kind < 0 || kind > 1) return;
  if (on != 0)
    o->mu32_StateFlags |= kStateWorldPaused[kind];
  else
    o->mu32_StateFlags &= ~kStateWorldPaused[kind];
}

void SetViewportVisibility(uint32_t set, uint32_t clear) {
  if (Gao* o = SCR_TakeCurrentObject()) o->SetModifiersViewportVisibility(set, clear);
}

}  // namespace obj_ctl

const AILibraryEntry* SCR_ObjControl_GetTable(uint32_t* count) {
  using namespace obj_ctl;
  using scriptlib::Row;
  static const AILibraryEntry entries[] = {
      Row<StatusGet>(0x1900, "OBJ_StatusGet"),
      Row<ControlGet>(0x1901, "OBJ_ControlGet"),
      Row<ControlApplySet>(0x1902, "OBJ_ControlApplySet"),
      Row<ControlRenderSet>(0x1903, "OBJ_ControlRenderSet"),
      Row<ControlOldPosSet>(0x1904, "OBJ_ControlOldPosSet"),
      Row<ControlBit<Gao::kCtrlRendered>>(0x1905, "OBJ_IsRender"),
      Row<ControlBit<Gao::kCtrlApplied>>(0x1906, "OBJ_IsApply"),
      Row<StateBit<kStateDying>>(0x19CE, "OBJ_IsDying"),
      Row<CustomBitsSet>(0x1B58, "OBJ_CustomBitsSet"),
      Row<CustomBitsGet>(0x1B59, "OBJ_CustomBitsGet"),
      Row<CustomBitsTest>(0x1B5A, "OBJ_CustomBitsTest"),
      Row<CustomBitsNot>(0x1B5B, "OBJ_CustomBitsNot"),
      {0x1BCC, "DBG_ObjSetType", scriptlib::Wrap<ObjSetType>, scriptlib::Plain(NoEffect)},
      Row<ControlSet>(0x1BDB, "OBJ_ControlSet"),
      Row<ControlTest>(0x1BDE, "OBJ_ControlTest"),
      Row<Resurrect>(0x1BEF, "OBJ_Resurrect"),
      Row<StateBit<kStateDuplicated>>(0x1BF0, "OBJ_IsDuplicated"),
      Row<SetWorldPause>(0x1C07, "OBJ_SetWorldPause"),
      Row<SetViewportVisibility>(0x1C0D, "OBJ_SetViewportVisibility"),
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
