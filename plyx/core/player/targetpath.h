#pragma once
// Target paths: resolving dot paths (_level0.a.b), slash paths (/a/b:var)
// and the special names (_root, _parent, _global, _levelN), their text
// forms, frame targets, and the url dispatcher's checks.
#include <cstdint>

namespace plyx {

class PlayerCore;
class ScriptObject;
class SpriteInstance;
class StringBuffer;
struct DisplayNode;
struct LoadRequest;
struct MovieContext;
struct ScriptAtom;
struct ScriptValue;

// Segments longer than this are refused: the path resolves to nothing.
inline constexpr int32_t kMaxPathSegment = 127;

// The object a path names from a start object (a clip's object starts in
// the display tree); null when it does not resolve. displayOnly refuses
// member reads.
ScriptObject* ResolvePath(PlayerCore* player, ScriptObject* start, const char* path, bool displayOnly);
// ResolvePath from a clip (level 0 when none), answering the clip found.
SpriteInstance* FindChildByPath(PlayerCore* player, SpriteInstance* start, const char* path);
// The target up to the last ':' or '.', resolved from start (level 0 when
// none), and the name after it. Without either, start and the whole text.
SpriteInstance* SplitTargetAndName(PlayerCore* player, SpriteInstance* start, const char* text, const char** name);
// A frame target: "5", "a:7", "a:intro". The clip and the frame index
// (from 0); null for a negative frame, an unknown label or target.
SpriteInstance* ResolveFrameTarget(PlayerCore* player, SpriteInstance* start, const char* text, int32_t* frame);
// The dot ('.') or slash ('/') path of a clip; false when empty.
bool TargetPathText(StringBuffer* out, SpriteInstance* sprite, char separator);
void LevelPathText(StringBuffer* out, int32_t level);
// The slash form that binds a text field to a variable, such as
// _level0/a/b:name, for a variable text seen from a clip. A new text of
// the player's context; null when a segment is too long, the chain too
// deep, or memory runs out.
char* VariableBindingPath(PlayerCore* player, SpriteInstance* sprite, const char* text);
// The number after "_level" or "_flash"; -1 when none. Strict also
// requires only digits, one '.', a leading '-', and an optional final '/'.
int32_t LevelNumberOf(const char* text, bool strict);
bool IsSameWindow(const char* name);
// The clip's special member names: _global, _parent, _root, _levelN, a
// display child by instance name, a display property. False when the name
// is none of them.
bool GetDisplayMember(PlayerCore* player, ScriptObject* object, const ScriptAtom* name, ScriptValue* out);

// The url dispatcher's checks and the window call-out: "Print:" urls are
// accepted and ignored, "FSCommand:" urls do nothing (false), a url whose
// scheme ends in "script" is refused without permission to script the
// host; other urls for a window are resolved against the base path and
// opened through the port with the input context the request saved (the
// player's current one for a direct call). Loads into levels and clips
// answer false: they go through the request queue.
bool DispatchUrl(PlayerCore* player, const char* url, const char* window, const char* postData, int32_t postLength,
                 MovieContext* context, const LoadRequest* request = nullptr);

}  // namespace plyx
