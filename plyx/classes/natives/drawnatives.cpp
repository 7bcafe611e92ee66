/*
 * Turns a movie clip's drawing calls into entries of the clip's DrawingList, converting script
 * values to integers and pixels to twips on the way. MovieClipDrawNatives resolves the clip,
 * fetches its list and picks the operation by index; the two longer fills have helpers of their
 * own. Creating an empty clip shares the entry point but returns before a list is fetched. A
 * missing first argument to a colour fill, gradient fill or line style isn't refused: it is passed
 * on as the list's off flag.
 */
#include "plyx/classes/natives/drawnatives.h"

#include <cmath>
#include <cstring>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/natives/geomnatives.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// A script value that clears itself at scope exit, so the early returns in the readers below need
// no cleanup of their own.
struct DrawValue : ScriptValue {
  ~DrawValue() { Clear(); }
};

int32_t DrawInt(PlayerCore* player, const ScriptValue& v) { return TruncateToInt32(player->ToNumber(v)); }
// Scales before truncating, so fractions of a pixel survive as twips: 1.26 gives 25.2 and then 25,
// where truncating first would give 20.
int32_t DrawTwips(PlayerCore* player, const ScriptValue& v) { return TruncateToInt32(player->ToNumber(v) * 20.0); }
// An explicit undefined counts as absent, so both forms get the default the caller picks.
bool DrawGiven(const NativeCall& call, int32_t i) { return i < call.argCount && !call.args[i].IsUndefined(); }

// The clip this call draws on, or null when this is no movie clip.
SpriteInstance* DrawClip(const NativeCall& call) {
  if (!call.self) return nullptr;
  auto* clip = static_cast<SpriteInstance*>(call.self->GetDisplayObject());
  DisplayNode* node = clip ? clip->Node() : nullptr;
  return node && node->IsClipKind() ? clip : nullptr;
}

// A member read as a number; false when it is missing.
bool DrawMemberNumber(PlayerCore* player, ScriptObject* object, const char* name, double* out) {
  DrawValue v;
  if (!player->GetMemberByName(object, name, &v)) return false;
  *out = player->ToNumber(v);
  return true;
}

// The gradient square's matrix from a box description or from the
// members a, b, d, e, g, h; false when a member is missing.
bool DrawGradientMatrix(PlayerCore* player, ScriptObject* object, FixedMatrix* out) {
  DrawValue type;
  // A present matrixType settles the form: when it isn't box the call fails, and the six members
  // are not tried.
  if (player->GetMemberByName(object, "matrixType", &type)) {
    char* text = player->ValueToString(type);
    const bool box = text && std::strcmp(text, "box") == 0;
    if (text) PlyxMem::FreeEntry(text);
    if (!box) return false;
    double x, y, w, h, r;
    if (!DrawMemberNumber(player, object, "x", &x) || !DrawMemberNumber(player, object, "y", &y) ||
        !DrawMemberNumber(player, object, "w", &w) || !DrawMemberNumber(player, object, "h", &h) ||
        !DrawMemberNumber(player, object, "r", &r))
      return false;
    FixedMatrix rotation, scale;
    // SetRotation is given degrees in 16.16, so pi radians become 180 * 65536.
    FixedMatrix::SetRotation(&rotation, TruncateToInt32(r * 180.0 / 3.141592653589793 * 65536.0));
    // The gradient square is 32768 twips wide, so the scale is the box size in twips over 32768,
    // in 16.16: w = 100 gives 2000 / 32768 * 65536 = 4000.
    FixedMatrix::SetScale(&scale, TruncateToInt32(w * 20.0 / 32768.0 * 65536.0), TruncateToInt32(h * 20.0 / 32768.0 * 65536.0));
    FixedMatrix::Concat(rotation, scale, out);
    // The square is centred on its origin, so the translation is the middle of the box: x = 10 and
    // w = 100 give (50 + 10) * 20 = 1200 twips. It is set after Concat, which writes to out.
    out->tx = TruncateToInt32((w * 0.5 + x) * 20.0);
    out->ty = TruncateToInt32((h * 0.5 + y) * 20.0);
    return true;
  }
  double a, b, d, e, g, h;
  if (!DrawMemberNumber(player, object, "a", &a) || !DrawMemberNumber(player, object, "b", &b) ||
      !DrawMemberNumber(player, object, "d", &d) || !DrawMemberNumber(player, object, "e", &e) ||
      !DrawMemberNumber(player, object, "g", &g) || !DrawMemberNumber(player, object, "h", &h))
    return false;
  // k comes to 40: pixels to twips, divided by the square's size, in 16.16. The members g and h
  // are a translation and need only the 20 twips per pixel.
  constexpr double k = 20.0 / 32768.0 * 65536.0;
  *out = FixedMatrix{TruncateToInt32(a * k), TruncateToInt32(b * k), TruncateToInt32(d * k), TruncateToInt32(e * k), TruncateToInt32(g * 20.0),
                     TruncateToInt32(h * 20.0)};
  return true;
}

