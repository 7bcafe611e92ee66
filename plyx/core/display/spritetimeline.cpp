// The display side of a timeline: placement tags, seeking with the rebuild
// of the display list, clip actions and the cached transform values.
#include <cmath>
#include <cstring>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

constexpr uint32_t kClipEventKeyPress = 0x20000;
// Half a turn in 16.16 degrees, the unit of xAngle_ and yAngle_.
constexpr int32_t kHalfTurn = 180 << 16;

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Converts to 16.16 with saturation: 1.5 becomes 98304. The comparisons are negated so that NaN
// fails the first one and gives kFixedMin instead of reaching the cast.
int32_t ToFixed(double v) {
  const double f = v * 65536.0;
  if (!(f > -2147483648.0)) return kFixedMin;
  if (!(f < 2147483647.0)) return kFixedMax;
  return static_cast<int32_t>(f);
}

// Skips a filter list; false when it does not fit the tag.
bool SkipFilters(TagReader& r) {
  const int32_t count = r.ReadU8();
  // Filters carry no length of their own, so each size is worked out from the kind.
  for (int32_t i = 0; i < count && !r.overrun; ++i) {
    int32_t size = 0;
    switch (r.ReadU8()) {
      case 0: size = 23; break;
      case 1: size = 9; break;
      case 2: size = 15; break;
      case 3: size = 27; break;
      // Each gradient entry takes five bytes: three entries give 3 * 5 + 19 = 34 bytes after the
      // count.
      case 4: case 7: size = r.ReadU8() * 5 + 19; break;
      case 5: {
        const int32_t w = r.ReadU8(), h = r.ReadU8();
        // The two size bytes are already read; a 3 by 3 matrix leaves 8 + 36 + 5 = 49 bytes.
        size = 8 + 4 * w * h + 5;
        break;
      }
      case 6: size = 80; break;
      // The length of an unknown kind cannot be told, so nothing after it could be found and the
      // whole placement is dropped.
      default: return false;
    }
    if (size > r.Left()) return false;
    r.Skip(size);
  }
  return !r.overrun;
}

}  // namespace

// Decodes one placement tag into a PlaceRecord and hands it to the stage. The fields are read in
// the order they have in the tag, so no read can be moved or left out, even where its value is not
// used. An early return places nothing.
void SpriteInstance::ReadPlacement(int32_t code) {
  if (!node_) return;
  PlaceRecord record;
  TagReader& r = reader_;
  if (code == 4) {
    const uint16_t id = r.ReadU16();
    record.depth = r.ReadU16();
    record.character = root_->FindCharacter(id);
    if (!record.character || r.overrun) return;
    r.ReadMatrix(&record.matrix);
    record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix;
    // In this tag the color transform has no flag; it is present when bytes are left after the
    // matrix.
    if (r.Left() > 0) {
      r.ReadColorTransform(&record.color, false);
      record.flags |= PlaceRecord::kHasColor;
    }
  } else {
    record.flags = code == 26 ? r.ReadU8() : r.ReadU16();
    record.depth = r.ReadU16();
    if (record.flags & PlaceRecord::kHasCharacter) {
      record.character = root_->FindCharacter(r.ReadU16());
      if (!record.character) return;
    }
    if (record.flags & PlaceRecord::kHasMatrix) r.ReadMatrix(&record.matrix);
    if (record.flags & PlaceRecord::kHasColor) r.ReadColorTransform(&record.color, true);
    if (record.flags & PlaceRecord::kHasRatio) record.ratio = r.ReadU16();
    if (record.flags & PlaceRecord::kHasName) {
      record.name = r.ReadText();
      if (!record.name) return;
    }
    if (record.flags & PlaceRecord::kHasClipDepth) record.clipDepth = r.ReadU16();
    if (code == 70) {
      if ((record.flags & PlaceRecord::kHasFilters) && !SkipFilters(r)) return;
      if (record.flags & PlaceRecord::kHasBlendMode) record.blendMode = r.ReadU8();
      // Read only to move past the byte, so that the clip actions after it start at the right
      // position.
      if (record.flags & PlaceRecord::kHasCacheFlag) r.ReadU8();
    } else {
      // Flags above the low byte belong to tag 70 alone and must not reach the stage from another
      // tag.
      record.flags &= 0xFF;
    }
    if (record.flags & PlaceRecord::kHasClipActions) {
      // The record points into the movie data without copying, so those bytes must outlive a clip
      // that installs them.
      record.clipActions = r.data + r.position;
      record.clipActionsLength = r.tagEnd - r.position;
      if (ClipActionsEnd(record.clipActions, record.clipActionsLength) < 0) return;
    }
  }
  // A damaged tag or a depth outside the timeline's places nothing.
  if (r.overrun || record.depth < 1 || record.depth > kMaxTimelineDepth) return;
  Stage& stage = player_->GetStage();
  if (record.flags & PlaceRecord::kMove) stage.MoveObject(node_, record);
  else stage.PlaceObject(node_, record);
}

