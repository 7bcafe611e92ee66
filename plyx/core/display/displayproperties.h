#pragma once
// The built-in properties of clips, buttons and text fields by number
// (x, y, scales, alpha, name, ...): their names, how each reads from and
// writes to the display node, and the rules for invalid values.
#include <cstdint>

namespace plyx {

class SpriteInstance;
struct ScriptValue;

enum DisplayProperty : int32_t {
  kPropX = 0,
  kPropY = 1,
  kPropXScale = 2,
  kPropYScale = 3,
  kPropCurrentFrame = 4,
  kPropTotalFrames = 5,
  kPropAlpha = 6,
  kPropVisible = 7,
  kPropWidth = 8,
  kPropHeight = 9,
  kPropRotation = 10,
  kPropTarget = 11,
  kPropFramesLoaded = 12,
  kPropName = 13,
  kPropDropTarget = 14,
  kPropUrl = 15,
  kPropHighQuality = 16,
  kPropFocusRect = 17,
  kPropSoundBufTime = 18,
  kPropQuality = 19,
  kPropXMouse = 20,
  kPropYMouse = 21,
  kPropForceFrameRate = 22,
  kPropBlendMode = 23,
  kPropPlyxDpsId = 24,
  kPropPlyxRenderOptions = 25,
  kPropXY = 26,
  kPropScales = 27,
  kPropSize = 28,
};

// "_x" and the others (without the "_"), "blendMode" with or without it;
// -1 for anything else.
int32_t PropertyNumberOf(const char* name);
// The name of a blend mode number; "normal" for 0, 1 and unknown modes.
const char* BlendModeName(int32_t mode);
const char* QualityName(int32_t quality, bool best);

// False (out undefined) without an owner movie or display node, or for a
// number not in the table (22 included).
bool GetSpriteProperty(SpriteInstance* sprite, int32_t number, ScriptValue* out);
double GetSpritePropertyAsNumber(SpriteInstance* sprite, int32_t number);
// The number-valued setter; 26 to 28 take the second value as their y
// part. False without an owner movie or display node, or for NaN.
bool SetSpriteProperty(SpriteInstance* sprite, int32_t number, double value, double second = 0);
// The setter for script values.
bool SetSpritePropertyValue(SpriteInstance* sprite, int32_t number, const ScriptValue& value);

}  // namespace plyx
