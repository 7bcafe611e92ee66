/*
 * Keeps the tree of things on display and carries out the placing, moving, removing and rebuilding
 * of its nodes. Siblings form a singly linked list sorted by depth, which searching, inserting and
 * merging rely on. PlaceObject links a node, gives it a sprite if its kind needs one and announces
 * it. Removal runs through RetireNode, which either destroys the node or parks it at a negative
 * depth until FinishPendingUnloads finds its events done. BeginRebuild and EndRebuild bracket a
 * timeline jump: new children are placed into an empty list, then merged with the old ones.
 */
#include "plyx/core/display/displaynode.h"

#include "plyx/classes/shapes/focusdispatch.h"

#include "plyx/core/player/globalscope.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/natives/fieldnatives.h"
#include "plyx/classes/text/edittext.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "plyx/core/display/displayproperties.h"
#include "plyx/core/memory/globalcontext.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/registeredclasses.h"
#include "plyx/core/render/edges.h"
#include "plyx/core/render/fixedmath.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// --- nodes --------------------------------------------------------------------------

void DisplayNode::Init() {
  // Wipes the node without freeing anything, so it is meant for a fresh block. The fields set
  // below are those whose starting value is not zero.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));
  flags = kShown | kVisible;
  DisplayTransform::Init(&transform);
  FixedRect::SetEmpty(&fieldBounds);
  depth = -1;
  focusRect = -1;
  tabIndex = -1;
}

namespace {
void StoreChannel(DisplayNode* node, int32_t channel, int16_t value, bool offset) {
  // A channel outside 0 to 3 is ignored and does not mark the node.
  if (channel < 0 || channel > 3) return;
  node->transform.changeFlags |= DisplayTransform::kColorChanged;
  ColorTransform& ct = node->transform.color;
  int16_t& word = offset ? ct.channels[channel].offset : ct.channels[channel].multiplier;
  // The word is written when it differs or when the transform already has flags; the flags are
  // then worked out again from the new contents. The node is marked dirty either way.
  if (ct.flags != 0 || word != value) {
    word = value;
    ct.flags = offset ? ColorTransform::kOffsets : ColorTransform::kMultipliers;
    ColorTransform::ComputeFlags(&ct);
  }
  node->MarkDirty();
}
}  // namespace

// Clears both ends of each link, whether this node is masked or is the mask. DestroyNode depends
// on this so that the partner is not left pointing at freed memory.
void DisplayNode::DetachMaskLinks() {
  if (DisplayNode* mask = maskedBy) {
    mask->maskOf = nullptr;
    mask->MarkDirty();
    maskedBy = nullptr;
    flags &= ~kScriptMasked;
    MarkDirty();
  }
  if (DisplayNode* masked = maskOf) {
    masked->maskedBy = nullptr;
    masked->flags &= ~kScriptMasked;
    masked->MarkDirty();
    maskOf = nullptr;
    MarkDirty();
  }
}

bool DisplayNode::SetScriptMask(DisplayNode* mask) {
  // The result tells whether anything changed, so setting the same mask again, or the node as its
  // own mask, gives false.
  if (mask == this || (mask != nullptr && mask == maskedBy)) return false;
  if (mask == nullptr) {
    if (maskedBy == nullptr) return false;
    DisplayNode* old = maskedBy;
    old->maskOf = nullptr;
    old->MarkDirty();
    maskedBy = nullptr;
    flags &= ~kScriptMasked;
    MarkDirty();
    return true;
  }
  // Each node masks at most one node and is masked by at most one.
  if (DisplayNode* old = maskedBy) {
    old->maskOf = nullptr;
    old->MarkDirty();
  }
  // The mask is taken away from the node it served before, and that node loses its masked flag.
  if (DisplayNode* other = mask->maskOf) {
    other->maskedBy = nullptr;
    other->flags &= ~kScriptMasked;
    other->MarkDirty();
  }
  if (maskOf == mask) {  // the other way round before
    // If this node was the mask of its new mask, that link is cut first; otherwise the two would
    // mask each other.
    mask->maskedBy = nullptr;
    mask->flags &= ~kScriptMasked;
    maskOf = nullptr;
  }
  maskedBy = mask;
  mask->maskOf = this;
  flags |= kScriptMasked;
  // A script mask replaces clipping by depth on both nodes.
  clipDepth = 0;
  mask->clipDepth = 0;
  MarkDirty();
  mask->MarkDirty();
  return true;
}

void DisplayNode::SetColorMultiplier(int32_t channel, int16_t value) { StoreChannel(this, channel, value, false); }
void DisplayNode::SetColorOffset(int32_t channel, int16_t value) { StoreChannel(this, channel, value, true); }

void DisplayNode::Rename(ScriptAtom* atom) {
  ScriptAtomRef::Assign(&name, atom);
  // Paths are dropped for the whole subtree, not just for this node.
  DropCachedPaths();
  MarkDirty();
}

// A node without a character is taken for a movie root, like the one Stage::Init makes.
uint8_t DisplayNode::Kind() const { return character ? character->kind : static_cast<uint8_t>(kCharMovieRoot); }

bool DisplayNode::IsClipKind() const {
  const uint8_t k = Kind();
  return k == kCharSprite || k == kCharLoadedClip || k == kCharMovieRoot;
}

// These are the kinds that SetUpKind gives a sprite of their own. Nodes of other kinds carry their
// parent's sprite, which is why much of this code tests sprite->Node() against the node.
bool DisplayNode::OwnsSprite() const {
  const uint8_t k = Kind();
  return k == kCharSprite || k == kCharButton || k == kCharEditText || k == kCharLoadedClip;
}