void SpriteInstance::ReadRemove(int32_t code) {
  // This tag has a character id before the depth. It is skipped and not compared, since the depth
  // alone selects the object.
  if (code == 5) reader_.ReadU16();
  const int32_t depth = reader_.ReadU16();
  if (!node_ || reader_.overrun) return;
  player_->GetStage().RemoveObjectAtDepth(node_, depth);
}

// Gives a root movie its node under the stage root, at the depth of its level. Does nothing when
// the node exists or the stage has no root yet; after a failed allocation node_ stays null, and
// the next GotoFrame tries again.
void SpriteInstance::EnsureRootNode() {
  Stage& stage = player_->GetStage();
  if (node_ || !stage.Root()) return;
  void* block = player_->Global().PlayerRecords().AllocNode();
  if (!block) return;
  auto* node = static_cast<DisplayNode*>(block);
  node->Init();
  node->depth = level_;
  node->sprite = this;
  node->flags |= DisplayNode::kAnnounced;
  stage.InsertChild(stage.Root(), node);
  node_ = node;
  LinkClipClass(player_, &object_);
}

// Without seek this just reads on to the frame. A seek from frame 10 to 4 rewinds, reads through
// frame 3 with kSkipActions set, then reads frame 4 with that flag cleared, so only the target
// frame's actions are not skipped. Returns the error state if there is one, 1 while the header is
// not parsed, and 0 without moving for a library movie or an unloading clip.
int32_t SpriteInstance::GotoFrame(int32_t frame, bool seek) {
  if (errorState_ != 0) return errorState_;
  if (!root_->HeaderParsed()) return 1;
  if (root_->library_ || (flags_ & kUnloading)) return 0;
  if (IsRoot() && !node_) EnsureRootNode();
  if (!seek) return ReadUntilFrame(frame);
  Stage& stage = player_->GetStage();
  const bool backward = frame < currentFrame_;
  // A seek made while the stage is already rebuilding must not start or end a rebuild of its own;
  // the outer one closes it.
  const bool rebuild = backward && node_ && !stage.Rebuilding();
  if (backward) {
    Rewind();
    if (rebuild) stage.BeginRebuild(node_);
  }
  flags_ |= kSeeking | kSkipActions;
  int32_t result = ReadUntilFrame(frame - 1);
  flags_ &= ~kSkipActions;
  // A nonzero result from the first read skips the second, but the flags are still cleared and the
  // rebuild is still ended below.
  if (result == 0) result = ReadUntilFrame(frame);
  flags_ &= ~kSeeking;
  if (rebuild) stage.EndRebuild();
  return result;
}

void SpriteInstance::Play(bool restartAtEnd) {
  // Restarts only a timeline that does not loop and stands on its last frame or beyond. GotoFrame
  // runs with kPlaying cleared, and the flag is set afterwards in either case.
  if (restartAtEnd && !(flags_ & kLoop) && currentFrame_ >= frameCount_ - 1) {
    flags_ &= ~kPlaying;
    GotoFrame(0, true);
  }
  flags_ |= kPlaying;
}

