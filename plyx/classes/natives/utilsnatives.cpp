/*
 * Gives scripts access to host services: tweens, localized text, a microsecond counter and the
 * counting of class references. Arguments must already have the right type; a mismatch ends the
 * call silently instead of being converted. The tween constructor checks its arguments, fills a
 * request for the host and, for a tween that is to be kept, ties the host's handle to the script
 * object, whose destructor gives it back. The methods it adds carry a number as native data, which
 * TweenNative uses to choose its case.
 */
#include "plyx/classes/natives/utilsnatives.h"

#include <cmath>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/interpreter.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

constexpr int32_t kUtilTweenArgs = 9;
constexpr int32_t kUtilTextArgs = 64;

bool UtilIsText(const ScriptValue& v) { return v.Inner().GetType() == ScriptValue::kString; }

// A number the host can animate with: integer or double, finite.
bool UtilFiniteNumber(const ScriptValue& v, double* out) {
  const ScriptValue& inner = v.Inner();
  // Relies on the order of the type values: everything up to kNumber is taken as numeric.
  if (inner.GetType() > ScriptValue::kNumber) return false;
  *out = inner.GetNumber();
  return std::isfinite(*out);
}

// The UTF-16 form of a string value; empty strings have no wide copy.
const char16_t* UtilWide(const ScriptValue& v) {
  ScriptString* s = v.Inner().GetString();
  const char16_t* wide = s ? s->GetWide() : nullptr;
  // Callers can pass the result on without a null check.
  return wide ? wide : u"";
}

SpriteInstance* UtilTargetClip(const ScriptValue& v) {
  auto* clip = static_cast<SpriteInstance*>(v.Inner().GetDisplayObject());
  DisplayNode* node = clip ? clip->Node() : nullptr;
  // Only nodes of clip kind qualify; other display objects count as no target.
  return node && node->IsClipKind() ? clip : nullptr;
}

// Installed only for kept tweens, so the handle is the non-null pointer that CreateTween returned.
void UtilReleaseTween(ScriptObject* object, uintptr_t handle) {
  PlyxPort::HostClassOp3(object->Player()->GetHostContext(), reinterpret_cast<void*>(handle));
}

bool UtilTweenMethod(PlayerCore* player, ScriptObject* on, const char* name, uint32_t index) {
  ScriptValue fn;
  if (!player->SetNewObject(&fn, true)) return false;
  fn.GetObject()->SetNativeHandler(&TweenNative);
  // This number comes back as the index of TweenNative: 2 for toString, 3 for valueOf.
  fn.GetObject()->SetNativeData(index);
  const bool ok = on->SetMember(name, fn, true, PropertySlot::kDontEnum, false) != nullptr;
  fn.Clear();
  return ok;
}

void UtilConstructTween(NativeCall& call) {
  // The arguments are clip, property, easing, five numbers (begin, end, duration and two points),
  // the keep flag and an optional completion text, which makes nine required.
  if (!call.construct || !call.self || call.argCount < kUtilTweenArgs) return;
  const ScriptValue* a = call.args;
  SpriteInstance* target = UtilTargetClip(a[0]);
  PortLayer::TweenRequest request;
  double* numbers[] = {&request.begin, &request.end, &request.duration, &request.point1, &request.point2};
  // The property name must not be empty, while an empty easing text is let through.
  if (!target || !UtilIsText(a[1]) || !*a[1].Inner().GetChars() || !UtilIsText(a[2])) return;
  for (int32_t i = 0; i < 5; ++i)
    if (!UtilFiniteNumber(a[3 + i], numbers[i])) return;
  if (a[8].Inner().GetType() != ScriptValue::kTypeBoolean) return;
  if (call.argCount > kUtilTweenArgs && !UtilIsText(a[9])) return;
  HostContext* host = call.player->GetHostContext();
  request.element = PlyxPort::ForwardSpriteToElement(host, target);
  request.property = a[1].Inner().GetChars();
  request.easing = a[2].Inner().GetChars();
  request.keep = a[8].IsTrue();
  // Null tells the host that no completion text was given, as distinct from an empty one.
  request.completion = call.argCount > kUtilTweenArgs ? UtilWide(a[9]) : nullptr;
  void* tween = PlyxPort::CreateTween(host, request);
  // Without keep the handle is not stored, so destroying the script object does not touch the
  // tween.
  if (request.keep && tween) {
    call.self->SetNativeData(reinterpret_cast<uintptr_t>(tween));
    call.self->SetNativeDestructor(&UtilReleaseTween);
  }
  UtilTweenMethod(call.player, call.self, "toString", 2);
  UtilTweenMethod(call.player, call.self, "valueOf", 3);
}

// Counts one class name for the clip when the host knows it.
void UtilReferenceClass(SpriteInstance* clip, const char* name) {
  if (void* handle = PlyxPort::ResolveHostClass(clip->Player()->GetHostContext(), name))
    clip->ReferenceClass(handle);
}

}  // namespace

void TweenNative(NativeCall& call, uint32_t index) {
  switch (index) {
    case 0: UtilConstructTween(call); break;
    case 2: call.result->SetChars(call.player->Context(), "[object PlyxTween]"); break;
    case 3:
      if (call.self) call.result->SetObject(call.self);
      break;
    default: break;
  }
}

void LocalizerGetText(NativeCall& call, uint32_t index) {
  if (index != 1 || call.argCount < 1 || !UtilIsText(call.args[0])) return;
  // The first argument is the text's key and the rest fill the array, which caps them: 70
  // arguments pass on 64 of the 69.
  const int32_t count = call.argCount - 1 < kUtilTextArgs ? call.argCount - 1 : kUtilTextArgs;
  const char16_t* args[kUtilTextArgs];
  for (int32_t i = 0; i < count; ++i) {
    // One argument that is not text cancels the whole lookup, and the script gets no result.
    if (!UtilIsText(call.args[1 + i])) return;
    args[i] = UtilWide(call.args[1 + i]);
  }
  const char16_t* text = nullptr;
  if (!PlyxPort::LocalizedText(call.player->GetHostContext(), UtilWide(call.args[0]), args, count, &text)) return;
  ScriptStringHandle result(call.player->Context());
  if (result.FromWide(text)) call.result->SetString(result.Record());
}

void TimerGetMicroSec(NativeCall& call, uint32_t index) {
  if (index != 4) return;
  const uint64_t us = PlyxPort::MicroSeconds(call.player->GetHostContext());
  // Keeps the low 31 bits, so the value starts again from 0 after 2147483648 microseconds, about
  // 36 minutes. A later reading can therefore be smaller than an earlier one.
  call.result->SetNumber(call.player->Context(), static_cast<double>(us & 0x7FFFFFFFu));
}

void ClassRegister(NativeCall& call, uint32_t index) {
  if (index != 5 || call.argCount < 1 || !UtilIsText(call.args[0])) return;
  Interpreter* interp = call.player->Interp();
  SpriteInstance* clip = interp ? interp->CurrentTarget() : nullptr;
  if (!clip) return;
  // This is the call's own copy of the path, which the loop below may write zeros into.
  OwnedText path(call.player->ValueToString(call.args[0]));
  if (!path.text) return;
  // a.b.c counts a, a.b and a.b.c: each prefix is cut in place.
  for (char* p = path.text; *p; ++p) {
    if (*p != '.') continue;
    *p = 0;
    UtilReferenceClass(clip, path.text);
    *p = '.';
  }
  // The full path has no dot after it, so the loop does not count it.
  UtilReferenceClass(clip, path.text);
}

}  // namespace plyx