void DisplayNode::MarkDirty() {
  // A text field whose bounds the script set lays its text out in them
  // first.
  if (editText && (flags & kFieldLayoutChanged)) {
    // The flag is cleared before the layout, so if that marks the node dirty again the layout does
    // not start over.
    flags &= ~kFieldLayoutChanged;
    editText->SetTextArea(fieldBounds);
  }
  flags |= kChanged;
  // The player is reached through the sprite, so a node without one only gets its own flag.
  if (sprite) {
    if (PlayerCore* p = sprite->Player()) p->GetStage().SetDisplayChanged();
  }
}

void DisplayNode::SetMatrix(const FixedMatrix& m) {
  transform.changeFlags |= DisplayTransform::kMatrixChanged;
  FixedMatrix& own = transform.matrix;
  // Only a change of a, b, c or d refreshes the sprite's cached transform. A pure move copies tx
  // and ty and skips that work.
  if (own.a != m.a || own.b != m.b || own.c != m.c || own.d != m.d) {
    own = m;
    if (sprite && sprite->Node() == this) sprite->UpdateCachedTransform(this);
  } else {
    own.tx = m.tx;
    own.ty = m.ty;
  }
}

void DisplayNode::SetColorTransform(const ColorTransform& ct) {
  transform.changeFlags |= DisplayTransform::kColorChanged;
  ColorTransform identity;
  // The copy is skipped only when neither transform has flags and the incoming one equals a
  // default one.
  if (ct.flags != 0 || transform.color.flags != 0 || std::memcmp(&ct, &identity, sizeof(ct)) != 0)
    transform.color = ct;
}

void DisplayNode::SetBlendMode(uint8_t mode) {
  blendMode = mode;
  // Mode 0 means that the node has none of its own, so it takes the parent's mode or, if that is 0
  // too, what the parent inherited.
  if (parent) inheritedBlendMode = parent->blendMode ? parent->blendMode : parent->inheritedBlendMode;
  struct Walk {
    static void Pass(DisplayNode* n, uint8_t passed) {
      for (DisplayNode* c = n->firstChild; c; c = c->next) {
        c->inheritedBlendMode = passed;
        // A child with its own mode ends the descent, since its subtree inherits from that child.
        // If a node is set to 3, a child with 0 and the child's children inherit 3, while the
        // children of a sibling with mode 5 keep inheriting 5.
        if (!c->blendMode) Pass(c, passed);
      }
    }
  };
  Walk::Pass(this, blendMode ? blendMode : inheritedBlendMode);
}

void DisplayNode::SetVisible(bool visible, bool advanceAll) {
  if (visible) flags |= kVisible;
  else flags &= ~kVisible;
  // kShown on a node says that its ancestors are visible. If this node is not shown, its
  // descendants are not either and its own visibility changes nothing for them.
  if (advanceAll || !(flags & kShown)) return;
  struct Walk {
    static void Pass(DisplayNode* n, bool shown) {
      for (DisplayNode* c = n->firstChild; c; c = c->next) {
        const bool was = (c->flags & kShown) != 0;
        if (was != shown) c->flags = shown ? (c->flags | kShown) : (c->flags & ~kShown);
        // A child that is itself hidden gets the new flag, but its descendants stay as they are
        // because it still hides them.
        if (c->flags & kVisible) Pass(c, shown);
      }
    }
  };
  Walk::Pass(this, visible);
}

void DisplayNode::ContentBounds(FixedRect* out) const {
  if (Kind() == kCharEditText) {
    *out = fieldBounds;
    return;
  }
  if (character && Kind() == kCharMorphShape && !FixedRect::IsEmpty(&character->bounds)) {
    // Between the start and end rectangles at the node's ratio (the last
    // ratio is the end shape exactly).
    const int32_t t = ratio >= 0xFFFF ? kFixedOne : ratio;
    auto lerp = [t](int32_t from, uintptr_t toWord) {
      // The end rectangle is stored in pointer-sized words; the low 32 bits hold the signed
      // coordinate.
      const int32_t to = static_cast<int32_t>(static_cast<uint32_t>(toWord));
      // Differences and sums are taken unsigned, so extreme coordinates wrap instead of
      // overflowing a signed integer.
      const int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
      return static_cast<int32_t>(static_cast<uint32_t>(from) + static_cast<uint32_t>(FixedMath::Mul(delta, t)));
    };
    out->xmin = lerp(character->bounds.xmin, character->words[0]);
    out->xmax = lerp(character->bounds.xmax, character->words[1]);
    out->ymin = lerp(character->bounds.ymin, character->words[2]);
    out->ymax = lerp(character->bounds.ymax, character->words[3]);
    return;
  }
  // What remains apart from clips is bounded by its definition. Clips fall through to their
  // drawing or to an empty rectangle, and GetBounds adds their children.
  if (character && Kind() != kCharSprite && Kind() != kCharMovieRoot && Kind() != kCharLoadedClip) {
    *out = character->bounds;
    return;
  }
  // What scripts drew on a clip stands for its own content.
  if (sprite && sprite->Node() == this)
    if (const DrawingList* drawing = sprite->Drawing(false)) {
      *out = drawing->Bounds();
      return;
    }
  FixedRect::SetEmpty(out);
}

// The result is in the parent's coordinates: each child answers in this node's space, the union is
// formed there, and this node's matrix is applied once at the end.
void DisplayNode::GetBounds(FixedRect* out) const {
  FixedRect content;
  ContentBounds(&content);
  if (Kind() != kCharEditText) {
    for (const DisplayNode* c = firstChild; c; c = c->next) {
      // Negative depths belong to removed nodes that only wait for their unload events, so they
      // take up no room.
      if (c->depth < 0) continue;
      FixedRect child;
      c->GetBounds(&child);
      FixedRect::Union(&content, child, &content);
    }
  }
  // An empty rectangle is passed on as empty and not transformed, so it cannot turn into
  // coordinates that look real.
  if (FixedRect::IsEmpty(&content)) {
    FixedRect::SetEmpty(out);
    return;
  }
  FixedMatrix::TransformRect(transform.matrix, &content, out);
}