void SpriteInstance::GotoAndStop(int32_t frame) {
  flags_ &= ~kPlaying;
  GotoFrame(frame < 0 ? 0 : frame, true);
}

void SpriteInstance::RestartFromFirstFrame() {
  // A seek re-reads a frame only when it goes back.
  if (currentFrame_ == 0) currentFrame_ = 1;
  GotoAndStop(0);
  // GotoAndStop has cleared kPlaying, so it must be set after the call.
  flags_ |= kPlaying;
}

// Returns the zero-based frame of the first matching label, ignoring case, or -1. The scan uses a
// reader of its own, so playback keeps its position. It covers only the bytes present so far: a
// label further on gives -1 now and may be found once more data is loaded.
int32_t SpriteInstance::FindFrameLabel(const char* label) const {
  if (!label || !reader_.data) return -1;
  TagReader scan;
  scan.data = reader_.data;
  scan.upperLimit = lengthPresent_;
  scan.position = firstTag_;
  int32_t frame = 0;
  for (;;) {
    const int32_t code = scan.ReadTagHeader(lengthPresent_);
    if (code <= 0) return -1;
    if (code == 43) {
      const char* text = scan.ReadText();
      if (text && PlyxStr::CompareNoCase(text, label) == 0) return frame;
    }
    // Frames are counted at their closing tag, so a label before the first one belongs to frame 0.
    if (code == 1) ++frame;
    // Moves on from the end of the tag, because reading a label leaves the position inside it.
    scan.position = scan.tagEnd;
  }
}

// Returns how many action tags the frame has, which can exceed max; only the first max entries are
// filled, so a caller must limit its loop to the smaller number. The pointers refer to the movie
// data and are not copies.
int32_t SpriteInstance::FrameActions(int32_t frame, const uint8_t** codes, int32_t* lengths, int32_t max) const {
  if (frame < 0 || !reader_.data) return 0;
  TagReader scan;
  scan.data = reader_.data;
  scan.upperLimit = lengthPresent_;
  scan.position = firstTag_;
  int32_t at = 0, found = 0;
  for (;;) {
    const int32_t code = scan.ReadTagHeader(lengthPresent_);
    if (code <= 0) return found;
    if (code == 12 && at == frame) {
      if (found < max) {
        codes[found] = scan.data + scan.position;
        lengths[found] = scan.tagEnd - scan.position;
      }
      ++found;
    }
    // The count rises only at the end of a frame. For frame 2 the scan stops at the third such
    // tag, where at becomes 3.
    if (code == 1 && ++at > frame) return found;
    scan.position = scan.tagEnd;
  }
}

// Splits the matrix into a scale and an angle for each axis. Scales come out without a sign, so a
// mirrored axis shows as a half turn: a = -65536 with b = 0 gives a scale of 100 and an angle of
// 180 degrees. ApplyTransformProperty builds the matrix back from these values.
void SpriteInstance::UpdateCachedTransform(const DisplayNode* node) {
  if (!node) return;
  const FixedMatrix& m = node->transform.matrix;
  if (m.b != 0) {
    xScale_ = std::hypot(static_cast<double>(m.a), static_cast<double>(m.b)) * 100.0 / 65536.0;
    xAngle_ = FixedMath::Atan2Degrees(m.b, m.a);
  } else {
    xScale_ = std::fabs(static_cast<double>(m.a)) * 100.0 / 65536.0;
    xAngle_ = m.a <= 0 ? kHalfTurn : 0;
  }
  if (m.c != 0) {
    yScale_ = std::hypot(static_cast<double>(m.c), static_cast<double>(m.d)) * 100.0 / 65536.0;
    // c holds the negated sine term of the y axis, so its sign is turned back before the angle is
    // taken.
    yAngle_ = FixedMath::Atan2Degrees(-m.c, m.d);
  } else {
    yScale_ = std::fabs(static_cast<double>(m.d)) * 100.0 / 65536.0;
    yAngle_ = m.d <= 0 ? kHalfTurn : 0;
  }
  rotation_ = xAngle_ / 65536.0;
}

