/*
 * Turns textual clip references into objects and back into text. ResolvePath does the walking: it
 * moves through display nodes while it stands on a clip and through script members once it stands
 * on another object. FindChildByPath, SplitTargetAndName and ResolveFrameTarget build on it. In
 * the other direction, TargetPathText climbs the parent links and writes the names in reverse,
 * keeping the result on the node, and VariableBindingPath uses that text or edits the name chain
 * itself. LevelNumberOf is the parser of level names that these functions, GetDisplayMember and
 * DispatchUrl share.
 */
#include "plyx/core/player/targetpath.h"

#include <cstdio>
#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/locationrecord.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

constexpr uint32_t kMaxPathChain = 256;
constexpr int32_t kHighestOpenLevel = 0x7EFFFFFD;

SpriteInstance* SpriteOfObject(const ScriptObject* object) {
  DisplayObject* d = object ? object->GetDisplayObject() : nullptr;
  return d ? static_cast<SpriteInstance*>(d) : nullptr;
}

// The clip a node shows (its own sprite), or null.
SpriteInstance* OwnSprite(const DisplayNode* node) {
  // The link must hold both ways: a sprite whose Node() is some other node does not count as this
  // node's clip.
  return node && node->sprite && node->sprite->Node() == node ? node->sprite : nullptr;
}

// Levels are the direct children of the stage root, and the depth of such a node is its level
// number.
bool IsLevelNode(PlayerCore* player, const DisplayNode* node) {
  return node && node->parent == player->GetStage().Root();
}

// Stops at the level node or at a node without a parent, so the stage root answers itself, a
// detached branch its topmost node, and null stays null.
DisplayNode* TopOfLevel(PlayerCore* player, DisplayNode* node) {
  while (node && node->parent && !IsLevelNode(player, node)) node = node->parent;
  return node;
}

DisplayNode* LevelNode(PlayerCore* player, int32_t level) {
  // Above kHighestOpenLevel the answer depends on the calling context; a refused caller gets the
  // same null as for a level that does not exist.
  if (level > kHighestOpenLevel && !IsTrustedContext(player->CurrentContext())) return nullptr;
  SpriteInstance* root = player->FindLevelRoot(level);
  return root ? root->Node() : nullptr;
}

// Names are compared as atom pointers, so the name must be interned. Children at negative depths
// and nodes without a clip of their own are passed over, and among equal names the first sibling
// wins.
DisplayNode* ChildNamed(DisplayNode* node, const ScriptAtom* name) {
  for (DisplayNode* c = node->firstChild; c; c = c->next)
    if (c->depth >= 0 && c->name == name && OwnSprite(c)) return c;
  return nullptr;
}

// Looks no further than the first digit, so "5abc" and "1.5" both count.
bool BeginsLikeNumber(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

// A whole base-10 integer with leading blanks and a sign.
bool WholeInteger(const char* p, int64_t* out) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!(*p >= '0' && *p <= '9')) return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
  // Text after the digits, even a blank, means this is not a number.
  if (*p) return false;
  *out = negative ? -v : v;
  return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return PlyxStr::CompareNoCaseN(text, prefix, n) == 0;
}

}  // namespace

// The prefix is matched with its case. Without strict, text after the digits is ignored and
// "_level5abc" gives 5; with strict the same text gives -1, while "_level5/" and "_level5.2" still
// give 5.
int32_t LevelNumberOf(const char* text, bool strict) {
  if (!text) return -1;
  if (std::strncmp(text, "_level", 6) != 0 && std::strncmp(text, "_flash", 6) != 0) return -1;
  const char* p = text + 6;
  if (strict) {
    const char* q = p;
    if (*q == '-') ++q;
    int dots = 0;
    for (; *q; ++q) {
      if (*q == '.') {
        if (++dots > 1) return -1;
      } else if (*q == '/' && q[1] == 0) {
        // A slash is accepted only as the very last character: "_level5/a" ends in -1.
        break;
      } else if (!(*q >= '0' && *q <= '9')) {
        return -1;
      }
    }
  }
  if (!(*p >= '0' && *p <= '9')) return -1;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Testing after each digit keeps n far from the 64-bit limit, so 2147483648 gives -1 and does
    // not wrap.
    if (n > INT32_MAX) return -1;
  }
  return static_cast<int32_t>(n);
}

