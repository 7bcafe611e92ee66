// The script flags (SF_: 10000 numbered booleans shared by every script)
// and the script time (TIME_: the engine clock's game time, frame time and
// real time, the suspend word and the time factor; the diminutions count
// down by the step of the frame the script runs in).
//
// Flag numbers come from scripts: outside 0 to 9999 a flag reads clear and
// writes nothing. Variables the diminution functions write must lie in
// memory the running script owns, or the code stops.
#include "kernel/time/timer.h"
#include "script/instanceexec.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::PopArg;
using scriptlib::Plain;
using scriptlib::PushResult;

// --- Plain entries ------------------------------------------------------------------

int64_t FlagSet(int32_t n) {
  // The three flag commands differ only in SetFlag's second argument: 1 sets, 0 clears, 2 swaps.
  // The cast turns a negative number into a huge one, -1 into 4294967295, so it falls outside the
  // flag range just like a number that is too large.
  ScriptGlobals::SetFlag(static_cast<uint32_t>(n), 1);
  return 0;
}
int64_t FlagReset(int32_t n) {
  ScriptGlobals::SetFlag(static_cast<uint32_t>(n), 0);
  return 0;
}
int64_t FlagSwap(int32_t n) {
  ScriptGlobals::SetFlag(static_cast<uint32_t>(n), 2);
  return 0;
}
int64_t FlagTest(int32_t n) { return ScriptGlobals::TestFlag(static_cast<uint32_t>(n)) ? 1 : 0; }
// Both 0 and -1 count as null; other negative values such as -2 do not.
int64_t IsNull(int32_t value) { return value == 0 || value == -1 ? 1 : 0; }

float TimeGet() { return g_FrameTimer.m_GameTime; }
// Moves the clock that TimeElapsed measures against, so start times a script saved earlier shift
// in meaning. With start 10 and delay 5, setting the clock to 3 makes the difference -7, and the
// test stays 0 until the clock reaches 15.
int64_t TimeSet(float seconds) {
  g_FrameTimer.m_GameTime = seconds;
  return 0;
}
float TimeGetDT() { return g_FrameTimer.m_FrameStep; }
float TimeRealGet() { return TIM_GetTime(); }
// The bound is inclusive: start 10 and delay 2 give 1 as soon as the clock reads 12.
int64_t TimeElapsed(float start, float delay) { return g_FrameTimer.m_GameTime - start >= delay ? 1 : 0; }
// The start has to come from TimeRealGet; a TimeGet value belongs to a different clock.
int64_t TimeRealElapsed(float start, float delay) { return TIM_GetTime() - start >= delay ? 1 : 0; }
// The word is stored, not counted, so a second call replaces the first and suspends do not nest.
int64_t TimeSuspend(int32_t value) {
  g_FrameTimer.m_GameTimePaused = static_cast<uint32_t>(value);
  return 0;
}
int64_t TimeSetFactor(float factor) {
  g_FrameTimer.m_GameTimeScale = factor;
  return 0;
}
float TimeGetFactor() { return g_FrameTimer.m_GameTimeScale; }
// Stops exactly at 0 instead of passing it. With a frame step of 0.25 and coefficient 2 the step
// is 0.5: 1.25 becomes 0.75, while 0.3 becomes 0.
int64_t TimeDiminution(float* variable, float coefficient) {
  if (variable == nullptr) return 0;
  // The step comes from SCR_FrameStep, not from the m_FrameStep that TimeGetDT answers, so the
  // countdown follows the frame the script runs in.
  const float step = SCR_FrameStep() * coefficient;
  *variable = *variable <= step ? 0.0f : *variable - step;
  return 0;
}
int64_t TimeDtDiminution(float* variable) { return TimeDiminution(variable, 1.0f); }

// --- Wrappers -----------------------------------------------------------------------

template <int64_t (*Entry)(int32_t)>
AIResult IntToNothing(AICell* instruction) {
  int32_t n = 0;
  // A failed pop stops the code before Entry runs, so no flag or clock value has changed. Entry's
  // return value is dropped and nothing is pushed.
  if (!PopArg(&n)) return kAIExitAbort;
  Entry(n);
  return AINext(instruction, 1);
}

