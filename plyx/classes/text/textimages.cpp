// The clips of html images: an image named by a linkage name shows the
// exported symbol as a child of the field's node, named by the image's id;
// an image file is loaded into an empty clip there; the clips follow the
// layout and the scroll.
#include <cstring>

#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

int32_t WidthPixels(const FixedRect& r) { return r.xmax > r.xmin ? (r.xmax - r.xmin) / 20 : 0; }
int32_t HeightPixels(const FixedRect& r) { return r.ymax > r.ymin ? (r.ymax - r.ymin) / 20 : 0; }

// Loads the file into the clip through the player's request queue, with
// the checks every load of a clip passes (the url resolved against the
// movie's base, the sandbox, the host's loader).
bool QueueImageLoad(PlayerCore* player, SpriteInstance* clip, const char* src) {
  if (!src || !*src) return false;
  StringBuffer path(player->Context());
  if (!TargetPathText(&path, clip, '/')) return false;
  LoadRequest* r = LoadRequest::Create(player);
  if (!r) return false;
  r->url = PlyxStr::Duplicate(player->Context(), src);
  r->target.SetChars(player->Context(), path.Data());
  if (!r->url || r->target.GetType() != ScriptValue::kString) {
    LoadRequest::Destroy(r);
    return false;
  }
  r->flags = LoadRequest::kHasTarget | LoadRequest::kTargetClip;
  r->context = player->CurrentContext();
  if (r->context) r->context->AddRef();
  return player->QueueRequest(r);
}

}  // namespace

DisplayNode* EditText::ImageClip(const TextImage& image) const {
  if (!node_ || !image.id) return nullptr;
  for (DisplayNode* n = node_->firstChild; n; n = n->next)
    if (n->depth >= 0 && n->name && std::strcmp(n->name->Chars(), image.id) == 0) return n;
  return nullptr;
}

void EditText::UnloadImageClip(const TextImage& image) {
  if (DisplayNode* clip = ImageClip(image)) player_->GetStage().RemoveNode(clip);
}

void EditText::UnloadImageClips() {
  for (int32_t i = 0; i < images_.Count(); ++i) UnloadImageClip(*images_[i]);
}

// Attaches the image's symbol at the next free depth; true when the size
// the layout uses changed.
bool EditText::LoadImage(TextImage* image) {
  image->flags |= TextImage::kClipMade;
  SpriteInstance* owner = node_->sprite && node_->sprite->Node() == node_ ? node_->sprite : nullptr;
  if (!owner) return false;
  // A file goes into an empty clip; its size is known once it arrives. An
  // image is a load, never a call: a function url makes nothing.
  const bool file = (image->flags & TextImage::kFile) != 0;
  if (file && (!image->src || PlyxStr::SkipPrefixNoCase(image->src, "asfunction:"))) return false;
  CharacterDef* def = file ? owner->EmptyClipCharacter()
                           : FollowImportLinks(SpriteInstance::FindExportFrom(owner, image->src));
  if (!def || def->kind != kCharSprite) return false;
  int32_t depth = 0;
  for (DisplayNode* n = node_->firstChild; n; n = n->next)
    if (n->depth >= depth) depth = n->depth + 1;
  PlaceRecord record;
  record.flags = PlaceRecord::kHasCharacter | (image->id ? PlaceRecord::kHasName : 0);
  record.depth = depth;
  record.character = def;
  record.name = image->id;
  record.scriptControlled = true;
  DisplayNode* made = owner->PlaceReplacing(record);
  if (!made || !made->sprite || made->sprite->Node() != made) return false;
  if (!image->id && made->name) image->id = PlyxStr::Duplicate(mem_, made->name->Chars());
  if (file) {
    if (!image->id || !QueueImageLoad(player_, made->sprite, image->src)) player_->GetStage().RemoveNode(made);
    return false;
  }
  // A size the tag gives is set on the clip; a missing one is the clip's.
  FixedRect bounds;
  made->GetBounds(&bounds);
  bool changed = false;
  for (int32_t* size : {&image->width, &image->height}) {
    const bool horizontal = size == &image->width;
    if (*size > 0) {
      ScriptValue v;
      v.SetInteger(player_->Context(), *size);
      SetSpritePropertyValue(made->sprite, PropertyNumberOf(horizontal ? "_width" : "_height"), v);
      v.Clear();
    } else {
      *size = horizontal ? WidthPixels(bounds) : HeightPixels(bounds);
      changed = changed || *size > 0;
    }
  }
  return changed;
}