bool IsSameWindow(const char* name) {
  // A missing or empty name counts as the same window.
  if (!name || !*name) return true;
  return PlyxStr::CompareNoCase(name, "_self") == 0 || PlyxStr::CompareNoCase(name, "_parent") == 0 ||
         PlyxStr::CompareNoCase(name, "_top") == 0;
}

// The flag display tells which of two cursors is current: node while the walk is in the display
// tree, object otherwise. Each round cuts one segment and moves the cursor, or fails the whole
// path. For "_level0.a.data.x" the walk goes to the level node, then to child a; if a has no child
// called data, it reads data as a member of a's object and then x as a member of that.
ScriptObject* ResolvePath(PlayerCore* player, ScriptObject* start, const char* path, bool displayOnly) {
  if (!path || !*path || !start) return nullptr;
  DisplayNode* node = nullptr;
  ScriptObject* object = nullptr;
  bool display = false;
  if (SpriteInstance* sprite = SpriteOfObject(start)) {
    // A clip that has no node starts from the stage root.
    node = sprite->Node() ? sprite->Node() : player->GetStage().Root();
    display = true;
  } else {
    object = start;
  }
  ScriptObject* global = nullptr;
  const char* p = path;
  bool slash = false;
  if (display && *p == '/') {
    // A leading slash starts at the top of the level the start clip is in, not at level 0.
    node = TopOfLevel(player, node);
    slash = true;
  }
  bool first = true;
  char segment[kMaxPathSegment + 1];
  for (;;) {
    while (*p == '/') {
      // From the first slash on, dots belong to names: "a/b.c" has the segments "a" and "b.c".
      slash = true;
      ++p;
    }
    if (!*p) break;
    if (*p == ':') {
      ++p;
      continue;
    }
    size_t length = 0;
    if (!slash && *p == '.') {
      // A single dot is only a separator. A double one is a parent step, and the path is read by
      // slash rules after it.
      if (p[1] != '.') {
        ++p;
        continue;
      }
      std::memcpy(segment, "..", 3);
      length = 2;
      p += 2;
      slash = true;
    } else {
      const char* s = p;
      while (*p && *p != '/' && (slash || *p != '.') && !(*p == ':' && p[1] != '/')) ++p;
      length = static_cast<size_t>(p - s);
      // A longer name would be cut into another one: the path fails.
      if (length > static_cast<size_t>(kMaxPathSegment)) return nullptr;
      std::memcpy(segment, s, length);
      segment[length] = 0;
      // Consumes one separator but leaves a double dot for the next round, so "a..b" reads as a,
      // parent, b.
      if (*p == ':' || (*p == '.' && p[1] != '.')) ++p;
    }
    const bool firstSegment = first;
    first = false;
    if (display) {
      // A level name counts only as the first segment and before a slash; elsewhere "_level1" is
      // looked up like another name.
      const int32_t level = !slash && firstSegment ? LevelNumberOf(segment, false) : -1;
      if (level >= 0) {
        node = LevelNode(player, level);
        if (!node) return nullptr;
        continue;
      }
      if (std::strcmp(segment, "_root") == 0) {
        node = TopOfLevel(player, node);
        continue;
      }
      if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
        // Climbing past the top of a level fails the path; it never reaches the stage root.
        if (!node->parent || IsLevelNode(player, node) || node == player->GetStage().Root()) return nullptr;
        node = node->parent;
        continue;
      }
      if (std::strcmp(segment, "_global") == 0) {
        // Remembered so that the check further down does not take the global object for a clip
        // when a member leads back to it.
        global = GetGlobalObject(player, true);
        object = global;
        if (!object) return nullptr;
        display = false;
        continue;
      }
      ScriptAtom* atom = player->InternAtom(segment);
      if (!atom) return nullptr;
      DisplayNode* child = ChildNamed(node, atom);
      // The atom was needed only for the pointer comparison, so its reference is dropped on both
      // outcomes.
      ScriptAtomRef::Release(atom);
      if (child) {
        node = child;
        continue;
      }
      // With no child of that name, the same segment is tried as a script member of this clip's
      // object.
      SpriteInstance* sprite = OwnSprite(node);
      if (!sprite) return nullptr;
      object = sprite->Object();
      display = false;
    }
    if (displayOnly) return nullptr;
    ScriptValue value;
    if (!player->GetMemberByName(object, segment, &value)) return nullptr;
    ScriptObject* next = PlayerCore::ObjectOfValue(value.Inner());
    value.Clear();
    if (!next) return nullptr;
    SpriteInstance* clip = SpriteOfObject(next);
    // A member that holds a clip puts the walk back into the display tree, so the next segment can
    // name one of its children.
    if (clip && next != global) {
      if (!clip->Node()) return nullptr;
      node = clip->Node();
      display = true;
    } else {
      object = next;
    }
  }
  if (!display) return object;
  SpriteInstance* sprite = OwnSprite(node);
  // A path that ends on a node without a clip of its own gives null.
  return sprite ? sprite->Object() : nullptr;
}

