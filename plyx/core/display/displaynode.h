#pragma once
// The display list: a tree of display nodes owned by the player's stage.
// Every node shows one dictionary character; sprites, buttons, text fields
// and loaded movies also own a sprite instance. Children are kept sorted by
// ascending depth.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

class PlayerCore;
class SpriteInstance;
class ScriptObject;
class ScriptValue;
struct CharacterDef;
struct MovieContext;
struct ScriptAtom;
struct RasterEdge;

// Depths set by scripts are stored above the timeline's.
inline constexpr int32_t kScriptDepthBase = 0x4000;
inline constexpr int32_t kMaxTimelineDepth = 0x3FFF;
inline constexpr uint16_t kDuplicateRatio = 0xFFFF;
// Nodes deeper than this below the stage are not placed.
inline constexpr uint32_t kMaxNesting = 256;

struct PlaceRecord {
  static constexpr uint32_t kMove = 0x01;
  static constexpr uint32_t kHasCharacter = 0x02;
  static constexpr uint32_t kHasMatrix = 0x04;
  static constexpr uint32_t kHasColor = 0x08;
  static constexpr uint32_t kHasRatio = 0x10;
  static constexpr uint32_t kHasName = 0x20;
  static constexpr uint32_t kHasClipDepth = 0x40;
  static constexpr uint32_t kHasClipActions = 0x80;
  static constexpr uint32_t kHasFilters = 0x100;
  static constexpr uint32_t kHasBlendMode = 0x200;
  static constexpr uint32_t kHasCacheFlag = 0x400;
  static constexpr uint32_t kShareMovie = 0x10000;

  uint32_t flags = 0;
  int32_t depth = 0;
  CharacterDef* character = nullptr;
  FixedMatrix matrix;
  ColorTransform color;
  uint16_t ratio = 0;
  uint16_t clipDepth = 0;
  uint8_t blendMode = 0;
  const char* name = nullptr;
  const uint8_t* clipActions = nullptr;
  int32_t clipActionsLength = 0;
  MovieContext* context = nullptr;
  bool scriptControlled = false;
  ScriptObject* initObject = nullptr;
  // The movie root a loaded-clip node shows (it goes with the node).
  SpriteInstance* loadedRoot = nullptr;
};

class EditText;
class DrawingList;

struct DisplayNode {
  // Flags.
  static constexpr uint32_t kScriptControlled = 0x01;
  static constexpr uint32_t kVisible = 0x02;
  static constexpr uint32_t kChanged = 0x04;
  static constexpr uint32_t kShown = 0x08;
  static constexpr uint32_t kAnnounced = 0x10;
  static constexpr uint32_t kMovedOnly = 0x20;
  static constexpr uint32_t kConstructing = 0x40;
  static constexpr uint32_t kScriptMasked = 0x80;
  static constexpr uint32_t kFieldLayoutChanged = 0x100;
  static constexpr uint32_t kInTabList = 0x200;

  DisplayNode* parent;
  DisplayNode* next;
  DisplayNode* firstChild;
  int32_t depth;
  CharacterDef* character;
  DisplayTransform transform;
  uint16_t ratio;
  uint16_t clipDepth;
  uint8_t blendMode;
  uint8_t inheritedBlendMode;
  ScriptAtom* name;  // counted
  SpriteInstance* sprite;
  // For text fields: the field's bounds, which _width and _height set.
  FixedRect fieldBounds;
  // Cached target paths, dot form and slash form.
  char* paths[2];
  uint32_t flags;
  int8_t focusRect;  // -1 unset, else 0 or 1
  int32_t tabIndex;  // -1 unset
  // The content's edges in the character's own coordinates, kept between
  // hit tests (built on the first one; the ratio they were built at).
  RasterEdge* hitEdges;
  uint16_t hitFillCount;
  uint16_t hitRatio;
  bool hitBuilt;
  // Script masks (setMask): the node whose drawing masks this one, and the
  // node this one masks. Both sides always point at each other.
  DisplayNode* maskedBy;
  DisplayNode* maskOf;
  // A text field's model (null for other kinds).
  EditText* editText;
  // An attached bitmap's drawing: its rectangle filled through a view of
  // the bitmap (owned; null for other kinds), and how it is shown.
  DrawingList* bitmapDrawing;
  uint8_t pixelSnapping;  // 0 never, 1 always, 2 auto
  uint8_t bitmapSmoothing;
  // Pointer interaction of buttons, sprites acting as buttons and fields:
  // bit 4p+b mouse button b of pointer p is down on the node, bit 4p+3
  // pointer p is over it, bit 18 nothing shown yet.
  uint32_t interaction;