void EditText::PositionImage(const TextImage& image) {
  DisplayNode* clip = ImageClip(image);
  if (!clip || lines_.Count() == 0) return;
  // A file still on its way, without a size, stays where it was made.
  if ((image.flags & TextImage::kFile) && !(image.flags & TextImage::kLoaded) && image.width == 0 &&
      image.height == 0)
    return;
  int32_t line = 0, column = 0;
  Locate(image.position, &line, &column);
  // The top of the image's line from the text's top, and from the top of
  // the text area as scrolled.
  int32_t top = 0, scrolled = 0, shownTop = area_.ymin, height = 0, lineHeight = 0, leading = 0;
  bool inView = line >= scroll_;
  const int32_t last = line > scroll_ ? line : scroll_;
  for (int32_t i = 0; i <= last && i < lines_.Count(); ++i) {
    LineMetrics(i, nullptr, nullptr, &leading, &height);
    if (i == line) {
      lineHeight = height;
      if (i > scroll_ && shownTop + height - leading > area_.ymax) inView = false;
    }
    if (i < scroll_) scrolled += height;
    if (i < line) {
      top += height;
      if (i >= scroll_) shownTop += height;
    }
  }
  FixedMatrix m = clip->transform.matrix;
  if (image.inlineImage) {
    m.tx = image.hspace * 20 + CharX(line, column) - hscroll_;
    m.ty = shownTop + image.vspace * 20;
    if (image.align == TextImage::kAlignMiddle) m.ty += lineHeight / 2;
    else if (image.align == TextImage::kAlignBottom) m.ty += lineHeight;
    inView = inView && m.tx >= area_.xmin && m.tx <= area_.xmax;
  } else {
    const int32_t x = image.align == TextImage::kAlignRight
                          ? WidthPixels(bounds_) - (image.width + image.hspace - 4)
                          : image.hspace;
    m.tx = x * 20;
    m.ty = ((top - scrolled) / 20 + image.vspace) * 20;
  }
  clip->SetMatrix(m);
  const uint32_t flags = inView ? (clip->flags | DisplayNode::kVisible) : (clip->flags & ~DisplayNode::kVisible);
  if (flags != clip->flags) {
    clip->flags = flags;
    clip->MarkDirty();
  }
}

bool EditText::ImageLoaded(DisplayNode* clip, int32_t naturalWidth, int32_t naturalHeight) {
  if (!node_ || !clip || !clip->name || !clip->sprite) return false;
  TextImage* image = nullptr;
  for (int32_t i = 0; i < images_.Count() && !image; ++i) {
    TextImage* candidate = images_[i];
    if ((candidate->flags & TextImage::kFile) && candidate->id && std::strcmp(candidate->id, clip->name->Chars()) == 0)
      image = candidate;
  }
  if (!image) return false;
  image->flags |= TextImage::kLoaded;
  const bool sized = image->width > 0 && image->height > 0;
  // An outline of the image's box, neither filled nor stroked, gives the
  // clip its bounds.
  auto twips = [](int32_t pixels) {
    const int64_t t = static_cast<int64_t>(pixels) * 20;
    return static_cast<int32_t>(t > 0x7FFFFFFF ? 0x7FFFFFFF : t);
  };
  const int32_t w = twips(sized ? image->width : naturalWidth);
  const int32_t h = twips(sized ? image->height : naturalHeight);
  if (DrawingList* drawing = clip->sprite->Drawing(true)) {
    drawing->Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
    drawing->MoveTo(0, 0);
    drawing->LineTo(w, 0);
    drawing->LineTo(w, h);
    drawing->LineTo(0, h);
    drawing->LineTo(0, 0);
  }
  if (sized) {
    // A movie without a frame size keeps its scale.
    for (const int32_t axis : {0, 1}) {
      const int32_t natural = axis == 0 ? naturalWidth : naturalHeight;
      if (natural <= 0) continue;
      ScriptValue v;
      const int64_t percent = static_cast<int64_t>(axis == 0 ? image->width : image->height) * 100 / natural;
      v.SetNumber(player_->Context(), static_cast<double>(percent));
      SetSpritePropertyValue(clip->sprite, PropertyNumberOf(axis == 0 ? "_xscale" : "_yscale"), v);
      v.Clear();
    }
    PositionImage(*image);
    return true;
  }
  image->width = naturalWidth;
  image->height = naturalHeight;
  // The image's room changes the layout: its own line (inline) or the
  // lines beside it (floating).
  if (images_.Count() && images_[0]->inlineImage) ForgetMetrics();
  Relayout(0);
  ApplyAutoSize();
  SetScroll(scroll_);
  for (int32_t i = 0; i < images_.Count(); ++i) PositionImage(*images_[i]);
  node_->MarkDirty();
  return true;
}

void EditText::PlaceImages() {
  if (!node_ || !(node_->flags & DisplayNode::kAnnounced) || images_.Count() == 0 || placingImages_) return;
  // Making a clip runs its construct actions, which may change this field.
  placingImages_ = true;
  bool resized = false;
  for (int32_t i = 0; i < images_.Count(); ++i)
    if (!(images_[i]->flags & TextImage::kClipMade)) resized = LoadImage(images_[i]) || resized;
  if (resized) Relayout(0);
  for (int32_t i = 0; i < images_.Count(); ++i) PositionImage(*images_[i]);
  placingImages_ = false;
}

}  // namespace plyx