SpriteInstance* FindChildByPath(PlayerCore* player, SpriteInstance* start, const char* path) {
  if (!path || !*path) return nullptr;
  if (!start) start = player->FindLevelRoot(0);
  if (!start) return nullptr;
  // A path that resolves to an object that is not a clip also gives null.
  return SpriteOfObject(ResolvePath(player, start->Object(), path, false));
}

// For "a.b:x" the target is "a.b" and the name "x". The name points into text, so it lives only as
// long as text does, and it is set even when the target is not found.
SpriteInstance* SplitTargetAndName(PlayerCore* player, SpriteInstance* start, const char* text, const char** name) {
  if (!start) start = player->FindLevelRoot(0);
  const char* cut = nullptr;
  for (const char* p = text; *p; ++p)
    if (*p == ':' || *p == '.') cut = p;
  if (!cut) {
    *name = text;
    return start;
  }
  *name = cut + 1;
  // Nothing stands before the separator, as in ":x", so the start clip itself is the target.
  if (cut == text) return start;
  const size_t length = static_cast<size_t>(cut - text);
  // The resolver reads up to a terminator, so the target part is copied out of the longer text.
  char* target = static_cast<char*>(MemContext::Alloc(player->Context(), length + 1));
  if (!target) return nullptr;
  std::memcpy(target, text, length);
  target[length] = 0;
  SpriteInstance* found = FindChildByPath(player, start, target);
  PlyxMem::FreeEntry(target);
  return found;
}

SpriteInstance* ResolveFrameTarget(PlayerCore* player, SpriteInstance* start, const char* text, int32_t* frame) {
  if (!text) return nullptr;
  if (!start) start = player->FindLevelRoot(0);
  SpriteInstance* target = start;
  const char* part = text;
  // Text that begins like a number is not split: "1.5" would otherwise be read as frame 5 of a
  // target "1". It is no whole integer, so it is looked up as a label.
  if (!BeginsLikeNumber(text)) target = SplitTargetAndName(player, start, text, &part);
  if (!target) return nullptr;
  int64_t number = 0;
  if (WholeInteger(part, &number)) {
    // Frames are written from 1 and answered from 0, so "a:7" stores 6 and "a:0" is refused.
    if (number < 1 || number > INT32_MAX) return nullptr;
    *frame = static_cast<int32_t>(number - 1);
    return target;
  }
  const int32_t labelled = target->FindFrameLabel(part);
  if (labelled < 0) return nullptr;
  *frame = labelled;
  return target;
}

void LevelPathText(StringBuffer* out, int32_t level) {
  // This marker is set by VariableBindingPath when the text names _global.
  if (level == kGlobalLevel) {
    out->Append("_global");
    return;
  }
  out->Append("_level");
  out->AppendInt(level, 10);
}

// Each node keeps two finished texts, slot 0 for the dot form and slot 1 for the slash form. A
// stored text is returned unchecked, so a new name or parent shows only once that slot has been
// emptied.
bool TargetPathText(StringBuffer* out, SpriteInstance* sprite, char separator) {
  out->AssignCString("");
  if (!sprite) return false;
  const int cache = separator == '/' ? 1 : 0;
  DisplayNode* node = sprite->Node();
  // Without a node there are no names to climb, so the level is all that can be written.
  if (!node) {
    const int32_t level = sprite->Level();
    if (level == 0 && separator == '/') out->Append("/");
    else LevelPathText(out, level);
    return out->Length() > 0;
  }
  if (node->paths[cache]) {
    out->Append(node->paths[cache]);
    return out->Length() > 0;
  }
  PlayerCore* player = sprite->Player();
  const DisplayNode* chain[kMaxPathChain];
  uint32_t count = 0;
  const DisplayNode* n = node;
  // The level node is not collected: its depth supplies the number and its own name is never
  // written.
  for (; n && !IsLevelNode(player, n) && n != player->GetStage().Root(); n = n->parent) {
    if (count == kMaxPathChain) break;
    chain[count++] = n;
  }
  const int32_t level = n && IsLevelNode(player, n) ? n->depth : sprite->Level();
  // Level 0 is silent in the slash form. Clip b inside a gives "/a/b" or "_level0.a.b" there, and
  // "_level2/a/b" or "_level2.a.b" on level 2.
  if (level != 0) LevelPathText(out, level);
  else if (separator == '.') out->Append("_level0");
  // The chain was gathered from the inside out, so it is written backwards.
  for (uint32_t i = count; i-- > 0;) {
    out->AppendChar(separator);
    out->Append(chain[i]->name ? ScriptAtomRef::GetChars(chain[i]->name) : "?");
  }
  if (out->Length() == 0) out->Append(separator == '/' ? "/" : "_root");
  node->paths[cache] = out->CopyOut();
  return out->Length() > 0;
}