// The search starts with the node itself. A button or text field node is passed over although it
// has a sprite, and its ancestors are tried instead.
SpriteInstance* DisplayNode::OwnerClip() const {
  for (const DisplayNode* n = this; n; n = n->parent) {
    const uint8_t k = n->Kind();
    if (k != kCharButton && k != kCharEditText && n->sprite && n->sprite->Node()) return n->sprite;
  }
  return nullptr;
}

void DisplayNode::DropCachedPaths() {
  for (char*& p : paths) {
    PlyxMem::FreeEntry(p);
    p = nullptr;
  }
  for (DisplayNode* c = firstChild; c; c = c->next) c->DropCachedPaths();
}

// --- queues -------------------------------------------------------------------------

bool Stage::Queue::Push(PlayerCore* player, SpriteInstance* sprite, uint32_t event, int32_t type) {
  // A false result means that memory ran out and the queue is unchanged; many callers here ignore
  // it and the event is then lost.
  auto* entry = static_cast<Entry*>(MemContext::Alloc(player->Context(), sizeof(Entry)));
  if (!entry) return false;
  *entry = Entry{nullptr, sprite, event, type};
  if (tail) tail->next = entry;
  else head = entry;
  tail = entry;
  return true;
}

// The entry now belongs to the caller, who has to free it, as Clear does.
Stage::Entry* Stage::Queue::Take() {
  Entry* e = head;
  if (!e) return nullptr;
  head = e->next;
  // Without this the next Push would link its entry behind one already taken, and head would stay
  // null.
  if (!head) tail = nullptr;
  e->next = nullptr;
  return e;
}

uint32_t Stage::Queue::Count() const {
  uint32_t n = 0;
  for (Entry* e = head; e; e = e->next) ++n;
  return n;
}

// Removes the sprite's entries except those keep accepts; entries of other sprites stay and are
// not passed to keep. The tail is found anew on the way, as the last entry that stays, so it is
// right even when the end of the queue goes.
template <typename Keep>
void Stage::Queue::DropFor(SpriteInstance* sprite, Keep keep) {
  Entry** link = &head;
  tail = nullptr;
  while (*link) {
    Entry* e = *link;
    if (e->sprite == sprite && !keep(e)) {
      *link = e->next;
      PlyxMem::FreeEntry(e);
    } else {
      tail = e;
      link = &e->next;
    }
  }
}

void Stage::Queue::Clear() {
  while (Entry* e = Take()) PlyxMem::FreeEntry(e);
}

// --- stage --------------------------------------------------------------------------

void Stage::Init(PlayerCore* player) {
  player_ = player;
  void* block = MemContext::Alloc(player->Context(), sizeof(DisplayNode));
  // Without memory root_ keeps its earlier value; PlaceObject refuses to work while it is null.
  if (!block) return;
  root_ = static_cast<DisplayNode*>(block);
  root_->Init();
  root_->depth = 0;
}

void Stage::Destroy() {
  if (root_) {
    keepOnRemove_ = true;
    // The children go while the queues still exist, because DestroyNode takes each sprite's
    // entries out of them. The queues are cleared afterwards.
    while (DisplayNode* child = root_->firstChild) {
      UnlinkChild(child);
      DestroyNode(child);
    }
    PlyxMem::FreeEntry(root_);
    root_ = nullptr;
  }
  initActions_.Clear();
  actions_.Clear();
  newSprites_.Clear();
  events_.Clear();
  ClearEventArguments();
  // Children set aside by BeginRebuild are not in the tree, so a rebuild that was not finished
  // needs this separate pass.
  if (oldChildren_) {
    while (DisplayNode* n = oldChildren_) {
      oldChildren_ = n->next;
      DestroyNode(n);
    }
  }
}

DisplayNode* Stage::FindChild(DisplayNode* parent, int32_t depth) const {
  // The list is sorted, so the search ends at the first greater depth. Parked nodes have negative
  // depths and cannot match a depth of 0 or more.
  for (DisplayNode* c = parent ? parent->firstChild : nullptr; c && c->depth <= depth; c = c->next)
    if (c->depth == depth) return c;
  return nullptr;
}

// A node of equal depth is placed in front of the ones already there, which can happen with parked
// nodes. The list must be sorted beforehand.
void Stage::InsertChild(DisplayNode* parent, DisplayNode* node) {
  DisplayNode** link = &parent->firstChild;
  while (*link && (*link)->depth < node->depth) link = &(*link)->next;
  node->next = *link;
  *link = node;
  node->parent = parent;
}

// The parent pointer is left set on purpose: RetireNode needs it to put the node back among its
// siblings.
void Stage::UnlinkChild(DisplayNode* node) {
  if (!node->parent) return;
  for (DisplayNode** link = &node->parent->firstChild; *link; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      node->next = nullptr;
      return;
    }
  }
}