// Changes one or two cached values and rebuilds a, b, c and d from the cache. Working from the
// cache keeps the rotation through a scale of 0, where the matrix itself no longer holds it. tx
// and ty are not touched. The kinds are DisplayProperty numbers.
void SpriteInstance::ApplyTransformProperty(int32_t kind, double value, double second) {
  DisplayNode* node = node_;
  if (!node) return;
  // This is no longer a pure move, so the mark set by SetPosition must go.
  node->flags &= ~DisplayNode::kMovedOnly;
  switch (kind) {
    case 2: xScale_ = value; break;
    case 3: yScale_ = value; break;
    case 10: rotation_ = value; break;
    case 27: xScale_ = value; yScale_ = second; break;
    case 8: case 9: case 28: {
      if (node->Kind() == kCharEditText) {
        FixedRect& b = node->fieldBounds;
        bool changed = false;
        if ((kind == 8 || kind == 28) && value >= 0) {
          // A text field is resized by moving the right or bottom edge of its box, not by scaling;
          // the top left corner stays. The sum is made in 64 bits and saturated so that a huge
          // size cannot overflow.
          const int32_t xmax = SaturateToInt32(int64_t{b.xmin} + PixelsToTwips(value));
          changed = changed || xmax != b.xmax;
          b.xmax = xmax;
        }
        const double h = kind == 28 ? second : value;
        if ((kind == 9 || kind == 28) && h >= 0) {
          const int32_t ymax = SaturateToInt32(int64_t{b.ymin} + PixelsToTwips(h));
          changed = changed || ymax != b.ymax;
          b.ymax = ymax;
        }
        if (changed) {
          node->flags |= DisplayNode::kFieldLayoutChanged;
          node->MarkDirty();
        }
        return;
      }
      FixedRect now, unscaled;
      node->GetBounds(&now);
      const FixedMatrix saved = node->transform.matrix;
      // Bounds follow the node's matrix, so an unscaled one with the same rotation is put in place
      // just to measure, and the saved matrix is restored right after.
      FixedMatrix::SetRotation(&node->transform.matrix, ToFixed(rotation_));
      node->transform.matrix.tx = saved.tx;
      node->transform.matrix.ty = saved.ty;
      node->GetBounds(&unscaled);
      node->transform.matrix = saved;
      auto width = [](const FixedRect& r) { return FixedRect::IsEmpty(&r) ? 0.0 : (r.xmax - r.xmin) / 20.0; };
      auto height = [](const FixedRect& r) { return FixedRect::IsEmpty(&r) ? 0.0 : (r.ymax - r.ymin) / 20.0; };
      const double w = width(now), h = height(now), w1 = width(unscaled), h1 = height(unscaled);
      // A size of 100 over an unscaled 50 gives 200 percent. Content without extent has no usable
      // ratio and gets a scale of 0.
      auto scale = [](double size, double unit) { return unit == 0 ? 0.0 : size / unit * 100.0; };
      if (kind == 8) {
        xScale_ = scale(value, w1);
        // The other axis is recomputed from its present size, so setting the width replaces the
        // cached y scale too.
        yScale_ = scale(h, h1);
      } else if (kind == 9) {
        yScale_ = scale(value, h1);
        xScale_ = scale(w, w1);
      } else {
        xScale_ = scale(value, w1);
        yScale_ = scale(second, h1);
      }
      break;
    }
    default:
      return;
  }
  const int32_t sx = ToFixed(xScale_ / 100.0), sy = ToFixed(yScale_ / 100.0);
  const int32_t r = ToFixed(rotation_);
  // The skew between the axes. Only the difference of the cached angles counts here, so rotation_
  // may change without updating them. A mirrored x axis (180 and 0) gives k = -180; with r = 180
  // that makes a negative and d positive, and the mirroring survives.
  const int32_t k = yAngle_ - xAngle_;
  FixedMatrix& m = node->transform.matrix;
  m.a = FixedMath::Mul(sx, FixedMath::CosDegrees(r));
  m.b = FixedMath::Mul(sx, FixedMath::SinDegrees(r));
  m.c = -FixedMath::Mul(sy, FixedMath::SinDegrees(r + k));
  m.d = FixedMath::Mul(sy, FixedMath::CosDegrees(r + k));
  node->transform.changeFlags |= DisplayTransform::kMatrixChanged;
  node->MarkDirty();
}