// Tries two routes. If the part before the last ':' or '.' resolves to a clip now, that clip's
// slash path is used. Otherwise the names are worked out purely as text, which also serves targets
// that do not exist. From _level0/a/b, "../c/x" becomes "_level0/a/c:x" by the second route.
char* VariableBindingPath(PlayerCore* player, SpriteInstance* sprite, const char* text) {
  if (!sprite || !text) return nullptr;
  MemContext* context = player->Context();
  const char* name = nullptr;
  const bool split = std::strpbrk(text, ":.") != nullptr;
  if (split) {
    SpriteInstance* target = SplitTargetAndName(player, sprite, text, &name);
    // A slash in the name means the split fell inside a slash path: "../x" is cut at its second
    // dot and leaves "/x". The text route handles that.
    if (target && name && *name && !std::strchr(name, '/')) {
      StringBuffer out(context);
      StringBuffer path(context);
      TargetPathText(&path, target, '/');
      // Level 0 itself has the path "/", which would otherwise give "_level0/:name".
      if (path.Data() && std::strcmp(path.Data(), "/") == 0) {
        out.Append("_level0");
      } else {
        // Only level 0 paths begin with a slash; other levels already carry their "_levelN".
        if (path.Data() && path.Data()[0] == '/') out.Append("_level0");
        out.Append(path.Data() ? path.Data() : "");
      }
      out.AppendChar(':');
      out.Append(name);
      return out.CopyOut();
    }
  }
  // Relative to the clip's chain of names.
  const char* segments[kMaxPathChain];
  // Segments taken from text point into it and have no terminator of their own, so each needs its
  // length.
  size_t lengths[kMaxPathChain];
  uint32_t count = 0;
  int32_t level = sprite->Level();
  {
    const DisplayNode* chain[kMaxPathChain];
    uint32_t depth = 0;
    const DisplayNode* n = sprite->Node();
    for (; n && !IsLevelNode(player, n) && n != player->GetStage().Root() && depth < kMaxPathChain; n = n->parent)
      chain[depth++] = n;
    if (n && IsLevelNode(player, n)) level = n->depth;
    // Reverses the climb, so that segments run from the outermost name to the innermost and a
    // parent step drops the last one.
    for (uint32_t i = depth; i-- > 0;) {
      const char* segment = chain[i]->name ? ScriptAtomRef::GetChars(chain[i]->name) : "?";
      segments[count] = segment;
      lengths[count++] = std::strlen(segment);
    }
  }
  const char* p = text;
  // Dots separate only when the text has no slash at all; otherwise they are part of the names,
  // and ".." is still matched as a whole segment.
  const bool dotted = std::strchr(text, '/') == nullptr;
  // A leading slash forgets the clip's names but keeps its level.
  if (*p == '/') count = 0;
  while (*p) {
    while (*p == '/' || *p == ':' || (dotted && *p == '.' && p[1] != '.')) ++p;
    if (!*p) break;
    const char* start = p;
    if (dotted && p[0] == '.' && p[1] == '.') {
      p += 2;
    } else {
      while (*p && *p != '/' && *p != ':' && !(dotted && *p == '.')) ++p;
    }
    const size_t length = static_cast<size_t>(p - start);
    if (length >= static_cast<size_t>(kMaxPathSegment)) return nullptr;
    char segment[kMaxPathSegment];
    std::memcpy(segment, start, length);
    segment[length] = 0;
    const int32_t absolute = LevelNumberOf(segment, false);
    // A level name restarts the chain wherever it stands in the text, unlike in ResolvePath.
    if (absolute >= 0) {
      level = absolute;
      count = 0;
    } else if (std::strcmp(segment, "_root") == 0) {
      count = 0;
    } else if (std::strcmp(segment, "_global") == 0) {
      level = kGlobalLevel;
      count = 0;
    } else if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
      // At the top of a level a parent step has no effect and the path goes on.
      if (count) --count;
    } else {
      if (count == kMaxPathChain) return nullptr;
      segments[count] = start;
      lengths[count++] = length;
    }
  }
  StringBuffer out(context);
  LevelPathText(&out, level);
  for (uint32_t i = 0; i < count; ++i) {
    // The last segment is the variable, so it alone follows a colon. With a single segment the
    // result is "_level0:x".
    out.AppendChar(i + 1 == count ? ':' : '/');
    // Every segment stays under the limit; a longer one would be cut into
    // another name.
    if (lengths[i] >= static_cast<size_t>(kMaxPathSegment)) return nullptr;
    char piece[kMaxPathSegment];
    std::memcpy(piece, segments[i], lengths[i]);
    piece[lengths[i]] = 0;
    out.Append(piece);
  }
  return out.CopyOut();
}

