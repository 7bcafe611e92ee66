/*
 * Maps the numbered built-in properties of display objects to the node, sprite and player state
 * behind them, converting between script units such as pixels and percent and the stored
 * fixed-point ones. PropertyNumberOf turns a name into a number. Reads go through
 * GetSpriteProperty; script writes enter at SetSpritePropertyValue, which handles the properties
 * that need more than a number and passes other ones on to SetSpriteProperty. The getter and both
 * setters look the node up through NodeOf and give up without one. A numeric write that is neither
 * refused nor ignored ends in a shared tail that flags the node as changed and marks it dirty.
 */
#include "plyx/core/display/displayproperties.h"

#include <cmath>
#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

// The index of a name is its DisplayProperty number, so the order must match the enum. The pair
// numbers 26 to 28 have no name and cannot come out of PropertyNumberOf.
const char* const kPropertyNames[26] = {
    "x",         "y",        "xscale",        "yscale",     "currentframe", "totalframes", "alpha",
    "visible",   "width",    "height",        "rotation",   "target",       "framesloaded", "name",
    "droptarget", "url",     "highquality",   "focusrect",  "soundbuftime", "quality",     "xmouse",
    "ymouse",    "forceframerate", "blendMode", "plyxDPSId", "plyxRenderOptions"};

// Indexed by blend mode number. Modes 0 and 1 share a name, so the search in
// SetSpritePropertyValue starts at 1.
const char* const kBlendNames[15] = {"normal",   "normal", "layer",  "multiply", "screen",
                                     "lighten",  "darken", "difference", "add",  "subtract",
                                     "invert",   "alpha",  "erase",  "overlay",  "hardlight"};

// SetPosition compares against this before its cast to int32_t, which would be undefined for a
// larger value.
constexpr double kTwipsLimit = 2147483647.0;

bool IsButtonKind(const DisplayNode* node) { return node->Kind() == kCharButton; }

DisplayNode* NodeOf(SpriteInstance* sprite) {
  if (!sprite || !sprite->Root() || !sprite->Node()) return nullptr;
  return sprite->Node();
}

double Pixels(int32_t twips) { return twips / 20.0; }

// Recomputes the moved-only mark for a script write of x or y.
void MarkMoved(DisplayNode* node) {
  // Once kChanged is set without kMovedOnly, a later move cannot add the mark. SetSpriteProperty
  // sets kChanged only after SetPosition has run, so the first move of an untouched node still
  // gets it.
  if ((node->flags & DisplayNode::kChanged) && !(node->flags & DisplayNode::kMovedOnly)) return;
  node->flags |= DisplayNode::kMovedOnly;
}

bool SetPosition(DisplayNode* node, bool y, double value) {
  const double twips = value * 20.0;
  // Twips are cut toward zero: 1.99 pixels is 39.8 twips and is stored as 39. A value out of
  // range, infinity included, becomes 0 and not the nearest limit.
  const int32_t stored = std::fabs(twips) > kTwipsLimit ? 0 : static_cast<int32_t>(twips);
  int32_t& word = y ? node->transform.matrix.ty : node->transform.matrix.tx;
  int32_t origin = 0;
  // A text field's position is the corner of its box, not the matrix origin. With xmin at -40, x =
  // 10 gives 200 twips and a tx of 240; the getter adds the -40 again and returns 10.
  if (node->Kind() == kCharEditText && !FixedRect::IsEmpty(&node->fieldBounds))
    origin = y ? node->fieldBounds.ymin : node->fieldBounds.xmin;
  // An unchanged position leaves the moved-only mark and the matrix flag alone, though
  // SetSpriteProperty still flags the node as changed afterwards.
  if (word + origin == stored) return true;
  MarkMoved(node);
  word = stored - origin;
  node->transform.changeFlags |= DisplayTransform::kMatrixChanged;
  node->MarkDirty();
  return true;
}

}  // namespace