DisplayNode* Stage::PlaceObject(DisplayNode* parent, const PlaceRecord& record) {
  if (!parent || !root_) return nullptr;
  // An occupied depth refuses the placement; the caller has to remove or move what is there.
  if (FindChild(parent, record.depth)) return nullptr;
  if (!record.character) {
    player_->AbortScripts();
    return nullptr;
  }
  // A sprite that places itself would nest without end: the tree's depth
  // is bounded.
  uint32_t nesting = 0;
  for (const DisplayNode* p = parent; p; p = p->parent)
    if (++nesting > kMaxNesting) return nullptr;
  void* block = player_->Global().PlayerRecords().AllocNode();
  if (!block) return nullptr;
  auto* node = static_cast<DisplayNode*>(block);
  node->Init();
  node->depth = record.depth;
  node->character = record.character;
  // The definition counts the nodes that show it; DestroyNode takes this use back.
  ++record.character->useCount;
  node->transform.matrix = record.matrix;
  node->transform.color = record.color;
  node->ratio = record.ratio;
  if (record.scriptControlled) node->flags |= DisplayNode::kScriptControlled;
  node->blendMode = record.blendMode;
  node->clipDepth = (record.flags & PlaceRecord::kHasClipDepth) ? record.clipDepth : 0;
  // Linked before SetUpKind, which reads the parent's sprite through node->parent. A failure there
  // has to unlink the node again.
  InsertChild(parent, node);

  const uint8_t kind = node->Kind();
  if (record.name && *record.name) {
    node->name = player_->InternAtom(record.name);
  } else if (kind == kCharSprite || kind == kCharLoadedClip || kind == kCharButton || kind == kCharEditText) {
    char name[24];
    // Only kinds with a sprite of their own get a generated name. The longest, 8 letters, 10
    // digits and the ending zero, fits into 24 bytes.
    std::snprintf(name, sizeof(name), "instance%u", ++instanceCounter_);
    node->name = player_->InternAtom(name);
  }
  // The parent's sprite is the starting value. SetUpKind replaces it for kinds that own one, and
  // until then it gives MarkDirty its way to the player.
  node->sprite = parent->sprite;
  node->MarkDirty();
  if (!player_->AdvanceAll()) {
    // A new node is shown only if its parent is both visible and shown, the same rule that
    // SetVisible spreads downwards.
    const bool shown = (parent->flags & DisplayNode::kVisible) && (parent->flags & DisplayNode::kShown);
    node->flags = shown ? (node->flags | DisplayNode::kShown) : (node->flags & ~DisplayNode::kShown);
  }
  if (!SetUpKind(node, record)) {
    UnlinkChild(node);
    DestroyNode(node);
    return nullptr;
  }
  // A new button shows its up state.
  if (kind == kCharButton) FocusDispatch::SetState(player_, node, 0, FocusDispatch::kNoStateShown);
  // During a rebuild the node may turn out to be a duplicate of an old one, so announcing and the
  // first frame wait for EndRebuild.
  if (!Rebuilding()) {
    FocusDispatch::NodeReplaced(player_, node);
    AnnounceNode(node);
    // AnnounceNode may have read the first frame already, for a clip duplicated by a script; the
    // flag keeps it from being read twice.
    if ((kind == kCharSprite || kind == kCharLoadedClip) && node->sprite && node->sprite->Node() == node &&
        !(node->sprite->Flags() & SpriteInstance::kFirstFrameRead)) {
      node->sprite->UpdateCachedTransform(node);
      node->sprite->GotoFrame(0, false);
      // The frame cycle's next step of this clip shows its second frame.
      node->sprite->SetFlags(SpriteInstance::kFirstFrameRead, true);
    }
  }
  return node;
}

// False means that the node could not be completed; the caller then unlinks and destroys it.
// node->sprite is replaced only once the new sprite exists, so that cleanup does not touch the
// parent's sprite.
bool Stage::SetUpKind(DisplayNode* node, const PlaceRecord& record) {
  const uint8_t kind = node->Kind();
  SpriteInstance* parentSprite = node->parent->sprite;
  SpriteInstance* root = parentSprite ? parentSprite->Root() : nullptr;
  switch (kind) {
    case kCharButton:
    case kCharEditText: {
      if (kind == kCharEditText) node->fieldBounds = record.character->bounds;
      SpriteInstance* light = SpriteInstance::CreateLight(player_, node, root, nullptr);
      if (!light) return false;
      node->sprite = light;
      light->UpdateCachedTransform(node);
      if (kind == kCharEditText) {
        // A field made by script has no definition: its bounds come later.
        const CharacterDef* def = record.character->data ? record.character : nullptr;
        // The bounds are zeroed before the field is created, since Create receives their address.
        if (!def) node->fieldBounds = FixedRect{0, 0, 0, 0};
        node->editText = EditText::Create(player_, root, def, &node->fieldBounds);
        if (!node->editText) return false;
        node->editText->Attach(node);
      }
      return true;
    }
    case kCharSprite: {
      // A symbol imported from a library reads its timeline against the
      // library's dictionary.
      SpriteInstance* owner = record.character->owner;
      SpriteInstance* light = SpriteInstance::CreateLight(
          player_, node, owner && owner->IsLibrary() ? owner : root, record.character);
      if (!light) return false;
      node->sprite = light;
      if ((record.flags & PlaceRecord::kHasClipActions) && record.clipActions) {
        // The actions go in before the events are raised, because RaiseClipEvent drops an
        // initialize event for which it finds no handler.
        light->InstallClipActions(record.clipActions, record.clipActionsLength, record.context);
        RaiseClipEvent(light, SpriteInstance::kEventInitialize);
        if (record.character->dataLength > 0) {
          RaiseClipEvent(light, SpriteInstance::kEventLoad);
          light->SetFlags(SpriteInstance::kLoadRaised, true);
        }
      }
      // The init object is only attached here; ConstructClip applies it after the construct event.
      if (record.initObject) light->BindInitObject(record.initObject);
      return true;
    }
    case kCharLoadedClip: {
      SpriteInstance* loaded = record.loadedRoot;
      // A movie can be shown by one node only, so one that already has a node is refused.
      if (!loaded || loaded->Node()) return false;
      node->sprite = loaded;
      loaded->SetNode(node);
      loaded->UpdateCachedTransform(node);
      if ((record.flags & PlaceRecord::kHasClipActions) && record.clipActions)
        loaded->InstallClipActions(record.clipActions, record.clipActionsLength, record.context);
      return true;
    }
    default:
      return true;  // other kinds need no sprite
  }
}