// Checks a clip action block and returns the offset just past its end, or -1 if it does not fit.
// Each record is four bytes of events, four of size and the body; an events word of 0 ends the
// list. One record with a 5-byte body ends at 6 + 8 + 5 + 4 = 23.
int32_t SpriteInstance::ClipActionsEnd(const uint8_t* bytes, int32_t length) {
  if (!bytes || length < 6) return -1;
  int32_t p = 6;  // reserved word and the union of every record's events
  for (;;) {
    if (length - p < 4) return -1;
    const uint32_t events = ReadLe32(bytes + p);
    p += 4;
    if (events == 0) return p;
    if (length - p < 4) return -1;
    const uint32_t size = ReadLe32(bytes + p);
    p += 4;
    // Compared as unsigned before the cast below, so a size over the int32_t range cannot turn
    // negative and move p backwards.
    if (size > static_cast<uint32_t>(length - p)) return -1;
    // A key press record needs at least one byte of body.
    if ((events & kClipEventKeyPress) && size < 1) return -1;
    p += static_cast<int32_t>(size);
  }
}

// The block is checked before the old one is released, so a bad block leaves the installed actions
// in place. The bytes are not copied and must outlive the clip; the context is held by a reference
// that ReleaseClipActions drops.
bool SpriteInstance::InstallClipActions(const uint8_t* bytes, int32_t length, MovieContext* context) {
  if (ClipActionsEnd(bytes, length) < 0) return false;
  ReleaseClipActions();
  clipActions_ = bytes;
  clipActionsLength_ = length;
  clipContext_ = context ? context : player_->CurrentContext();
  if (clipContext_) clipContext_->AddRef();
  return true;
}

void SpriteInstance::ReleaseClipActions() {
  if (clipContext_) clipContext_->Release();
  // The fields are reset so that a second call finds nothing to release.
  clipContext_ = nullptr;
  clipActions_ = nullptr;
  clipActionsLength_ = 0;
}

// True when some record has at least one of the given bits. The closing word alone is only four
// bytes, so with nothing after it the loop ends there and the answer is false.
bool SpriteInstance::HasClipEvent(uint32_t bits) const {
  if (!clipActions_) return false;
  int32_t p = 6;
  while (clipActionsLength_ - p >= 8) {
    const uint32_t events = ReadLe32(clipActions_ + p);
    if (events == 0) return false;
    if (events & bits) return true;
    const uint32_t size = ReadLe32(clipActions_ + p + 4);
    if (size > static_cast<uint32_t>(clipActionsLength_ - p - 8)) return false;
    p += 8 + static_cast<int32_t>(size);
  }
  return false;
}

// Only for a root movie with a parsed header and no error; otherwise the outputs are left
// untouched. Twips are divided as integers, so a part of a pixel is dropped.
bool SpriteInstance::FrameSizeInPixels(int32_t* width, int32_t* height) const {
  if (!IsRoot() || !headerParsed_ || errorState_ != 0) return false;
  *width = (frameSize_.xmax - frameSize_.xmin) / 20;
  *height = (frameSize_.ymax - frameSize_.ymin) / 20;
  return true;
}