int32_t PropertyNumberOf(const char* name) {
  if (!name) return -1;
  // This spelling must match exactly, case included; names with the underscore are compared
  // without regard to case below.
  if (std::strcmp(name, "blendMode") == 0) return kPropBlendMode;
  if (name[0] != '_' || name[1] == 0) return -1;
  for (int32_t i = 0; i < 26; ++i)
    if (PlyxStr::CompareNoCase(name + 1, kPropertyNames[i]) == 0) return i;
  return -1;
}

const char* BlendModeName(int32_t mode) { return mode >= 0 && mode <= 14 ? kBlendNames[mode] : "normal"; }

const char* QualityName(int32_t quality, bool best) {
  if (quality >= 2) return best ? "BEST" : "HIGH";
  return quality == 1 ? "MEDIUM" : "LOW";
}

bool GetSpriteProperty(SpriteInstance* sprite, int32_t number, ScriptValue* out) {
  // Cleared first, so a case that returns true without setting a value reports undefined, as the
  // frame numbers do for a button.
  out->Clear();
  DisplayNode* node = NodeOf(sprite);
  if (!node) return false;
  PlayerCore* player = sprite->Player();
  MemContext* context = player->Context();
  const bool button = IsButtonKind(node);
  switch (number) {
    case kPropX:
    case kPropY: {
      const bool y = number == kPropY;
      int32_t twips = y ? node->transform.matrix.ty : node->transform.matrix.tx;
      if (node->Kind() == kCharEditText && !FixedRect::IsEmpty(&node->fieldBounds))
        twips += y ? node->fieldBounds.ymin : node->fieldBounds.xmin;
      out->SetNumber(context, Pixels(twips));
      return true;
    }
    case kPropXScale: out->SetNumber(context, sprite->XScale()); return true;
    case kPropYScale: out->SetNumber(context, sprite->YScale()); return true;
    case kPropCurrentFrame:
      // Frames count from 0 in the timeline and from 1 in scripts.
      if (!button) out->SetNumber(context, sprite->CurrentFrame() + 1);
      return true;
    case kPropTotalFrames:
      if (!button) out->SetNumber(context, sprite->FrameCount());
      return true;
    case kPropAlpha:
      // A multiplier of 256 is 100 percent, so 128 reads as 50.
      out->SetNumber(context, node->transform.color.channels[0].multiplier * 100.0 / 256.0);
      return true;
    case kPropVisible: out->SetBoolean((node->flags & DisplayNode::kVisible) != 0); return true;
    case kPropWidth:
    case kPropHeight: {
      FixedRect b;
      node->GetBounds(&b);
      double size = 0;
      if (!FixedRect::IsEmpty(&b)) size = number == kPropWidth ? Pixels(b.xmax - b.xmin) : Pixels(b.ymax - b.ymin);
      out->SetNumber(context, size);
      return true;
    }
    case kPropRotation: {
      // Folded into -180 to 180: 270 becomes -90, while 540 leaves 180, which stays. The sprite's
      // cached rotation is not changed by this.
      double r = std::fmod(sprite->Rotation(), 360.0);
      if (r > 180) r -= 360;
      if (r < -180) r += 360;
      out->SetNumber(context, r);
      return true;
    }
    case kPropTarget: {
      StringBuffer text(context);
      if (TargetPathText(&text, sprite, '/')) out->SetChars(context, text.Data());
      return true;
    }
    case kPropFramesLoaded: {
      if (button) return true;
      int32_t frames = sprite->FrameCount();
      // Only a root movie can report fewer frames than its total; a nested clip reports its full
      // count.
      if (sprite->IsRoot() && sprite->FramesLoaded() < frames) frames = sprite->FramesLoaded();
      out->SetNumber(context, frames);
      return true;
    }
    case kPropName:
      out->SetChars(context, node->name ? ScriptAtomRef::GetChars(node->name) : "");
      return true;
    case kPropDropTarget:
      if (!button && player->HasMouse()) {
        const char* target = player->DropTargetOf(sprite);
        out->SetChars(context, target ? target : "");
      }
      return true;
    case kPropUrl: {
      // The movie that defines the node's character; a movie's root is its own.
      const CharacterDef* def = node->character;
      const SpriteInstance* movie = def && def->owner ? def->owner : sprite->Root();
      const char* url = movie ? movie->Url() : nullptr;
      out->SetChars(context, url ? url : "");
      return true;
    }
    case kPropHighQuality:
      out->SetNumber(context, player->Quality() >= 2 ? (player->BestQuality() ? 2 : 1) : 0);
      return true;
    case kPropFocusRect:
      // A negative value stands for no setting and reads as null; SetSpritePropertyValue stores -1
      // for null and undefined.
      if (node->focusRect < 0) out->SetNull();
      else out->SetBoolean(node->focusRect != 0);
      return true;
    case kPropSoundBufTime: out->SetNumber(context, player->SoundBufferTime()); return true;
    case kPropQuality: out->SetChars(context, QualityName(player->Quality(), player->BestQuality())); return true;
    case kPropXMouse:
    case kPropYMouse: {
      // Pointer 0 in the node's space, in pixels; an unset position is the
      // stage origin.
      double v = 0;
      if (player->HasMouse()) {
        const PointerPosition& at = player->Input().pointers[0];
        FixedPoint p{at.known ? at.x : 0, at.known ? at.y : 0};
        player->GlobalToLocal(node, &p, false);
        v = (number == kPropXMouse ? p.x : p.y) / 20.0;
      }
      out->SetNumber(context, v);
      return true;
    }
    case kPropBlendMode: out->SetChars(context, BlendModeName(node->blendMode)); return true;
    case kPropPlyxDpsId:
      if (!sprite->HostIdentifierText(out)) out->Clear();
      return true;
    case kPropPlyxRenderOptions:
      // Read from the script object, where SetSpritePropertyValue stores it as a member; both
      // places must use the same name.
      player->GetMemberByName(sprite->Object(), "_plyxRenderOptions", out);
      return true;
    default:
      return false;
  }
}