template <int64_t (*Entry)(int32_t)>
AIResult IntToBool(AICell* instruction) {
  int32_t n = 0;
  if (!PopArg(&n)) return kAIExitAbort;
  // The entries used here answer 0 or 1, so narrowing to the 32-bit script value loses nothing.
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(n))));
}

template <float (*Entry)()>
AIResult FloatResult(AICell* instruction) {
  return Next(instruction, PushResult(Entry()));
}

template <int64_t (*Entry)(float)>
AIResult FloatToNothing(AICell* instruction) {
  float value = 0.0f;
  if (!PopArg(&value)) return kAIExitAbort;
  Entry(value);
  return AINext(instruction, 1);
}

template <int64_t (*Entry)(float, float)>
AIResult TwoFloatsToBool(AICell* instruction) {
  float start = 0.0f, delay = 0.0f;
  // Arguments come off the stack last first, hence delay before start.
  if (!PopArg(&delay) || !PopArg(&start)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(start, delay))));
}

AIResult DtDiminution(AICell* instruction) {
  // Asks for 4 writable bytes, one float; null stops the code before anything is written.
  auto* variable = static_cast<float*>(scriptlib::PopWritable(4));
  if (variable == nullptr) return kAIExitAbort;
  TimeDiminution(variable, 1.0f);
  return AINext(instruction, 1);
}

AIResult DtCoefDiminution(AICell* instruction) {
  float coefficient = 0.0f;
  // The coefficient is the last argument, so it is popped before the variable's address.
  if (!PopArg(&coefficient)) return kAIExitAbort;
  auto* variable = static_cast<float*>(scriptlib::PopWritable(4));
  if (variable == nullptr) return kAIExitAbort;
  TimeDiminution(variable, coefficient);
  return AINext(instruction, 1);
}

// Each row gives a function two forms: a wrapper that works on the script stack and the plain
// function. The wrapper template must match the entry's signature, and both forms must give the
// same result.
const AILibraryEntry kFlagsAndTimeEntries[] = {
    {6100, "SF_Set", IntToNothing<FlagSet>, Plain(FlagSet)},
    {6101, "SF_Reset", IntToNothing<FlagReset>, Plain(FlagReset)},
    {6102, "SF_Swap", IntToNothing<FlagSwap>, Plain(FlagSwap)},
    {6103, "SF_Test", IntToBool<FlagTest>, Plain(FlagTest)},
    {6104, "SF_IsNull", IntToBool<IsNull>, Plain(IsNull)},
    {7150, "TIME_Get", FloatResult<TimeGet>, Plain(TimeGet)},
    {7151, "TIME_GetDT", FloatResult<TimeGetDT>, Plain(TimeGetDT)},
    {7152, "TIME_Elapsed", TwoFloatsToBool<TimeElapsed>, Plain(TimeElapsed)},
    {7153, "TIME_Suspend", IntToNothing<TimeSuspend>, Plain(TimeSuspend)},
    {7154, "TIME_Set", FloatToNothing<TimeSet>, Plain(TimeSet)},
    {7155, "TIME_SetFactor", FloatToNothing<TimeSetFactor>, Plain(TimeSetFactor)},
    {7156, "TIME_GetFactor", FloatResult<TimeGetFactor>, Plain(TimeGetFactor)},
    {7157, "TIME_FloatDtDiminution", DtDiminution, Plain(TimeDtDiminution)},
    {7158, "TIME_FloatDtCoefDiminution", DtCoefDiminution, Plain(TimeDiminution)},
    {7159, "TIME_RealGet", FloatResult<TimeRealGet>, Plain(TimeRealGet)},
    {7160, "TIME_RealElapsed", TwoFloatsToBool<TimeRealElapsed>, Plain(TimeRealElapsed)},
};

}  // namespace

const AILibraryEntry* SCR_FlagsAndTime_GetTable(uint32_t* count) {
  *count = sizeof(kFlagsAndTimeEntries) / sizeof(kFlagsAndTimeEntries[0]);
  return kFlagsAndTimeEntries;
}
