#pragma once
// The game's four script classes (DataProvider, TweenEx, VideoPlayer,
// TextFieldManagerPrivate), whose constructors fill the class table, and
// the movie side of the player's tweens: clip properties by number or
// name and the easing equations.
#include <cstdint>

#include "plyx/host/tweenscheduler.h"

namespace plyx {

class NativeScriptObject;
class PlyxApiPlayerImpl;
class PlyxElementRecord;
class PlyxValueHandle;
class ScriptObject;
class SpriteInstance;
struct ScriptValue;

NativeScriptObject* ConstructDataProvider(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                          PlyxValueHandle* const* args);
NativeScriptObject* ConstructTweenEx(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                     PlyxValueHandle* const* args);
NativeScriptObject* ConstructVideoPlayer(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                         PlyxValueHandle* const* args);
NativeScriptObject* ConstructTextFieldManager(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                              PlyxValueHandle* const* args);

// The tweenable properties: 0-15 by their names, 16 any other member.
namespace TweenPropertyTable {
inline constexpr uint32_t kCount = 16;
// 16 for null or an unknown name.
uint32_t Find(const char* name);
// Null from 16 on.
const char* Name(uint32_t number);
}  // namespace TweenPropertyTable

// Easing equation by number (0 linear ... 13 cubic Bezier); 0 from 14 on.
double TweenEase(uint32_t easing, double t, double b, double c, double d, double p1, double p2);

// The element record of a clip value or a path string that resolves to a
// clip of the player's movie, with one use taken; null otherwise.
PlyxElementRecord* ElementOfValue(PlyxApiPlayerImpl* player, const ScriptValue& value);
// The element record of a clip, named by its path as ElementOfValue names
// it, with one use taken; null when the clip has no path.
PlyxElementRecord* ElementOfClip(PlyxApiPlayerImpl* player, SpriteInstance* clip);
// The clip an element record names now, or null.
SpriteInstance* ClipOfElement(PlyxApiPlayerImpl* player, PlyxElementRecord* element);

// Reads and writes the tweened properties of the player's clips.
class MovieTweenHost final : public TweenHost {
 public:
  explicit MovieTweenHost(PlyxApiPlayerImpl* player) : player_(player) {}
  bool GetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name, double* value) override;
  bool SetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name, double value) override;
  double Ease(uint32_t easing, double elapsed, double start, double change, double duration, double control1,
              double control2) override;
  void CallMovieFunction(const PlyxWideString& name) override;

 private:
  PlyxApiPlayerImpl* player_;
};

}  // namespace plyx
