#pragma once
// How script functions find what they work on. A script may prefix a call
// with an object or a modifier (plain, or an encoded reference naming the
// rank-th modifier of a kind on the current object or in the current
// world); the prefix holds for one call only, so every function that
// consumes the current instance or object sets the register back to the
// home one (the running script's).
#include "kernel/math/matrix44.h"

class Gao;
class Modifier;
class Modifier_SCR;

// The modifier an instance-bound function works on: the current instance
// register decoded (null when the reference names nothing), the register
// back at the home instance.
Modifier* SCR_TakeCurrentInstance();
// The same when it is a script instance, else null.
Modifier_SCR* SCR_TakeCurrentScript();
// For functions that ignore the register but end its prefix.
void SCR_ResetCurrentInstance();
// The current object; the register back at the home object.
Gao* SCR_TakeCurrentObject();
// A 4-byte modifier argument, plain or encoded.
Modifier* SCR_PopModifier();
// A 4x4 matrix result; false when the stacks are full.
bool SCR_PushMatrix(const mth::Matrix44& matrix);
// The step, in seconds, of the frame the running script works in (the step
// its instance's frame run was given; 0 before any ran): what functions
// that turn a rate into a change over one frame multiply by.
float SCR_FrameStep();