void DrawGradientFill(NativeCall& call, DrawingList* list) {
  PlayerCore* player = call.player;
  if (!DrawGiven(call, 0)) {
    const int32_t none = 0;
    list->BeginGradientFill(true, 0, &none, &none, &none, FixedMatrix{0, 0, 0, 0, 0, 0}, true);
    return;
  }
  if (call.argCount < 5 || call.argCount > 8) return;
  char* type = player->ValueToString(call.args[0]);
  // Both comparisons are done before the text is freed; a type other than these two, in this exact
  // case, adds nothing.
  const bool linear = type && std::strcmp(type, "linear") == 0;
  const bool radial = type && std::strcmp(type, "radial") == 0;
  if (type) PlyxMem::FreeEntry(type);
  if (!linear && !radial) return;
  ScriptObject* arrays[3];
  for (int i = 0; i < 3; ++i) {
    arrays[i] = call.args[1 + i].GetObject();
    if (!arrays[i]) return;
  }
  // The three arrays are read in parallel, so unequal lengths are refused instead of being padded.
  const double length = arrays[0]->GetLength();
  if (arrays[1]->GetLength() != length || arrays[2]->GetLength() != length) return;
  ScriptObject* matrixObject = call.args[4].GetObject();
  if (!matrixObject) return;
  FixedMatrix matrix;
  if (!DrawGradientMatrix(player, matrixObject, &matrix)) return;
  // Stops past the eighth are not read.
  const int32_t count = length > DrawGradient::kMaxStops ? DrawGradient::kMaxStops : length > 0 ? static_cast<int32_t>(length) : 0;
  int32_t values[3][DrawGradient::kMaxStops] = {};
  for (int a = 0; a < 3; ++a) {
    for (int32_t i = 0; i < count; ++i) {
      DrawValue v;
      arrays[a]->GetElement(i, &v);
      values[a][i] = DrawInt(player, v);
    }
  }
  list->BeginGradientFill(linear, count, values[0], values[1], values[2], matrix, false);
}