bool Stage::PushEventArgument(const ScriptValue& value) {
  if (argCount_ == argCapacity_) {
    // The capacity goes 32, 64, 128 and so on. The new slots are constructed first, because Move
    // needs a live value as its target; the old block is then freed without clearing, its values
    // having moved out.
    const uint32_t capacity = argCapacity_ ? argCapacity_ * 2 : 32;
    void* block = MemContext::Alloc(player_->Context(), capacity * sizeof(ScriptValue));
    if (!block) return false;
    auto* grown = static_cast<ScriptValue*>(block);
    for (uint32_t i = 0; i < capacity; ++i) new (grown + i) ScriptValue();
    for (uint32_t i = 0; i < argCount_; ++i) grown[i].Move(args_[i]);
    if (args_) PlyxMem::FreeEntry(args_);
    args_ = grown;
    argCapacity_ = capacity;
  }
  args_[argCount_].Assign(player_->Context(), value);
  ++argCount_;
  return true;
}

// Arguments come back last in, first out, so a reader gets them in the reverse order of the
// pushes. An empty stack gives a cleared value.
void Stage::PopEventArgument(ScriptValue* out) {
  out->Clear();
  if (argCount_ == 0) return;
  --argCount_;
  out->Move(args_[argCount_]);
}

void Stage::ClearEventArguments() {
  while (argCount_ > 0) args_[--argCount_].Clear();
  if (args_) PlyxMem::FreeEntry(args_);
  args_ = nullptr;
  argCapacity_ = 0;
}

// Runs once for each node, guarded by kAnnounced. Buttons, fields and clips duplicated by a
// running script are constructed at once; other clips wait in newSprites_.
void Stage::AnnounceNode(DisplayNode* node) {
  if (node->flags & DisplayNode::kAnnounced) return;
  node->flags |= DisplayNode::kAnnounced;
  const uint8_t kind = node->Kind();
  SpriteInstance* sprite = node->sprite && node->sprite->Node() == node ? node->sprite : nullptr;
  if (sprite && kind == kCharEditText && node->editText) ConstructTextFieldObject(player_, sprite->Object());
  if (kind == kCharButton || kind == kCharEditText || (player_->ScriptDepth() > 0 && node->ratio == kDuplicateRatio)) {
    if (sprite && kind != kCharButton && kind != kCharEditText) {
      // A duplicated clip reads its first frame before its construction, so its children exist
      // when the construct event runs.
      sprite->GotoFrame(0, false);
      sprite->SetFlags(SpriteInstance::kFirstFrameRead, true);
    }
    if (sprite) ConstructClip(sprite);
    // A field's html images show their clips once the field has started.
    if (kind == kCharEditText && node->editText && !player_->IsDead()) node->editText->PlaceImages();
  } else if (sprite && (kind == kCharSprite || kind == kCharLoadedClip)) {
    newSprites_.Push(player_, sprite, 0, 0);
  }
}

void Stage::ConstructClip(SpriteInstance* sprite) {
  // A clip's object becomes an instance of the class registered for its
  // symbol when it is constructed (not when placed: the init actions of
  // its frame may register the class), else a MovieClip.
  const uint8_t kind = sprite->Node() ? sprite->Node()->Kind() : 0;
  const bool clip = kind == kCharSprite || kind == kCharLoadedClip;
  ScriptObject* cls = clip ? RegisteredClassOf(player_, sprite) : nullptr;
  if (cls)
    LinkToRegisteredClass(player_, sprite->Object(), cls);
  else if (clip)
    LinkClipClass(player_, sprite->Object());
  if (!cls) {
    // The construct actions run at once, before the init object is applied.
    FocusDispatch::RunClipEventNow(player_, sprite, SpriteInstance::kEventConstruct);
    if (!player_->IsDead()) ApplyInitObject(sprite);
    return;
  }
  // A registered class's constructor runs on the clip's own object, after
  // the construct event and the init object, as its code expects them.
  // The clip's scripts may remove it (the weak holder tells whether it is
  // still there after each step) or register another class (the class is
  // held for the call).
  ScriptObject* object = sprite->Object();
  // Taken before any script runs. If no holder can be made, nothing is run, as there would be no
  // way to tell whether the clip survived.
  SpriteReference* holder = object->EnsureSpriteReference();
  if (!holder) return;
  holder->AddRef();
  ScriptValue function;
  function.SetObject(cls);
  auto alive = [&] { return holder->Resolve() == object && !player_->IsDead(); };
  FocusDispatch::RunClipEventNow(player_, sprite, SpriteInstance::kEventConstruct);
  if (alive()) ApplyInitObject(sprite);
  if (alive()) {
    // Only the outermost call sets the start time; a call nested in a running script keeps the
    // time of that script.
    if (player_->ScriptDepth() == 0) player_->StampScriptStart();
    ScriptValue result;
    player_->CallFunction(function, object, nullptr, 0, &result);
    result.Clear();
  }
  if (alive()) {
    int32_t length = 0;
    // Load is queued here only for a clip without clip actions whose methods handle it.
    const bool hasClipActions = sprite->ClipActionBytes(&length) != nullptr;
    if (!hasClipActions && (sprite->EventMethodMask() & SpriteInstance::kEventLoad))
      events_.Push(player_, sprite, SpriteInstance::kEventLoad, 0);
  }
  function.Clear();
  holder->Release();
}