// The order decides who wins: the special names hide a child of the same name, and a child hides a
// display property.
bool GetDisplayMember(PlayerCore* player, ScriptObject* object, const ScriptAtom* name, ScriptValue* out) {
  SpriteInstance* sprite = SpriteOfObject(object);
  const char* text = ScriptAtomRef::GetChars(name);
  if (!sprite || !text) return false;
  DisplayNode* node = sprite->Node();
  if (std::strcmp(text, "_global") == 0) {
    ScriptObject* global = GetGlobalObject(player, true);
    if (!global) return false;
    out->SetObject(global);
    return true;
  }
  if (std::strcmp(text, "_parent") == 0) {
    // The name is known even when there is nothing to return, so a clip at the top of a level
    // answers true with a cleared value.
    out->Clear();
    if (node && !IsLevelNode(player, node) && node->parent) {
      if (SpriteInstance* parent = OwnSprite(node->parent)) out->SetObject(parent->Object());
    }
    return true;
  }
  if (std::strcmp(text, "_root") == 0) {
    out->Clear();
    if (SpriteInstance* top = OwnSprite(TopOfLevel(player, node))) out->SetObject(top->Object());
    return true;
  }
  const int32_t level = LevelNumberOf(text, false);
  if (level >= 0) {
    SpriteInstance* top = OwnSprite(LevelNode(player, level));
    // A level that is not loaded counts as a name not found, unlike a missing parent.
    if (!top) return false;
    out->SetObject(top->Object());
    return true;
  }
  if (node) {
    if (DisplayNode* child = ChildNamed(node, name)) {
      ScriptObject* object = OwnSprite(child)->Object();
      LinkUnconstructedClip(player, object);
      out->SetObject(object);
      return true;
    }
  }
  const int32_t property = PropertyNumberOf(text);
  if (property >= 0) return GetSpriteProperty(sprite, property, out);
  return false;
}

bool DispatchUrl(PlayerCore* player, const char* url, const char* window, const char* postData, int32_t postLength,
                 MovieContext* context, const LoadRequest* request) {
  if (!url) return false;
  // True tells the caller the url is dealt with, though nothing is opened.
  if (StartsWithNoCase(url, "Print:") || StartsWithNoCase(url, "PrintAsBitmap:")) return true;
  if (StartsWithNoCase(url, "FSCommand:")) return false;
  const int32_t level = LevelNumberOf(window, true);
  const char* colon = std::strchr(url, ':');
  // The distance check comes first because the comparison reads the six characters before the
  // colon. A shorter scheme such as "http:" would make it read ahead of the text.
  if (colon && colon - url >= 6 && PlyxStr::CompareNoCaseN(colon - 6, "script", 6) == 0 &&
      !ScriptAccessAllowed(context))
    return false;
  // Loads into a level or a clip go through the request queue.
  if (level >= 0) return false;
  // A url for the same window is opened only when a context came with it; otherwise the answer is
  // false and it is left to the caller.
  if (!IsSameWindow(window) || context) {
    StringBuffer resolved(player->Context());
    player->ResolveRelativeUrl(&resolved, url);
    if (resolved.Length() == 0) return false;
    const uint16_t inputKind = request ? request->inputKind : player->CurrentInputKind();
    const uint32_t inputCount = request ? request->inputCount : player->UserInputCount();
    PlyxPort::OpenUrlInWindow(player->GetHostContext(), resolved.Data(), window ? window : "", postData, postLength,
                              inputKind, inputCount);
    return true;
  }
  return false;
}

}  // namespace plyx
