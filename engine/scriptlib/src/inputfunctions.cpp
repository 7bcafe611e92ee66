// IO_ input: the keyboard, the mouse and up to ten pads, read and set
// through the engine's input layer; device parameters and gyro go to the io
// component unchanged. Pointer, sample and aiming features have no device
// behind them and answer fixed values.
//
// Pad arguments are reduced into 0..9 (a negative remainder wraps up, so
// -3 names pad 7 instead of indexing before the table); the connection
// events take the pad as given and answer 0 outside 0..9.
#include "scriptlib/autowrap.h"
#include "kernel/input/engineinput.h"
#include "kernel/math/vector.h"
#include "kernel/platform/mousestate.h"

namespace scriptinput {

using mth::Vector3;

// The answer lies in 0..9 for each int32_t, so the functions that pass through here need no range
// check of their own. Pad 13 names pad 3, and -10 leaves remainder 0 and names pad 0.
uint32_t Pad(int32_t pad) {
  // The slot count is cast to signed before the division. With an unsigned divisor, -3 would first
  // turn into 4294967293, whose remainder by 10 is 3, and the wrap to 7 would be lost.
  const int32_t r = pad % static_cast<int32_t>(kPadSlots);
  return static_cast<uint32_t>(r < 0 ? r + static_cast<int32_t>(kPadSlots) : r);
}

// Only the key code's low byte names a key.
uint32_t Key(int32_t key) { return static_cast<uint32_t>(key) & 0xFF; }

// The three key queries share the Key mask, so 0x141 and 0x41 ask about the same key and -1 asks
// about key 255.
int64_t KeyPressed(int32_t key) { return Keyboard_KeyDown(Key(key)); }
int64_t KeyJustPressed(int32_t key) { return Keyboard_KeyJustPressed(Key(key)); }
int64_t KeyJustReleased(int32_t key) { return Keyboard_KeyJustReleased(Key(key)); }

// Only the pad is reduced. The button number is merely cast, so what a number beyond the pad's
// buttons answers is up to the input layer.
int64_t ButtonPressed(int32_t pad, int32_t button) { return INP_IsPadButtonDown(Pad(pad), button); }
int64_t ButtonJustPressed(int32_t pad, int32_t button) { return INP_IsPadButtonJustPressed(Pad(pad), button); }
int64_t ButtonJustReleased(int32_t pad, int32_t button) { return INP_IsPadButtonJustReleased(Pad(pad), button); }
Vector3 Stick(int32_t pad, int32_t stick) { return INP_GetPadStick(Pad(pad), static_cast<uint32_t>(stick)); }
// The cast keeps the bit pattern, so a script can pass -1 to set all 32 bits of the mask.
void SetButtonMask(int32_t pad, int32_t mask) { INP_SetPadButtonMask(Pad(pad), static_cast<uint32_t>(mask)); }
// The enable value goes on as the integer the script gave, unlike MouseEnable, which first turns
// it into a bool.
void StickEnable(int32_t pad, int32_t stick, int32_t enable) {
  INP_SetPadStickEnabled(Pad(pad), static_cast<uint32_t>(stick), enable);
}
// A pad counts as present when its stick 0 is valid. No other stick and no connection event is
// consulted.
int64_t Here(int32_t pad) { return INP_IsPadStickValid(Pad(pad), 0); }

Vector3 MouseMove() { return INP_GetMouseMove(); }
float MouseSensitivityGet() { return INP_GetMouseScale(); }
void MouseSensitivitySet(float s) { INP_SetMouseScale(s); }
void MouseButtonMaskSet(int32_t mask) { INP_SetMouseButtonMask(static_cast<uint32_t>(mask)); }
// The cast through int32_t makes a mask with bit 31 set come back negative: 0xFFFFFFFF reads as
// -1, the same number a script passes to set it.
int64_t MouseButtonMaskGet() { return static_cast<int32_t>(INP_GetMouseButtonMask()); }
// A nonzero value of either sign enables the mouse; only 0 disables it.
void MouseEnable(int32_t enable) { INP_SetMouseEnabled(enable != 0); }
int64_t MouseButtonPressed(int32_t b) { return INP_IsMouseButtonDown(static_cast<uint32_t>(b)); }
int64_t MouseButtonJustPressed(int32_t b) { return INP_IsMouseButtonJustPressed(static_cast<uint32_t>(b)); }
int64_t MouseButtonJustReleased(int32_t b) { return INP_IsMouseButtonJustReleased(static_cast<uint32_t>(b)); }
Vector3 MousePos() { return INP_GetMousePosInWindow(); }

int64_t IsAccelEnable(int32_t pad, int32_t axis) {
  return INP_IsPadAccelerometerEnabled(Pad(pad), static_cast<uint32_t>(axis));
}
// What scripts read as the accelerometer's maximum is the scale the input layer holds for that pad
// and axis.
Vector3 AccelMax(int32_t pad, int32_t axis) {
  return INP_GetPadAccelerometerScale(Pad(pad), static_cast<uint32_t>(axis));
}
Vector3 Accel(int32_t pad, int32_t axis) { return INP_GetPadAccelerometer(Pad(pad), static_cast<uint32_t>(axis)); }
// Strength and duration are neither clamped nor converted here, so their range and unit are those
// of INP_SetPadVibration.
void RumbleSet(int32_t pad, int32_t motor, float strength, float duration) {
  INP_SetPadVibration(Pad(pad), static_cast<uint32_t>(motor), strength, duration);
}
int64_t TypeGet(int32_t pad) { return INP_GetPadType(Pad(pad)); }

// No device serves these.
Vector3 NoVector1(int32_t) { return {}; }
// The parameters go unused but must stay. Row is given nothing but the function, so the signature
// is what says which arguments a call brings, and each argument count needs its own function.
Vector3 NoVector2(int32_t, int32_t) { return {}; }
Vector3 NoVector3(int32_t, int32_t, int32_t) { return {}; }
// State queries answer -1, which a script can tell apart from a state of 0.
int64_t NoState1(int32_t) { return -1; }
int64_t NoState2(int32_t, int32_t) { return -1; }
// With a count of 0, a script that loops over the samples does not enter its loop, so the sample
// getters that answer a default vector are not needed.
int64_t NoSamples(int32_t) { return 0; }
// These two take their arguments and give no result. A script that sets an unserved option runs on
// as if the call had been a plain statement.
void Ignore1(int32_t) {}
void Ignore2(int32_t, int32_t) {}

// The device number is not passed through Pad here or in the parameter calls below: device 12
// reaches the component as 12, not as 2.
void SetGyroAngles(int32_t device, float x, float y, float z) { INP_SetGyroAngles(device, x, y, z); }
// The io component keeps no gyro base of its own: the vectors are read
// off the stack and go no further.
void SetGyroBase(int32_t device, const Vector3&, const Vector3&, const Vector3&) { INP_SetGyroBase(device); }
void SetParameterI(int32_t device, int32_t parameter, int32_t value) {
  INP_SetJoystickInt(device, parameter, value);
}
void SetParameterF(int32_t device, int32_t parameter, float x) { INP_SetJoystickFloat(device, parameter, x); }
void SetParameterF2(int32_t device, int32_t parameter, float x, float y) {
  INP_SetJoystickFloat2(device, parameter, x, y);
}
void SetParameterF3(int32_t device, int32_t parameter, float x, float y, float z) {
  INP_SetJoystickFloat3(device, parameter, x, y, z);
}
// The component's success flag stays with the engine: scripts only see the
// variables it wrote.
void GetParameterI(int32_t device, int32_t parameter, int32_t* value) {
  INP_GetJoystickInt(device, parameter, value);
}
void GetParameterF(int32_t device, int32_t parameter, float* x) { INP_GetJoystickFloat(device, parameter, x); }
// The pointers name the script's own variables and nothing here presets them. Where the component
// writes nothing, the script still sees the values it had before the call.
void GetParameterF2(int32_t device, int32_t parameter, float* x, float* y) {
  INP_GetJoystickFloat2(device, parameter, x, y);
}
void GetParameterF3(int32_t device, int32_t parameter, float* x, float* y, float* z) {
  INP_GetJoystickFloat3(device, parameter, x, y, z);
}

// Pad is left out on purpose of the range rule: with it, pad 10 would become 0 and report pad 0's
// event. A negative pad turns into a large unsigned number, so -1 arrives as 4294967295 and is
// outside the range too.
int64_t PeekConnectionEvent(int32_t pad) { return INP_PeekPadEvent(static_cast<uint32_t>(pad)); }
int64_t PopConnectionEvent(int32_t pad) { return INP_TakePadEvent(static_cast<uint32_t>(pad)); }

using scriptlib::Row;

// Several functions stand under two ids, an earlier and a later name: Stick serves 113 and 140,
// MousePos 129 and 141, Accel 132 and 151. A change to such a function reaches both names. Ignore2
// serves six names, so giving one of them a real effect calls for a new function rather than an
// edit of Ignore2.
const AILibraryEntry kInputEntries[] = {
    Row<KeyPressed>(100, "IO_KeyboardKeyPressed"),
    Row<KeyJustPressed>(101, "IO_KeyboardKeyJustPressed"),
    Row<KeyJustReleased>(102, "IO_KeyboardKeyJustReleased"),
    Row<ButtonPressed>(110, "IO_JoystickButtonPressed"),
    Row<ButtonJustPressed>(111, "IO_JoystickButtonJustPressed"),
    Row<ButtonJustReleased>(112, "IO_JoystickButtonJustReleased"),
    Row<Stick>(113, "IO_JoystickMove"),
    Row<SetButtonMask>(114, "IO_JoystickSetButtonMask"),
    Row<StickEnable>(115, "IO_JoystickStickEnable"),
    Row<Here>(116, "IO_JoystickHere"),
    Row<Ignore2>(117, "IO_JoystickEnableAimingMode"),
    Row<MouseMove>(120, "IO_MouseMove"),
    Row<MouseSensitivityGet>(121, "IO_MouseSensitivityGet"),
    Row<MouseSensitivitySet>(122, "IO_MouseSensitivitySet"),
    Row<MouseButtonMaskSet>(123, "IO_MouseButtonMaskSet"),
    Row<MouseButtonMaskGet>(124, "IO_MouseButtonMaskGet"),
    Row<MouseEnable>(125, "IO_MouseEnable"),
    Row<MouseButtonPressed>(126, "IO_MouseButtonPressed"),
    Row<MouseButtonJustPressed>(127, "IO_MouseButtonJustPressed"),
    Row<MouseButtonJustReleased>(128, "IO_MouseButtonJustReleased"),
    Row<MousePos>(129, "IO_MousePos"),
    Row<IsAccelEnable>(130, "IO_JoystickIsAccelEnable"),
    Row<AccelMax>(131, "IO_JoystickGetAccelMax"),
    Row<Accel>(132, "IO_JoystickGetAccel"),
    Row<NoVector1>(133, "IO_JoystickGetPointer"),
    Row<NoState1>(134, "IO_JoystickGetPointerState"),
    Row<RumbleSet>(135, "IO_JoystickRumbleSet"),
    Row<TypeGet>(136, "IO_JoystickTypeGet"),
    Row<Ignore2>(137, "IO_JoystickTypeEnableSet"),
    Row<Stick>(140, "IO_JoystickStickGet"),
    Row<MousePos>(141, "IO_MousePosGet"),
    Row<MouseMove>(142, "IO_MouseMoveGet"),
    Row<SetButtonMask>(143, "IO_JoystickButtonMaskSet"),
    Row<AccelMax>(150, "IO_JoystickAccelMaxGet"),
    Row<Accel>(151, "IO_JoystickAccelGet"),
    Row<NoVector1>(152, "IO_JoystickPointerGet"),
    Row<NoState1>(153, "IO_JoystickPointerStateGet"),
    Row<NoSamples>(155, "IO_JoystickSampleNumberGet"),
    Row<NoVector3>(156, "IO_JoystickStickSampleGet"),
    Row<NoVector3>(157, "IO_JoystickAccelSampleGet"),
    Row<NoVector2>(158, "IO_JoystickPointerSampleGet"),
    Row<NoState2>(159, "IO_JoystickPointerStateSampleGet"),
    Row<Ignore2>(160, "IO_JoystickRequired"),
    Row<Ignore2>(161, "IO_JoystickDisconnectionAlert"),
    Row<Ignore2>(162, "IO_JoystickExtensionRequired"),
    Row<Ignore2>(163, "IO_JoystickPointerStateSet"),
    Row<Ignore1>(164, "IO_JoystickEnableHomeButton"),
    Row<SetGyroAngles>(166, "IO_JoystickSetGyroAngles"),
    Row<SetGyroBase>(167, "IO_JoystickSetGyroBase"),
    Row<SetParameterI>(168, "IO_JoystickSetParameterI"),
    Row<SetParameterF>(169, "IO_JoystickSetParameterF"),
    Row<SetParameterF2>(170, "IO_JoystickSetParameterF2"),
    Row<SetParameterF3>(171, "IO_JoystickSetParameterF3"),
    Row<GetParameterI>(172, "IO_JoystickGetParameterI"),
    Row<GetParameterF>(173, "IO_JoystickGetParameterF"),
    Row<GetParameterF2>(174, "IO_JoystickGetParameterF2"),
    Row<GetParameterF3>(175, "IO_JoystickGetParameterF3"),
    Row<PeekConnectionEvent>(279, "IO_JoystickPeekLastConnectionEvent"),
    Row<PopConnectionEvent>(280, "IO_JoystickPopLastConnectionEvent"),
};

}  // namespace scriptinput

// The count comes from the array itself, so an added row is counted without further change. The
// table is static, so the caller may keep the pointer and must not free it.
const AILibraryEntry* SCR_InputFunctions_GetTable(uint32_t* count) {
  *count = sizeof(scriptinput::kInputEntries) / sizeof(scriptinput::kInputEntries[0]);
  return scriptinput::kInputEntries;
}