void Stage::ApplyInitObject(SpriteInstance* sprite) {
  ScriptObject* init = sprite->InitObject();
  if (!init) return;
  // Held for the loop, because unbinding may drop the sprite's own reference. Unbinding first also
  // means that a second call finds nothing to apply.
  init->AddRef();
  sprite->BindInitObject(nullptr);
  ScriptObject* clip = sprite->Object();
  MemContext* context = player_->Context();
  for (uint32_t i = 0; i < init->SlotCount(); ++i) {
    PropertySlot* slot = init->SlotAt(i);
    if (!slot || !slot->name || (slot->flags & PropertySlot::kDontEnum)) continue;
    const char* name = ScriptAtomRef::GetChars(slot->name);
    const int32_t property = PropertyNumberOf(name);
    // Names known as sprite properties go through the property setter, so they act on the display;
    // the rest become plain members of the clip's object.
    if (property >= 0) {
      SetSpritePropertyValue(sprite, property, slot->value);
    } else {
      ScriptValue copy;
      copy.Assign(context, slot->value);
      clip->DefineByAtom(slot->name, copy, true, 0, true);
    }
  }
  init->Release();
}

void Stage::MoveObject(DisplayNode* parent, const PlaceRecord& record) {
  DisplayNode* node = FindChild(parent, record.depth);
  // Once a script has taken control of a node, the timeline no longer moves it.
  if (!node || (node->flags & DisplayNode::kScriptControlled)) return;
  // Read before MarkDirty, which sets kChanged itself and would hide whether something else was
  // pending.
  const bool changedOtherwise = (node->flags & DisplayNode::kChanged) && !(node->flags & DisplayNode::kMovedOnly);
  node->MarkDirty();
  if (!changedOtherwise) {
    const FixedMatrix& m = node->transform.matrix;
    // Moved-only holds when the record brings a matrix and nothing else, and a to d equal the
    // present ones. It must be tested before SetMatrix overwrites them. A record that also has a
    // color does not qualify.
    const bool onlyMoved = (record.flags & ~PlaceRecord::kMove & 0xFFFF) == PlaceRecord::kHasMatrix &&
                           record.matrix.a == m.a && record.matrix.b == m.b && record.matrix.c == m.c &&
                           record.matrix.d == m.d &&
                           !(node->sprite && (node->sprite->Flags() & SpriteInstance::kSeeking));
    node->flags = onlyMoved ? (node->flags | DisplayNode::kMovedOnly) : (node->flags & ~DisplayNode::kMovedOnly);
  }
  if ((record.flags & PlaceRecord::kHasCharacter) && record.character) {
    const uint8_t from = node->Kind();
    const uint8_t to = record.character->kind;
    // A sprite is never swapped for a shape or the reverse; a loaded movie
    // keeps the root it shows.
    const bool movie = from == kCharLoadedClip || from == kCharMovieRoot || to == kCharLoadedClip;
    // Equal kinds can be swapped, such as sprite for sprite. Different kinds can be swapped only
    // if neither is a sprite or button, such as a shape for a morph shape.
    const bool swappable =
        !movie && (from == to || (from != kCharSprite && from != kCharButton && to != kCharSprite && to != kCharButton));
    if (swappable && record.character != node->character) {
      --node->character->useCount;
      node->character = record.character;
      ++node->character->useCount;
    }
  }
  if (record.flags & PlaceRecord::kHasMatrix) node->SetMatrix(record.matrix);
  if (record.flags & PlaceRecord::kHasColor) node->SetColorTransform(record.color);
  if (record.flags & PlaceRecord::kHasRatio) node->ratio = record.ratio;
  if (record.flags & PlaceRecord::kHasBlendMode) node->SetBlendMode(record.blendMode);
}

bool Stage::RemoveObjectAtDepth(DisplayNode* parent, int32_t depth) {
  DisplayNode* node = FindChild(parent, depth);
  // A node still under construction is not removed. True means that a node was found and handed to
  // RemoveNode; it may stay in the list for its unload event.
  if (!node || (node->flags & DisplayNode::kConstructing)) return false;
  RemoveNode(node);
  return true;
}

bool Stage::HasUnloadHandler(SpriteInstance* sprite) const {
  if (!sprite) return false;
  return sprite->HasClipEvent(SpriteInstance::kEventUnload) ||
         (sprite->Object()->EventMask() & SpriteInstance::kEventUnload) != 0;
}

void Stage::RaiseClipEvent(SpriteInstance* sprite, uint32_t event) {
  if (!sprite) return;
  // A load goes through even without a handler yet: its method call is
  // looked up only when it runs.
  if (event == SpriteInstance::kEventLoad || sprite->HasClipEvent(event) || (sprite->Object()->EventMask() & event))
    events_.Push(player_, sprite, event, 0);
}

// Works from the leaves up, so a child's unload event is queued before its parent's. A child stays
// if it or something below it has an unload handler; the others are destroyed at once. The result
// tells the caller whether anything stayed.
bool Stage::UnloadChildren(DisplayNode* node) {
  bool found = false;
  DisplayNode** link = &node->firstChild;
  while (*link) {
    DisplayNode* child = *link;
    bool keep = UnloadChildren(child);
    const uint8_t kind = child->Kind();
    SpriteInstance* sprite = child->sprite && child->sprite->Node() == child ? child->sprite : nullptr;
    // The kUnloading flag makes sure that a clip gets its unload event once, even if it is reached
    // again later.
    if (sprite && (kind == kCharSprite || kind == kCharLoadedClip) && !(sprite->Flags() & SpriteInstance::kUnloading)) {
      RaiseClipEvent(sprite, SpriteInstance::kEventUnload);
      sprite->SetFlags(SpriteInstance::kUnloading, true);
    }
    if (HasUnloadHandler(sprite)) keep = true;
    if (keep) {
      found = true;
      link = &child->next;
    } else {
      *link = child->next;
      child->next = nullptr;
      DestroyNode(child);
    }
  }
  return found;
}