uint32_t SpriteInstance::EventMethodMask() {
  uint32_t mask = 0;
  uint32_t steps = 0;
  for (ScriptObject* o = &object_; o; o = o->GetProto()) {
    // Scripts can make a prototype chain very long or circular; the limit ends the walk and aborts
    // the scripts.
    if (++steps > PlayerCore::kMaxProtoChain) {
      player_->AbortScripts();
      break;
    }
    mask |= o->EventMask();
  }
  const uint8_t kind = node_ ? node_->Kind() : static_cast<uint8_t>(kCharMovieRoot);
  // Buttons keep bits 0x40 and 0x80, which the last return removes for the remaining kinds; clips
  // and movie roots keep the full mask. A sprite without a node is treated as a movie root.
  if (kind == kCharButton) return mask & ~0x4033Fu;
  if (kind == kCharSprite || kind == kCharLoadedClip || kind == kCharMovieRoot) return mask;
  return mask & ~0x403FFu;
}

// Places a second instance of the source's character under this clip, with the source's present
// matrix, color, blend mode and clip actions. The depth is used as given, whereas CreateEmptyClip
// adds kScriptDepthBase. A root movie or a node without a character cannot be duplicated.
DisplayNode* SpriteInstance::DuplicateClip(SpriteInstance* source, const char* name, int32_t depth,
                                           ScriptObject* initObject) {
  if (!node_ || !source || source->IsRoot() || !source->node_ || depth > 0x7EFFFFFD || depth < 0) return nullptr;
  DisplayNode* from = source->node_;
  if (!from->character) return nullptr;
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix | PlaceRecord::kHasColor |
                 PlaceRecord::kHasRatio | PlaceRecord::kHasName | PlaceRecord::kHasBlendMode;
  record.depth = depth;
  record.character = from->character;
  record.matrix = from->transform.matrix;
  record.color = from->transform.color;
  record.blendMode = from->blendMode;
  if (from->clipDepth) {
    record.flags |= PlaceRecord::kHasClipDepth;
    record.clipDepth = from->clipDepth;
  }
  record.ratio = kDuplicateRatio;
  record.name = name;
  if (source->clipActions_) {
    record.flags |= PlaceRecord::kHasClipActions;
    record.clipActions = source->clipActions_;
    record.clipActionsLength = source->clipActionsLength_;
    record.context = source->clipContext_;
  }
  record.initObject = initObject;
  return PlaceReplacing(record);
}

CharacterDef* SpriteInstance::EmptyClipCharacter() {
  // One empty sprite of one frame per movie, under a reserved id.
  static const uint8_t kEmptyTimeline[] = {0x40, 0x00, 0x00, 0x00};  // ShowFrame, End
  SpriteInstance* movie = Root();
  CharacterDef* def = movie->FindCharacter(kEmptyClipCharacterId);
  if (!def) {
    def = movie->DefineCharacter(kEmptyClipCharacterId);
    if (!def) return nullptr;
    def->kind = kCharSprite;
    def->data = kEmptyTimeline;
    def->dataLength = sizeof(kEmptyTimeline);
    def->words[0] = 1;
  }
  // If the movie already uses the reserved id for another kind of character, no empty clip can be
  // made.
  return def->kind == kCharSprite ? def : nullptr;
}

DisplayNode* SpriteInstance::CreateEmptyClip(const char* name, int32_t depth) {
  if (!node_ || !name) return nullptr;
  CharacterDef* def = EmptyClipCharacter();
  if (!def) return nullptr;
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasName;
  // Added as unsigned so that an extreme depth wraps instead of overflowing a signed value.
  record.depth = static_cast<int32_t>(static_cast<uint32_t>(depth) + kScriptDepthBase);
  record.character = def;
  record.name = name;
  record.scriptControlled = true;
  DisplayNode* made = PlaceReplacing(record);
  // It is constructed with the frame's new clips, as a MovieClip whatever
  // happens before: the script that made it sees one at once.
  if (made && made->sprite && made->sprite->Node() == made) LinkUnconstructedClip(player_, made->sprite->Object());
  return made;
}