// beginBitmapFill(bitmap, matrix, repeat, smoothing): the list owns the
// view it fills through, which keeps the bitmap alive. The view is no
// viewer of the bitmap: a level's root outlives its node, and a viewer
// set holding a freed node would be marked dirty on the next change.
void DrawBitmapFill(NativeCall& call, DrawingList* list) {
  PlayerCore* player = call.player;
  BitmapDataObject* data = call.argCount >= 1 ? BitmapDataOf(call.args[0].GetObject()) : nullptr;
  if (!data) return;
  // 20 << 16 is 20.0 in 16.16: without a matrix argument one bitmap pixel covers 20 twips, one
  // pixel of the clip.
  FixedMatrix matrix{20 << 16, 0, 0, 20 << 16, 0, 0};
  if (call.argCount >= 2 && ToMatrix(player, call.args[1], &matrix)) {
    // Bitmap pixels to twips; the products wrap like the 32-bit words they fill.
    matrix.a = static_cast<int32_t>(static_cast<uint32_t>(matrix.a) * 20u);
    matrix.b = static_cast<int32_t>(static_cast<uint32_t>(matrix.b) * 20u);
    matrix.c = static_cast<int32_t>(static_cast<uint32_t>(matrix.c) * 20u);
    matrix.d = static_cast<int32_t>(static_cast<uint32_t>(matrix.d) * 20u);
  }
  const bool repeat = DrawGiven(call, 2) ? player->ToBoolean(call.args[2]) : true;
  const bool smoothing = DrawGiven(call, 3) ? player->ToBoolean(call.args[3]) : false;
  BitmapView* view = BitmapView::Create(data, nullptr);
  // The list takes the view only when BeginBitmapFill succeeds; otherwise it is still owned here
  // and must be destroyed. The list wants the opposite of repeat, hence the negation.
  if (view && !list->BeginBitmapFill(view, matrix, !repeat, smoothing)) BitmapView::Destroy(view);
}

}  // namespace

void MovieClipDrawNatives(NativeCall& call, uint32_t index) {
  SpriteInstance* clip = DrawClip(call);
  if (!clip || index > 11) return;
  PlayerCore* player = call.player;
  if (index == 0) {
    // createEmptyMovieClip(name, depth)
    if (call.argCount < 2 || call.args[0].GetType() != ScriptValue::kString) return;
    char* name = player->ValueToString(call.args[0]);
    if (!name) return;
    DisplayNode* made = clip->CreateEmptyClip(name, DrawInt(player, call.args[1]));
    PlyxMem::FreeEntry(name);
    // The result is set only while the new node and its sprite point at each other; otherwise it
    // stays untouched.
    if (made && made->sprite && made->sprite->Node() == made) call.result->SetObject(made->sprite->Object());
    return;
  }
  DrawingList* list = clip->Drawing(true);
  if (!list) return;
  switch (index) {
    case 1:  // beginFill(colour, alpha)
      list->BeginSolidFill(DrawGiven(call, 0) ? DrawInt(player, call.args[0]) : 0xFFFFFF,
                           DrawGiven(call, 1) ? DrawInt(player, call.args[1]) : 100, !DrawGiven(call, 0));
      break;
    case 2:
      DrawGradientFill(call, list);
      break;
    case 3:  // moveTo(x, y)
      if (call.argCount >= 2) list->MoveTo(DrawTwips(player, call.args[0]), DrawTwips(player, call.args[1]));
      break;
    case 4:  // lineTo(x, y)
      if (call.argCount >= 2) list->LineTo(DrawTwips(player, call.args[0]), DrawTwips(player, call.args[1]));
      break;
    case 5:  // curveTo(controlX, controlY, anchorX, anchorY)
      if (call.argCount >= 4)
        list->CurveTo(DrawTwips(player, call.args[0]), DrawTwips(player, call.args[1]),
                      DrawTwips(player, call.args[2]), DrawTwips(player, call.args[3]));
      break;
    case 6: {  // lineStyle(thickness, colour, alpha)
      const bool off = !DrawGiven(call, 0);
      int32_t thickness = off ? 1 : DrawInt(player, call.args[0]);
      // The width is held to 0..255 pixels before the change to twips, so 300 ends as 255 * 20 =
      // 5100.
      thickness = thickness < 0 ? 0 : thickness > 255 ? 255 : thickness;
      list->SetLineStyle(thickness * 20, DrawGiven(call, 1) ? DrawInt(player, call.args[1]) : 0,
                         DrawGiven(call, 2) ? DrawInt(player, call.args[2]) : 100, off);
      break;
    }
    case 7:
      list->EndFill();
      break;
    case 8:
      list->Clear();
      break;
    case 11:
      DrawBitmapFill(call, list);
      break;
    default:
      break;
  }
}

}  // namespace plyx