void Stage::RemoveNode(DisplayNode* node) {
  const uint8_t kind = node->Kind();
  SpriteInstance* sprite = node->sprite && node->sprite->Node() == node ? node->sprite : nullptr;
  // A clip already on its way out is left alone, since retiring it again would complement its
  // depth back to a positive one.
  if (sprite && (kind == kCharSprite || kind == kCharLoadedClip) && !keepOnRemove_ &&
      (sprite->Flags() & SpriteInstance::kUnloading))
    return;
  UnlinkChild(node);
  RetireNode(node);
}

// Expects a node that is out of its sibling list but still has its parent pointer. On return it is
// either destroyed or back in the list, parked.
void Stage::RetireNode(DisplayNode* node) {
  FocusDispatch::NodeRemoved(player_, node);
  const uint8_t kind = node->Kind();
  SpriteInstance* sprite = node->sprite && node->sprite->Node() == node ? node->sprite : nullptr;
  if (sprite && (kind == kCharSprite || kind == kCharLoadedClip) && !keepOnRemove_) {
    bool handlers = UnloadChildren(node);
    RaiseClipEvent(sprite, SpriteInstance::kEventUnload);
    sprite->SetFlags(SpriteInstance::kUnloading, true);
    handlers = handlers || HasUnloadHandler(sprite);
    // Pending load and unload events survive only if some handler needs them. The clip's other
    // queued work is dropped.
    auto keep = [&](Entry* e) { return handlers && (e->event == SpriteInstance::kEventUnload || e->event == SpriteInstance::kEventLoad); };
    actions_.DropFor(sprite, keep);
    events_.DropFor(sprite, keep);
    if (handlers) {
      // Depth 5 becomes -6 and depth 0 becomes -1. The parked node then sorts to the front, is not
      // found at its old depth, and leaves that depth free for a new node.
      node->depth = ~node->depth;
      InsertChild(node->parent, node);
      pendingUnloads_ = true;
      return;
    }
  }
  DestroyNode(node);
}

// The node must already be out of its parent's list, because nothing here unlinks it. The player's
// records of the node and the mask links are cut first, then come the children, the sprite and the
// definition.
void Stage::DestroyNode(DisplayNode* node) {
  player_->TextListeners().ForgetNode(node);
  player_->Input().ForgetNode(node);
  player_->Tabs().Forget(node);
  node->DetachMaskLinks();
  if (node->editText) {
    EditText::Destroy(node->editText);
    node->editText = nullptr;
  }
  if (node->bitmapDrawing) {
    node->bitmapDrawing->Destroy();
    node->bitmapDrawing = nullptr;
  }
  while (DisplayNode* child = node->firstChild) {
    node->firstChild = child->next;
    child->next = nullptr;
    DestroyNode(child);
  }
  // Only the node that owns the sprite may destroy it; a shape carries its parent's sprite and has
  // to leave it alone. The queues are purged first because their entries point at the sprite.
  if (node->sprite && node->sprite->Node() == node) {
    PurgeSprite(node->sprite);
    SpriteInstance* sprite = node->sprite;
    node->sprite = nullptr;
    sprite->SetNode(nullptr);
    // A level's root stays with the player; every other sprite, a movie
    // loaded into a clip too, goes with its node (its children went first).
    if (node->Kind() != kCharMovieRoot) SpriteInstance::Destroy(sprite);
  }
  if (node->character) {
    CharacterDef* def = node->character;
    --def->useCount;
    // Definitions shared through a dictionary stay even when unused. Only copies and those with
    // this id are freed with their last node.
    if (def->useCount <= 0 && (def->copy || def->id == 0xFFFC)) {
      DisplayDrawer::ReleaseCharacter(def);
      PlyxMem::FreeEntry(def);
    }
  }
  for (char*& p : node->paths) PlyxMem::FreeEntry(p);
  EdgeBuilder::FreeList(node->hitEdges);
  ScriptAtomRef::Release(node->name);
  PlyxMem::FreeEntry(node);
}

void Stage::PurgeSprite(SpriteInstance* sprite) {
  auto none = [](Entry*) { return false; };
  initActions_.DropFor(sprite, none);
  actions_.DropFor(sprite, none);
  newSprites_.DropFor(sprite, none);
  events_.DropFor(sprite, none);
}

void Stage::FinishPendingUnloads() {
  if (!pendingUnloads_) return;
  // Reset before the walk, which sets it again if it meets a node whose events are still queued.
  // That node is then tried on the next call.
  pendingUnloads_ = false;
  struct Walk {
    static void Visit(Stage* stage, DisplayNode* parent) {
      DisplayNode** link = &parent->firstChild;
      while (*link) {
        DisplayNode* n = *link;
        if (n->depth < 0) {
          bool waiting = false;
          for (Entry* e = stage->events_.head; e && !waiting; e = e->next) waiting = e->sprite == n->sprite;
          if (waiting) {
            stage->pendingUnloads_ = true;
          } else {
            *link = n->next;
            n->next = nullptr;
            stage->DestroyNode(n);
            // The link already points at the next node after the removal, so the step forward is
            // skipped; taking it would miss a node.
            continue;
          }
        } else {
          // Only live nodes are entered. What lies below a parked node stays or goes with it.
          Visit(stage, n);
        }
        link = &n->next;
      }
    }
  };
  if (root_) Walk::Visit(this, root_);
}