// Places a record at a depth that may be taken. The old node is parked at the complement of its
// depth meanwhile, 5 becoming -6, and ~ applied again gives 5 back. If the placement fails, the
// old node returns to its place; otherwise it is retired.
DisplayNode* SpriteInstance::PlaceReplacing(const PlaceRecord& record) {
  const int32_t depth = record.depth;
  Stage& stage = player_->GetStage();
  DisplayNode* displaced = stage.FindChild(node_, depth);
  if (displaced) {
    // Taken out before its depth changes and inserted again after, so the child list is not left
    // with a node filed under its old depth.
    stage.UnlinkChild(displaced);
    displaced->depth = ~displaced->depth;
    stage.InsertChild(node_, displaced);
  }
  DisplayNode* made = stage.PlaceObject(node_, record);
  if (displaced) {
    // Back to its own depth, then removed: with unload handlers the removal
    // moves it aside again until they ran.
    stage.UnlinkChild(displaced);
    displaced->next = nullptr;
    displaced->depth = ~displaced->depth;
    if (made) {
      stage.RetireDetached(displaced);
    } else {
      stage.InsertChild(node_, displaced);
    }
  }
  return made;
}

void SpriteInstance::BindInitObject(ScriptObject* object) {
  if (object) initObject_.SetObject(object);
  else initObject_.Clear();
}

// Fills the record from the child's present state, with a new zeroed character that has its
// bounds. Returns null without a node or memory. The character starts with a use count of 0 and is
// the caller's to free if nothing takes it. The name points into the node's atom and is valid only
// while that atom lives.
CharacterDef* SpriteInstance::StandInRecord(SpriteInstance* child, uint16_t id, uint8_t kind, PlaceRecord* record) {
  const DisplayNode* node = child ? child->node_ : nullptr;
  if (!node) return nullptr;
  auto* def = static_cast<CharacterDef*>(MemContext::Alloc(player_->Context(), sizeof(CharacterDef)));
  if (!def) return nullptr;
  std::memset(static_cast<void*>(def), 0, sizeof(CharacterDef));
  def->id = id;
  def->kind = kind;
  def->copy = 1;
  def->owner = root_;
  node->GetBounds(&def->bounds);
  record->flags = PlaceRecord::kHasCharacter | PlaceRecord::kHasMatrix | PlaceRecord::kHasColor |
                  PlaceRecord::kHasRatio | PlaceRecord::kHasName | PlaceRecord::kHasBlendMode;
  record->depth = node->depth;
  record->character = def;
  record->matrix = node->transform.matrix;
  record->color = node->transform.color;
  record->ratio = node->ratio;
  record->blendMode = node->blendMode;
  record->name = node->name ? ScriptAtomRef::GetChars(node->name) : nullptr;
  if (child->clipActions_) {
    record->flags |= PlaceRecord::kHasClipActions;
    record->clipActions = child->clipActions_;
    record->clipActionsLength = child->clipActionsLength_;
    record->context = child->clipContext_;
  }
  return def;
}

bool SpriteInstance::RemoveChildClip(SpriteInstance* child, bool keepPlace, bool anyDepth) {
  DisplayNode* node = child ? child->node_ : nullptr;
  if (!node_ || !node || node->parent != node_ || child->IsRoot()) return false;
  if (!(anyDepth && keepPlace) && (node->depth < kScriptDepthBase || node->depth > 0x103FFF)) return false;
  Stage& stage = player_->GetStage();
  PlaceRecord record;
  CharacterDef* placeholder = nullptr;
  // Must come before RemoveNode, since the record is copied from the live node.
  if (keepPlace) placeholder = StandInRecord(child, kPlaceholderId, kCharSprite, &record);
  // This reference keeps the name's characters alive after the node is gone; the record is pointed
  // at them again below.
  ScriptAtom* name = node->name ? ScriptAtomRef::AddRef(node->name) : nullptr;
  stage.RemoveNode(node);
  if (placeholder) {
    record.name = name ? ScriptAtomRef::GetChars(name) : nullptr;
    ++placeholder->useCount;  // held across a placement that may fail
    stage.PlaceObject(node_, record);
    if (--placeholder->useCount <= 0) PlyxMem::FreeEntry(placeholder);
  }
  ScriptAtomRef::Release(name);
  return true;
}

}  // namespace plyx