  void Init();
  uint8_t Kind() const;
  bool IsClipKind() const;  // Sprite, LoadedClip or MovieRoot
  // Owns a sprite instance: sprites, buttons, text fields, loaded movies.
  bool OwnsSprite() const;
  void MarkDirty();
  void SetMatrix(const FixedMatrix& m);
  void SetColorTransform(const ColorTransform& ct);
  void SetBlendMode(uint8_t mode);
  void SetVisible(bool visible, bool advanceAll);
  // The content bounds: the character's, a text field's own bounds.
  void ContentBounds(FixedRect* out) const;
  // Bounds in the parent's coordinates, children included.
  void GetBounds(FixedRect* out) const;
  // The nearest clip up from the node.
  SpriteInstance* OwnerClip() const;
  void DropCachedPaths();
  // The host's colour setters: channel 0 alpha, 1 red, 2 green, 3 blue.
  void SetColorMultiplier(int32_t channel, int16_t value);
  void SetColorOffset(int32_t channel, int16_t value);
  // Renames the node (null: none) and drops the cached paths below it.
  void Rename(ScriptAtom* name);
  // Makes mask (null: none) this node's script mask: both nodes are linked
  // both ways (earlier links of either side dropped), this one is marked
  // masked by script, both clip depths become 0 and both are marked dirty.
  // Whether anything changed; a node cannot mask itself.
  bool SetScriptMask(DisplayNode* mask);
  // Drops the node's script-mask links on both sides (as it goes away).
  void DetachMaskLinks();
};

class Stage {
 public:
  struct Entry {
    Entry* next;
    SpriteInstance* sprite;
    uint32_t event;
    int32_t type;
  };
  struct Queue {
    Entry* head = nullptr;
    Entry* tail = nullptr;
    bool Push(PlayerCore* player, SpriteInstance* sprite, uint32_t event, int32_t type);
    // The first entry, unlinked (the caller frees it with PlyxMem::FreeEntry).
    Entry* Take();
    uint32_t Count() const;
    // Drops every entry of the sprite for which keep answers false.
    template <typename Keep>
    void DropFor(SpriteInstance* sprite, Keep keep);
    void Clear();
  };

  void Init(PlayerCore* player);
  void Destroy();

  DisplayNode* Root() { return root_; }
  DisplayNode* PlaceObject(DisplayNode* parent, const PlaceRecord& record);
  void MoveObject(DisplayNode* parent, const PlaceRecord& record);
  bool RemoveObjectAtDepth(DisplayNode* parent, int32_t depth);
  void RemoveNode(DisplayNode* node);
  // The removal of a node already out of its parent's list.
  void RetireDetached(DisplayNode* node) { RetireNode(node); }
  // The depth a script sees: the stored depth less the script base.
  static int32_t ScriptDepthOf(const DisplayNode* node) { return node->depth - kScriptDepthBase; }
  void BeginRebuild(DisplayNode* node);
  void EndRebuild();
  void AnnounceNode(DisplayNode* node);
  // Sets up a started clip's script object: its construct actions run at
  // once, then the bound init object's
  // members are applied (display properties through their setters, other
  // enumerable members defined on the clip), then it is released. A clip
  // whose symbol has a registered class then runs the class's constructor
  // and queues its onLoad when the class handles it.
  void ConstructClip(SpriteInstance* sprite);
  void ApplyInitObject(SpriteInstance* sprite);
  void PurgeSprite(SpriteInstance* sprite);
  // Destroys the nodes removed with unload handlers whose clips have no
  // entry left on the event queue.
  void FinishPendingUnloads();
  bool HasPendingUnloads() const { return pendingUnloads_; }
  // Queues a clip event when the clip handles it.
  void RaiseClipEvent(SpriteInstance* sprite, uint32_t event);
  // Unloads the descendants, deepest first; whether any unload handler
  // was found.
  bool UnloadChildren(DisplayNode* node);
  void DestroyNode(DisplayNode* node);
  DisplayNode* FindChild(DisplayNode* parent, int32_t depth) const;
  // Links the node into its parent's children at its depth.
  void InsertChild(DisplayNode* parent, DisplayNode* node);
  void UnlinkChild(DisplayNode* node);
  bool Rebuilding() const { return rebuildNode_ != nullptr; }

  Queue& InitActions() { return initActions_; }
  Queue& Actions() { return actions_; }
  Queue& NewSprites() { return newSprites_; }
  Queue& Events() { return events_; }
  // Arguments of queued event calls (press, release, roll and drag),
  // read from the end: the value pushed last is taken first.
  bool PushEventArgument(const ScriptValue& value);
  // Undefined when the queue is empty.
  void PopEventArgument(ScriptValue* out);
  uint32_t EventArgumentCount() const { return argCount_; }
  void ClearEventArguments();
  uint32_t InstanceCounter() const { return instanceCounter_; }
  bool DisplayChanged() const { return displayChanged_; }
  void SetDisplayChanged() { displayChanged_ = true; }
  PlayerCore* Player() const { return player_; }

 private:
  bool HasUnloadHandler(SpriteInstance* sprite) const;
  // Removal of a node already out of its parent's list.
  void RetireNode(DisplayNode* node);
  bool SetUpKind(DisplayNode* node, const PlaceRecord& record);

  PlayerCore* player_ = nullptr;
  DisplayNode* root_ = nullptr;
  uint32_t instanceCounter_ = 0;
  uint32_t background_ = 0xFFFFFFFF;
  int32_t backgroundPriority_ = 0;
  Queue initActions_;
  Queue actions_;
  Queue newSprites_;
  Queue events_;
  ScriptValue* args_ = nullptr;
  uint32_t argCount_ = 0;
  uint32_t argCapacity_ = 0;
  DisplayNode* rebuildNode_ = nullptr;
  DisplayNode* oldChildren_ = nullptr;
  bool displayChanged_ = false;
  bool keepOnRemove_ = false;
  bool pendingUnloads_ = false;
};

}  // namespace plyx