double GetSpritePropertyAsNumber(SpriteInstance* sprite, int32_t number) {
  ScriptValue value;
  double result = 0;
  // A property that cannot be read counts as 0, while one that reads as undefined gets whatever
  // the player's ToNumber makes of it.
  if (GetSpriteProperty(sprite, number, &value)) result = sprite->Player()->ToNumber(value);
  value.Clear();
  return result;
}

// True does not mean that something was written: infinite scales or rotations and negative sizes
// are ignored with true, and return before the tail so that the node stays unmarked. A number
// without a numeric setter, such as a frame count, gives false.
bool SetSpriteProperty(SpriteInstance* sprite, int32_t number, double value, double second) {
  DisplayNode* node = NodeOf(sprite);
  if (!node || std::isnan(value)) return false;
  PlayerCore* player = sprite->Player();
  switch (number) {
    case kPropX: SetPosition(node, false, value); break;
    case kPropY: SetPosition(node, true, value); break;
    case kPropXY:
      SetPosition(node, false, value);
      SetPosition(node, true, second);
      break;
    case kPropXScale:
    case kPropYScale:
    case kPropRotation:
      if (std::isinf(value)) return true;
      // ApplyTransformProperty switches on bare numbers, so its cases and the enum values must
      // stay in step.
      sprite->ApplyTransformProperty(number, value, 0);
      break;
    case kPropScales:
      if (std::isinf(value) || std::isinf(second)) return true;
      sprite->ApplyTransformProperty(number, value, second);
      break;
    case kPropWidth:
    case kPropHeight:
      if (value < 0) return true;
      sprite->ApplyTransformProperty(number, value, 0);
      break;
    case kPropSize:
      if (value < 0 || second < 0) return true;
      sprite->ApplyTransformProperty(number, value, second);
      break;
    case kPropAlpha: {
      // The low 16 bits of the truncated value, whatever its size.
      const int16_t multiplier = static_cast<int16_t>(static_cast<uint16_t>(NumberToInt32(value * 2.56) & 0xFFFF));
      // An alpha of 50 gives 128, which the getter turns back into 50. An alpha of 20000 gives
      // 51200, which wraps to -14336 in 16 bits.
      ColorTransform& ct = node->transform.color;
      if (ct.channels[0].multiplier != multiplier) {
        ct.channels[0].multiplier = multiplier;
        ColorTransform::ComputeFlags(&ct);
        node->transform.changeFlags |= DisplayTransform::kColorChanged;
      }
      break;
    }
    case kPropVisible: node->SetVisible(value != 0, player->AdvanceAll()); break;
    // Zero selects quality 0; other values select 2, with the best setting added above 1.5.
    case kPropHighQuality: player->SetQuality(value != 0 ? 2 : 0, value > 1.5); break;
    case kPropSoundBufTime:
      // The range is checked before truncation, so infinity and values beyond int32_t set 0.
      player->SetSoundBufferTime(std::fabs(value) < 2147483647.0 ? TruncateToInt32(value) : 0);
      break;
    case kPropBlendMode: {
      const int32_t mode = NumberToInt32(value) & 0xFF;  // the low 8 bits of the truncated value
      // With only the low byte kept, 259 becomes mode 3; a result of 0 becomes 1.
      node->SetBlendMode(static_cast<uint8_t>(mode >= 1 && mode <= 13 ? mode : 1));
      break;
    }
    default:
      return false;
  }
  node->flags |= DisplayNode::kChanged;
  node->MarkDirty();
  return true;
}