// Empties the child list so that PlaceObject finds every depth free. The old children wait in
// oldChildren_ until EndRebuild merges them.
void Stage::BeginRebuild(DisplayNode* node) {
  rebuildNode_ = node;
  oldChildren_ = node->firstChild;
  node->firstChild = nullptr;
}

// Merges two lists sorted by depth. With old depths 1 and 3 and new depths 1 and 2, the pair at 1
// is compared, 2 is added and 3 is removed. A surviving old node keeps its state, which is the
// point of merging instead of replacing everything.
void Stage::EndRebuild() {
  DisplayNode* node = rebuildNode_;
  if (!node) return;
  DisplayNode* fresh = node->firstChild;
  DisplayNode* old = oldChildren_;
  node->firstChild = nullptr;
  oldChildren_ = nullptr;
  rebuildNode_ = nullptr;
  DisplayNode** tail = &node->firstChild;
  auto append = [&](DisplayNode* n) {
    n->next = nullptr;
    n->parent = node;
    *tail = n;
    tail = &n->next;
  };
  // Nodes to announce or remove after the merge, kept in small arrays of
  // the context.
  uint32_t announceCount = 0, removeCount = 0, capacity = 0;
  for (DisplayNode* n = fresh; n; n = n->next) ++capacity;
  for (DisplayNode* n = old; n; n = n->next) ++capacity;
  // One block serves both lists, each half large enough for all nodes. Without it, outgoing nodes
  // are destroyed on the spot and get no unload events.
  DisplayNode** work = capacity ? static_cast<DisplayNode**>(MemContext::Alloc(player_->Context(), 2 * capacity * sizeof(DisplayNode*))) : nullptr;
  DisplayNode** announced = work;
  DisplayNode** removed = work ? work + capacity : nullptr;
  auto survive = [&](DisplayNode* o, DisplayNode* n) {
    const bool sameTransform = std::memcmp(&o->transform.matrix, &n->transform.matrix, sizeof(FixedMatrix)) == 0 &&
                               std::memcmp(&o->transform.color, &n->transform.color, sizeof(ColorTransform)) == 0;
    // The old node takes over the new position and color unless a script controls it; the fresh
    // node is thrown away.
    if (!sameTransform && !(o->flags & DisplayNode::kScriptControlled)) {
      o->SetMatrix(n->transform.matrix);
      o->SetColorTransform(n->transform.color);
    }
    keepOnRemove_ = true;
    DestroyNode(n);
    keepOnRemove_ = false;
    append(o);
  };
  auto replace = [&](DisplayNode* o, DisplayNode* n) {
    // The succession is reported while both nodes still exist.
    FocusDispatch::NodeSucceeded(player_, o, n);
    append(n);
    if (announced) announced[announceCount++] = n;
    o->next = nullptr;
    o->parent = node;
    if (removed) removed[removeCount++] = o;
    else DestroyNode(o);
  };
  while (old || fresh) {
    if (old && (!fresh || old->depth < fresh->depth)) {
      DisplayNode* o = old;
      old = old->next;
      // Nodes above the timeline's range and parked nodes are not the timeline's to remove, so
      // they are kept.
      if (o->depth > kMaxTimelineDepth || o->depth < 0) {
        append(o);
      } else {
        o->next = nullptr;
        o->parent = node;
        if (removed) removed[removeCount++] = o;
        else DestroyNode(o);
      }
    } else if (fresh && (!old || fresh->depth < old->depth)) {
      DisplayNode* n = fresh;
      fresh = fresh->next;
      append(n);
      if (announced) announced[announceCount++] = n;
    } else {
      DisplayNode* o = old;
      DisplayNode* n = fresh;
      old = old->next;
      fresh = fresh->next;
      const uint8_t ko = o->Kind(), kn = n->Kind();
      // Same character, ratio and clip depth mean the same placement. Sprites, buttons and fields
      // then survive even with a new transform, because they have state to lose; a shape that
      // moved is replaced.
      if (o->character == n->character && o->ratio == n->ratio && o->clipDepth == n->clipDepth) {
        const bool sameTransform =
            std::memcmp(&o->transform.matrix, &n->transform.matrix, sizeof(FixedMatrix)) == 0 &&
            std::memcmp(&o->transform.color, &n->transform.color, sizeof(ColorTransform)) == 0;
        if (sameTransform || ko == kCharSprite || ko == kCharButton || ko == kCharEditText) survive(o, n);
        else replace(o, n);
      } else if (o->ratio != n->ratio || (ko != kCharSprite && ko != kCharLoadedClip) ||
                 (kn != kCharSprite && kn != kCharLoadedClip)) {
        replace(o, n);
      } else {
        // Two clips with equal ratio but a different character or clip depth: the old one stays.
        survive(o, n);
      }
    }
  }
  // Retiring and announcing wait until the list is complete, since RetireNode may insert a parked
  // node into it and announcing may run scripts. Old nodes go before new ones are announced.
  for (uint32_t i = 0; i < removeCount; ++i) RetireNode(removed[i]);
  for (uint32_t i = 0; i < announceCount; ++i) {
    DisplayNode* n = announced[i];
    AnnounceNode(n);
    if ((n->Kind() == kCharSprite || n->Kind() == kCharLoadedClip) && n->sprite && n->sprite->Node() == n &&
        !(n->sprite->Flags() & SpriteInstance::kFirstFrameRead)) {
      n->sprite->UpdateCachedTransform(n);
      n->sprite->GotoFrame(0, false);
      n->sprite->SetFlags(SpriteInstance::kFirstFrameRead, true);
    }
  }
  PlyxMem::FreeEntry(work);
}

}  // namespace plyx