bool SetSpritePropertyValue(SpriteInstance* sprite, int32_t number, const ScriptValue& value) {
  DisplayNode* node = NodeOf(sprite);
  if (!node) return false;
  PlayerCore* player = sprite->Player();
  switch (number) {
    case kPropName: {
      char* text = player->ValueToString(value);
      if (!text) return false;
      ScriptAtom* atom = player->InternAtom(text);
      // The converted text is owned here and freed once the atom exists; the reference from
      // InternAtom is released after the rename.
      PlyxMem::FreeEntry(text);
      if (!atom) return false;
      node->Rename(atom);
      ScriptAtomRef::Release(atom);
      return true;
    }
    case kPropFocusRect: {
      const ScriptValue& v = value.Inner();
      node->focusRect = v.IsUndefined() || v.word == ScriptValue::kNull ? -1 : (player->ToBoolean(v) ? 1 : 0);
      return true;
    }
    case kPropForceFrameRate: {
      // Only the strings "true" and "false", in upper or lower case, have an effect; a boolean or
      // a number changes nothing and still succeeds.
      const char* text = value.Inner().GetKind() == ScriptValue::kString ? value.GetChars() : "";
      if (PlyxStr::CompareNoCase(text, "true") == 0) player->SetForceFrameRate(true);
      else if (PlyxStr::CompareNoCase(text, "false") == 0) player->SetForceFrameRate(false);
      return true;
    }
    case kPropBlendMode: {
      if (value.Inner().GetKind() == ScriptValue::kString) {
        // An unknown name selects normal rather than keeping the current mode.
        int32_t mode = 1;
        for (int32_t i = 1; i <= 14; ++i) {
          if (PlyxStr::CompareNoCase(value.GetChars(), kBlendNames[i]) == 0) {
            mode = i;
            break;
          }
        }
        node->SetBlendMode(static_cast<uint8_t>(mode));
        node->MarkDirty();
        return true;
      }
      return SetSpriteProperty(sprite, number, player->ToNumber(value));
    }
    case kPropPlyxDpsId: {
      const ScriptValue& v = value.Inner();
      // A value that is not a string is passed on as null.
      sprite->SetHostIdentifier(v.GetKind() == ScriptValue::kString ? v.GetChars() : nullptr);
      return true;
    }
    case kPropPlyxRenderOptions: {
      ScriptValue copy;
      copy.Assign(player->Context(), value);
      const bool stored = sprite->Object()->SetMember("_plyxRenderOptions", copy, true,
                                                      PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
      return stored;
    }
    // Scripts cannot change these; the write is accepted without effect, so it does not count as a
    // failure.
    case kPropTarget:
    case kPropDropTarget:
    case kPropUrl:
    case kPropQuality:
      return true;
    default: {
      const double number_ = player->ToNumber(value);
      // SetSpriteProperty would answer NaN with false. Here a value that converts to NaN leaves
      // the property alone and succeeds.
      if (std::isnan(number_)) return true;
      return SetSpriteProperty(sprite, number, number_);
    }
  }
}

}  // namespace plyx
