// TweenEx: a script's tween of clip properties, built as scheduler tracks
// per (target, property); the property table, the easing equations and
// the movie side of the scheduler.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/objecthandle.h"
#include "plyx/host/playercoreapi.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/scriptargs.h"
#include "plyx/host/scriptclasses.h"
#include "plyx/host/valuehandle.h"

namespace plyx {

namespace {

// The row index is the property number that tracks carry, and GetProperty and SetProperty rely on
// the order: 0-7 display properties, 8-11 colour multipliers, 12-15 colour offsets, the last two
// in alpha, red, green, blue order. A moved row would animate the wrong property.
constexpr const char* kPropertyNames[TweenPropertyTable::kCount] = {
    "_x",     "_y",     "_xscale", "_yscale", "_alpha", "_width", "_height", "_rotation",
    "_multA", "_multR", "_multG",  "_multB",  "_addA",  "_addR",  "_addG",   "_addB"};
// The display property behind rows 0-7.
constexpr int32_t kDisplayProperty[8] = {kPropX,     kPropY,     kPropXScale, kPropYScale,
                                         kPropAlpha, kPropWidth, kPropHeight, kPropRotation};

double BounceOut(double t, double b, double c, double d) {
  double u = t / d;
  if (u < 1 / 2.75) return c * (7.5625 * u * u) + b;
  if (u < 2 / 2.75) {
    u -= 1.5 / 2.75;
    return c * (7.5625 * u * u + 0.75) + b;
  }
  if (u < 2.5 / 2.75) {
    u -= 2.25 / 2.75;
    return c * (7.5625 * u * u + 0.9375) + b;
  }
  u -= 2.625 / 2.75;
  return c * (7.5625 * u * u + 0.984375) + b;
}

// A clip's colour transform as the core keeps it: multiplier then offset
// for alpha, red, green, blue.
bool ReadColorTransform(PlyxApiPlayerImpl* player, SpriteInstance* clip, int16_t values[8]) {
  return PlayerCoreApi::GetColorTransform(player->Movie()->Core(), clip, values) == 0;
}

// The completion a script gave: its function, called with the elements
// of its argument array.
class ScriptCompletion final : public TweenCompletion {
 public:
  // Returns a completion with one use for the caller, or null without a function value, an
  // argument array or memory. Callers treat null as a tween without completion, so a failure here
  // does not stop the tween.
  static ScriptCompletion* Create(PlyxApiPlayerImpl* player, const PlyxValueHandle& function, const ArrayHandle& args) {
    const ScriptValue* held = ScriptArgs::ValueOf(&function);
    auto* c = held ? new (std::nothrow) ScriptCompletion() : nullptr;
    if (!c) return nullptr;
    c->function_ = ScriptArgs::Value(player, *held);
    c->args_ = args;
    c->AddRef();
    if (!c->function_ || c->args_.Empty()) {
      c->Release();
      return nullptr;
    }
    return c;
  }
  void Destroy() override { delete this; }
  // The call takes as many arguments as the array really holds.
  void Complete() override { CallWithArgumentArray(*function_, args_); }

 private:
  ~ScriptCompletion() override { delete function_; }
  PlyxValueHandle* function_ = nullptr;
  ArrayHandle args_;
};

// One animated property as the script gave it.
struct PropertyTarget {
  TweenTarget target;
  // Owns the text: target.name is a bare pointer that Start aims at this string for each
  // AddScriptTrack call.
  PlyxWideString name;
  double control1 = 0;
  double control2 = 0;
};

// Keeps the parsed tween apart from its scheduler tracks, so play can add tracks again after the
// old ones ended. It owns the targets array and one use of each element record, and knows its
// tracks only by key because the scheduler destroys them on its own schedule.
class TweenEx final : public NativeScriptObject {
 public:
  TweenEx(ScriptObject* self, PlyxApiPlayerImpl* player)
      : NativeScriptObject(self, player), elements_(player->Memory()), keys_(player->Memory()) {}
  ~TweenEx() override {
    // Paused tracks stop with their tween; running ones run to their end.
    PlyxApiPlayerImpl* player = Player();
    for (uint32_t i = 0; i < keys_.Count(); ++i) {
      if (player) player->Tweens().StopIfPaused(keys_[i], true);
    }
    for (uint32_t i = 0; i < elements_.Count(); ++i) elements_[i]->Release();
    delete[] targets_;
  }

  TweenOptions options;
  PropertyTarget* targets_ = nullptr;
  uint32_t targetCount_ = 0;
  HostArray<PlyxElementRecord*> elements_;
  // One key per (element, target), elements first.
  HostArray<uint32_t> keys_;

  // Adds every track to the scheduler; a track that is already there and
  // resumes is left alone unless restart.
  void Start(TweenCompletion* completion, bool resumeFirst) {
    TweenScheduler& tweens = Player()->Tweens();
    // The result can be ignored, since AddPending grows the list itself when it is full.
    tweens.Reserve(elements_.Count() * targetCount_);
    for (uint32_t e = 0, k = 0; e < elements_.Count(); ++e) {
      for (uint32_t t = 0; t < targetCount_; ++t, ++k) {
        // Resume is also true for an active track that is already running, so play does not add a
        // second one beside it.
        if (resumeFirst && tweens.Resume(keys_[k])) continue;
        TweenOptions o = options;
        o.control1 = static_cast<float>(targets_[t].control1);
        o.control2 = static_cast<float>(targets_[t].control2);
        o.completion = completion;
        TweenTarget target = targets_[t].target;
        target.name = targets_[t].name.Empty() ? nullptr : targets_[t].name.CStr();
        const uint32_t key = tweens.AddScriptTrack(elements_[e], o, target);
        // The first Start appends the keys in loop order and later ones overwrite them in place.
        // With 2 elements and 3 targets, element 1 with target 2 stays in slot 1 * 3 + 2 = 5.
        if (k < keys_.Count()) {
          keys_.Set(k, key);
        } else {
          keys_.Append(key);
        }
      }
    }
  }
};

// The option names of params, in their index order.
constexpr const char* kOptionNames[] = {"ease",   "overwrite", "yoyo",         "delay",      "reversed",
                                        "repeat", "paused",    "bezierPoints", "onComplete", "onCompleteParams"};
// The values index kOptionNames, so both lists change together, along with the limit of 10 in
// ParseParams. The last three must stay adjacent, because option - kBezier picks the slot in kept.
enum Option { kEase, kOverwrite, kYoyo, kDelay, kReversed, kRepeat, kPaused, kBezier, kOnComplete, kOnCompleteParams };

// What params describe; false refuses the tween.
struct ParsedParams {
  explicit ParsedParams(MemContext* memory) : memory(memory) {}
  // Frees what was not handed on. Whoever takes targets or a kept value must null the pointer
  // here, or it is freed twice.
  ~ParsedParams() {
    delete[] targets;
    for (PlyxValueHandle* v : kept) delete v;
  }
  MemContext* memory;
  TweenOptions options;
  PropertyTarget* targets = nullptr;
  uint32_t count = 0;
  PlyxValueHandle* kept[3] = {};  // bezierPoints, onComplete, onCompleteParams
};

// Elements 0 and 1 of an array of numbers; an array shorter than two
// refuses, so nothing past its end is read.
bool NumberPair(const ArrayHandle& array, double* first, double* second) {
  return array.GetLength() >= 2 && array.GetNumber(0, first) == 0 && array.GetNumber(1, second) == 0;
}

// Reads every visible member of params in table order; false refuses the
// tween.
bool ParseParams(PlyxApiPlayerImpl* player, const ObjectHandle& params, ParsedParams* out) {
  TweenOptions& o = out->options;
  o.overwrite = true;
  const int32_t members = params.MemberCount();
  if (members < 0) return false;
  // One slot per member is enough, since each pass of the loop fills at most one target.
  out->targets = new (std::nothrow) PropertyTarget[members ? members : 1];
  if (!out->targets) return false;
  PlyxByteString name(player->Memory());
  for (int32_t i = 0; i < members; ++i) {
    auto* value = new (std::nothrow) PlyxValueHandle(player, nullptr);
    if (!value) return false;
    const int32_t read = params.GetMemberAt(static_cast<uint32_t>(i), &name, value);
    // Entries without a name and hidden ones are no parameters.
    if (read == PlyxResult::kAbsent || read == PlyxResult::kWrongType) {
      delete value;
      continue;
    }
    // Any other failed read leaves option at -1 and ok false, so the default case breaks off
    // before using the name or value and the tween is refused.
    int32_t option = -1;
    for (int32_t k = 0; read == 0 && k < 10; ++k) {
      if (std::strcmp(name.CStr(), kOptionNames[k]) == 0) option = k;
    }
    double number = 0;
    bool flag = false;
    bool ok = read == 0;
    switch (option) {
      case kEase:
        // The unsigned cast turns a negative number into a large one, so one test admits just 0 to
        // 13. That range also fits the four bits easing gets in the track flags.
        ok = value->GetNumber(&number) == 0 && static_cast<uint32_t>(ScriptArgs::Truncate(number)) < 14;
        o.easing = static_cast<uint32_t>(ScriptArgs::Truncate(number));
        break;
      case kOverwrite: {
        ok = value->GetNumber(&number) == 0;
        const int32_t n = ScriptArgs::Truncate(number);
        ok = ok && (n == 0 || n == 1);
        o.overwrite = n == 1;
        break;
      }
      case kYoyo:
      case kReversed:
      case kPaused:
        ok = value->GetBoolean(&flag) == 0;
        (option == kYoyo ? o.yoyo : option == kReversed ? o.reversed : o.paused) = flag;
        break;
      case kDelay:
        ok = value->GetNumber(&number) == 0;
        o.delay = static_cast<float>(number);
        break;
      case kRepeat:
        ok = value->GetNumber(&number) == 0;
        o.repeats = static_cast<uint16_t>(ScriptArgs::Truncate(number));
        break;
      case kBezier:
      case kOnComplete:
      case kOnCompleteParams:
        // A name met twice replaces the earlier value. The new one then belongs to out, and
        // clearing the pointer makes the delete after the switch do nothing.
        delete out->kept[option - kBezier];
        out->kept[option - kBezier] = value;
        value = nullptr;
        break;
      default: {
        if (!ok) break;
        PropertyTarget& p = out->targets[out->count];
        p.name = PlyxWideString(out->memory);
        p.target.property = TweenPropertyTable::Find(name.CStr());
        // A plain number is the end value, with the start read from the clip when the track
        // starts; a pair gives both. So 100 moves from wherever the clip is then, and [20, 100]
        // from 20.
        if (value->GetNumber(&number) == 0) {
          p.target.startGiven = false;
          p.target.end = number;
        } else if (NumberPair(ArrayHandle::FromValue(*value), &p.target.start, &p.target.end)) {
          p.target.startGiven = true;
        } else {
          ok = false;
        }
        // Scales and alpha are tracked as fractions: an _xscale of 150 becomes 1.5 here, and
        // SetProperty multiplies it back to 150.
        if (p.target.property >= 2 && p.target.property <= 4) {
          p.target.start /= 100.0;
          p.target.end /= 100.0;
        }
        ok = ok && p.name.AssignNarrow(name.CStr());
        ++out->count;
      }
    }
    delete value;
    if (!ok) return false;
  }
  return out->count > 0;
}

// The completion and the Bezier points, read after the members; false
// refuses the tween.
bool ReadCompletion(PlyxApiPlayerImpl* player, ParsedParams* p, PlyxValueHandle** function, ArrayHandle* args) {
  if (p->options.easing == 13) {
    // Starts as failed, so missing bezierPoints are refused by the same test as a value that is no
    // object, before ValueOf is given a null pointer.
    int32_t code = PlyxResult::kFailed;
    const ObjectHandle points = p->kept[0] ? ObjectHandle::FromValue(*p->kept[0], &code) : ObjectHandle();
    if (code != 0 || !ScriptArgs::PlainObject(ScriptArgs::ValueOf(p->kept[0]))) return false;
    for (uint32_t i = 0; i < p->count; ++i) {
      PropertyTarget& t = p->targets[i];
      char* name = PlyxStr::WideToUtf8(player->Memory(), t.name.CStr(), false);
      ArrayHandle pair;
      const bool ok = name && points.GetArray(name, &pair) == 0 && NumberPair(pair, &t.control1, &t.control2);
      if (name) PlyxMem::FreeEntry(name);
      if (!ok) return false;
    }
    return true;
  }
  if (!p->kept[1]) return true;
  if (!ScriptArgs::Function(ScriptArgs::ValueOf(p->kept[1]))) return false;
  // Leaving out onCompleteParams means a call without arguments, but a value that is not an array
  // refuses the tween.
  int32_t code = 0;
  *args = p->kept[2] ? ArrayHandle::FromValue(*p->kept[2], &code) : ArrayHandle::Create(player);
  if (code != 0 || args->Empty()) return false;
  *function = p->kept[1];
  // The caller now owns the function and must delete it; otherwise the destructor of p would free
  // it as well.
  p->kept[1] = nullptr;
  return true;
}

// The targets as element records (one use each); false when any does not
// resolve or an array is empty.
bool ReadTargets(PlyxApiPlayerImpl* player, PlyxValueHandle* targets, HostArray<PlyxElementRecord*>* out) {
  int32_t code = 0;
  const ArrayHandle array = ArrayHandle::FromValue(*targets, &code);
  // Whatever does not convert to an array is tried as a single clip or path.
  if (code != 0) {
    const ScriptValue* one = ScriptArgs::ValueOf(targets);
    PlyxElementRecord* element = one ? ElementOfValue(player, *one) : nullptr;
    return element && out->Append(element);
  }
  const int32_t length = array.GetLength();
  if (length <= 0) return false;
  PlyxValueHandle item(player, nullptr);
  for (int32_t i = 0; i < length; ++i) {
    const ScriptValue* value = array.GetValue(i, &item) == 0 ? ScriptArgs::ValueOf(&item) : nullptr;
    PlyxElementRecord* element = value ? ElementOfValue(player, *value) : nullptr;
    // One bad entry refuses the whole list. The records appended before it stay in out, whose
    // owner releases them.
    if (!element) return false;
    if (!out->Append(element)) {
      element->Release();
      return false;
    }
  }
  return true;
}

// The script object of a native one, as an object handle.
ObjectHandle SelfOf(NativeScriptObject* object) {
  ScriptValue v;
  v.SetObject(object->Object());
  PlyxValueHandle self(object->Player(), &v);
  v.Clear();
  return ObjectHandle::FromValue(self);
}

// Reads the stored completion back from the script object.
TweenCompletion* CompletionOf(TweenEx* tween) {
  PlyxApiPlayerImpl* player = tween->Player();
  const ObjectHandle self = SelfOf(tween);
  PlyxValueHandle function(player, nullptr);
  // The member's present value counts: if script has replaced PlyxOnComplete since construction,
  // tracks added by play call the new function. A missing member, or one that is no object, means
  // no completion.
  int32_t code = self.GetValue("PlyxOnComplete", &function);
  if (code == 0) ObjectHandle::FromValue(function, &code);
  if (code != 0) return nullptr;
  ArrayHandle args;
  // An empty array stands in for missing parameters because Create refuses an empty handle.
  if (self.GetArray("PlyxOnCompleteParams", &args) != 0) args = ArrayHandle::Create(player);
  return ScriptCompletion::Create(player, function, args);
}

// Resumes the tracks it can and adds the others anew from the stored options. The completion built
// here goes only to tracks added now; resumed ones keep theirs.
PlyxValueHandle* TweenPlay(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  auto* tween = static_cast<TweenEx*>(object);
  PlyxApiPlayerImpl* player = tween->Player();
  if (!player) return nullptr;
  TweenCompletion* completion = CompletionOf(tween);
  tween->Start(completion, true);
  // Each added track took its own use, so this drops the one that came from Create.
  if (completion) completion->Release();
  return ScriptArgs::Undefined(player);
}

PlyxValueHandle* TweenPause(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  auto* tween = static_cast<TweenEx*>(object);
  PlyxApiPlayerImpl* player = tween->Player();
  if (!player) return nullptr;
  for (uint32_t i = 0; i < tween->keys_.Count(); ++i) player->Tweens().Pause(tween->keys_[i]);
  return ScriptArgs::Undefined(player);
}

// Passing false stops running tracks as well as paused ones. They are only marked here; a later
// Advance destroys them without calling onComplete.
PlyxValueHandle* TweenStop(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  auto* tween = static_cast<TweenEx*>(object);
  PlyxApiPlayerImpl* player = tween->Player();
  if (!player) return nullptr;
  for (uint32_t i = 0; i < tween->keys_.Count(); ++i) player->Tweens().StopIfPaused(tween->keys_[i], false);
  return ScriptArgs::Undefined(player);
}

}  // namespace

// An unknown name is not an error: kNamedProperty sends the track to the clip's own member of that
// name. The comparison is exact, so "_X" is not row 0.
uint32_t TweenPropertyTable::Find(const char* name) {
  if (!name) return TweenTrack::kNamedProperty;
  for (uint32_t i = 0; i < kCount; ++i) {
    if (std::strcmp(name, kPropertyNames[i]) == 0) return i;
  }
  return TweenTrack::kNamedProperty;
}

const char* TweenPropertyTable::Name(uint32_t number) { return number < kCount ? kPropertyNames[number] : nullptr; }

// t is the elapsed time, b the start value, c the change and d the duration. d must not be 0
// because the curves divide by it; StepTrack skips the call in that case. p1 and p2 matter to
// easing 13 only.
double TweenEase(uint32_t easing, double t, double b, double c, double d, double p1, double p2) {
  // Sets the overshoot of easings 7 to 9: easing 7 dips about 10% of the change below the start
  // near u = 0.42. s2 is s * 1.525, for the two half-length curves of easing 9.
  constexpr double s = 1.70158;
  constexpr double s2 = 2.5949095;
  switch (easing) {
    case 0:
      return c * t / d + b;
    case 1:
      return c * (t / d) * (t / d) + b;
    case 2:
      return -c * (t / d) * (t / d - 2) + b;
    case 3: {
      // u runs from 0 to 2, one unit for each half. At u = 1 both formulas give c / 2 + b, so the
      // curve has no jump.
      const double u = t / (d / 2);
      return u < 1 ? c / 2 * u * u + b : -c / 2 * ((u - 1) * (u - 3) - 1) + b;
    }
    case 4:
      return c * std::pow(t / d, 5) + b;
    case 5:
      return c * (std::pow(t / d - 1, 5) + 1) + b;
    case 6: {
      const double u = t / (d / 2);
      return u < 1 ? c / 2 * std::pow(u, 5) + b : c / 2 * (std::pow(u - 2, 5) + 2) + b;
    }
    case 7: {
      const double u = t / d;
      return c * u * u * ((s + 1) * u - s) + b;
    }
    case 8: {
      const double u = t / d - 1;
      return c * (u * u * ((s + 1) * u + s) + 1) + b;
    }
    case 9: {
      const double u = t / (d / 2);
      if (u < 1) return c / 2 * (u * u * ((s2 + 1) * u - s2)) + b;
      const double v = u - 2;
      return c / 2 * (v * v * ((s2 + 1) * v + s2) + 2) + b;
    }
    case 10:
      // The bounce mirrored in time and value: at t = 0 BounceOut gives c, which leaves b, and at
      // t = d it gives 0, which leaves b + c.
      return c - BounceOut(d - t, 0, c, d) + b;
    case 11:
      return BounceOut(t, b, c, d);
    case 12:
      // Each half holds a whole bounce at double speed and half height. With b = 0, c = 10 and d =
      // 2, t = 1 takes the second branch and gives 0 / 2 + 10 / 2 = 5, where the first half also
      // arrives.
      return t < d / 2 ? (c - BounceOut(d - 2 * t, 0, c, d)) / 2 + b : BounceOut(2 * t - d, 0, c, d) / 2 + c / 2 + b;
    case 13: {
      const double h = t / d;
      // A cubic Bezier from b to b + c, with p1 and p2 as absolute values. With b = 0, c = 10, p1
      // = 0, p2 = 10 and h = 0.5 it gives 0.5 * (1.5 * 5 + 2.5) = 5.
      return b + h * (3 * (1 - h) * ((1 - h) * (p1 - b) + h * (p2 - b)) + h * h * c);
    }
    default:
      return 0;
  }
}

namespace {

// The record named by the path, made on first use, with one use taken.
PlyxElementRecord* ElementOfPath(PlyxApiPlayerImpl* player, const StringBuffer& path) {
  char16_t* wide = path.Data() ? PlyxStr::Utf8ToWide(player->Memory(), path.Data()) : nullptr;
  if (!wide) return nullptr;
  PlyxElementRecord* element = player->Elements().Find(player, wide, true);
  PlyxMem::FreeEntry(wide);
  if (element) element->Retain();
  return element;
}

}  // namespace

// Takes a clip or a string path from level 0 and gives null for anything else. The caller must
// release the use it receives.
PlyxElementRecord* ElementOfValue(PlyxApiPlayerImpl* player, const ScriptValue& value) {
  PlayerCore* core = CoreOf(player);
  if (!core) return nullptr;
  if (DisplayObject* display = value.GetDisplayObject())
    return ElementOfClip(player, static_cast<SpriteInstance*>(display));
  SpriteInstance* root = core->FindLevelRoot(0);
  if (value.GetType() != ScriptValue::kString || !root) return nullptr;
  // A path names a clip only when it resolves now.
  if (!FindChildByPath(core, root, value.GetChars())) return nullptr;
  StringBuffer path(core->Context());
  path.AssignCString(value.GetChars());
  return ElementOfPath(player, path);
}

// The record is found by the clip's dotted path, not by the clip, so a clip that later appears
// under that path is animated through the same record.
PlyxElementRecord* ElementOfClip(PlyxApiPlayerImpl* player, SpriteInstance* clip) {
  PlayerCore* core = CoreOf(player);
  if (!core || !clip) return nullptr;
  StringBuffer path(core->Context());
  if (!TargetPathText(&path, clip, '.')) return nullptr;
  return ElementOfPath(player, path);
}

// Resolves the path on each call, so no clip pointer is held between frames. When nothing is at
// the path any more, the property calls fail and the scheduler drops the track.
SpriteInstance* ClipOfElement(PlyxApiPlayerImpl* player, PlyxElementRecord* element) {
  PlayerCore* core = CoreOf(player);
  SpriteInstance* root = core ? core->FindLevelRoot(0) : nullptr;
  if (!root || !element || element->Name().Empty()) return nullptr;
  char* path = PlyxStr::WideToUtf8(player->Memory(), element->Name().CStr(), false);
  SpriteInstance* clip = path ? FindChildByPath(core, root, path) : nullptr;
  if (path) PlyxMem::FreeEntry(path);
  return clip;
}

bool MovieTweenHost::GetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name,
                                 double* value) {
  SpriteInstance* clip = ClipOfElement(player_, element);
  if (!clip) return false;
  if (number < 8) {
    const double v = GetSpritePropertyAsNumber(clip, kDisplayProperty[number]);
    *value = number >= 2 && number <= 4 ? v / 100.0 : v;
    return true;
  }
  if (number < 16) {
    int16_t words[8];
    if (!ReadColorTransform(player_, clip, words)) return false;
    // The words alternate multiplier and offset, and 256 in a multiplier is 1.0. Number 13 (_addR)
    // gives channel 1 and words[3]; number 10 (_multG) gives channel 2 and words[4] / 256.
    const uint32_t channel = (number - 8) % 4;
    *value = number < 12 ? words[2 * channel] / 256.0 : words[2 * channel + 1];
    return true;
  }
  char* member = PlyxStr::WideToUtf8(player_->Memory(), name.CStr(), false);
  ScriptValue v;
  // A member that holds no number gives no start: the track is dropped.
  const bool read = member && ScriptArgs::Member(CoreOf(player_), clip->Object(), member, &v) && v.IsNumber();
  if (member) PlyxMem::FreeEntry(member);
  if (read) *value = v.GetNumber();
  v.Clear();
  return read;
}

bool MovieTweenHost::SetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name,
                                 double value) {
  SpriteInstance* clip = ClipOfElement(player_, element);
  if (!clip) return false;
  if (number < 8) {
    // Easings 7 to 9 can pass the end value, so alpha is held within 0 to 1, while scales may
    // overshoot.
    if (number == 4) value = std::clamp(value, 0.0, 1.0);
    if (number >= 2 && number <= 4) value *= 100.0;
    return SetSpriteProperty(clip, kDisplayProperty[number], value);
  }
  if (number < 16) {
    int16_t words[8];
    // The core takes the whole transform at once, so the present one is read first and a single
    // word replaced.
    if (!ReadColorTransform(player_, clip, words)) return false;
    const uint32_t channel = (number - 8) % 4;
    if (number < 12) {
      // Clamping first keeps the product within -256 to 256, which fits the 16-bit word: 0.5
      // becomes 128 and 3.0 becomes 256.
      words[2 * channel] = static_cast<int16_t>(std::clamp(value, -1.0, 1.0) * 256.0);
    } else {
      words[2 * channel + 1] = static_cast<int16_t>(std::clamp(value, -255.0, 255.0));
    }
    uint32_t packed[4];
    for (uint32_t c = 0; c < 4; ++c) {
      // Offset in the high half, multiplier in the low. Going through uint16_t keeps a negative
      // multiplier's sign bits out of the offset: multiplier -256 with offset 5 packs to
      // 0x0005FF00.
      packed[c] =
          static_cast<uint32_t>(static_cast<uint16_t>(words[2 * c + 1])) << 16 | static_cast<uint16_t>(words[2 * c]);
    }
    return PlayerCoreApi::SetColorTransform(player_->Movie()->Core(), clip, packed) == 0;
  }
  char* member = PlyxStr::WideToUtf8(player_->Memory(), name.CStr(), false);
  const bool set = member && clip->Object() && clip->Object()->SetMemberNumber(member, value, true, 0);
  if (member) PlyxMem::FreeEntry(member);
  return set;
}

double MovieTweenHost::Ease(uint32_t easing, double elapsed, double start, double change, double duration,
                            double control1, double control2) {
  return TweenEase(easing, elapsed, start, change, duration, control1, control2);
}

// Calls a member of the level 0 root without arguments and drops the result. A missing root, name
// or function is passed over silently.
void MovieTweenHost::CallMovieFunction(const PlyxWideString& name) {
  PlayerCore* core = CoreOf(player_);
  SpriteInstance* root = core ? core->FindLevelRoot(0) : nullptr;
  if (!root || name.Empty()) return;
  char* member = PlyxStr::WideToUtf8(player_->Memory(), name.CStr(), false);
  ScriptValue function, result;
  if (member && ScriptArgs::Member(core, root->Object(), member, &function) && function.GetObject()) {
    core->CallFunction(function, root->Object(), nullptr, 0, &result);
  }
  if (member) PlyxMem::FreeEntry(member);
  function.Clear();
  result.Clear();
}

// The arguments are targets, duration and params. All checks that refuse the tween come before
// Start, so a refused one leaves no tracks in the scheduler.
NativeScriptObject* ConstructTweenEx(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                     PlyxValueHandle* const* args) {
  if (!CoreOf(player) || argc != 3) return nullptr;
  double duration = 0;
  int32_t code = 0;
  const ObjectHandle params = ObjectHandle::FromValue(*args[2], &code);
  // Written as !(duration > 0) so that NaN is refused too.
  if (args[1]->GetNumber(&duration) != 0 || !(duration > 0) || code != 0 ||
      !ScriptArgs::PlainObject(ScriptArgs::ValueOf(args[2])))
    return nullptr;
  ParsedParams parsed(player->Memory());
  parsed.options.duration = static_cast<float>(duration);
  PlyxValueHandle* function = nullptr;
  ArrayHandle completionArgs;
  bool ok = ParseParams(player, params, &parsed) && ReadCompletion(player, &parsed, &function, &completionArgs);
  void* at = ok ? PlyxMem::Alloc(sizeof(TweenEx), alignof(TweenEx), player->Memory()) : nullptr;
  auto* tween = at ? new (at) TweenEx(self, player) : nullptr;
  ok = tween && ReadTargets(player, args[0], &tween->elements_);
  // The targets still belong to parsed here, and its destructor frees them; only function has to
  // be deleted by hand.
  if (!ok) {
    delete function;
    if (tween) player->Classes().DestroyInstance(tween);
    return nullptr;
  }
  tween->options = parsed.options;
  tween->targets_ = parsed.targets;
  tween->targetCount_ = parsed.count;
  // The tween owns the array now; without this both destructors would delete it.
  parsed.targets = nullptr;
  TweenCompletion* completion = nullptr;
  if (function) {
    ObjectHandle object = SelfOf(tween);
    // Stored on the script object so that CompletionOf can build a fresh completion when play adds
    // tracks again.
    object.SetValue("PlyxOnComplete", *function);
    object.SetValue("PlyxOnCompleteParams", *completionArgs.AsValue());
    completion = ScriptCompletion::Create(player, *function, completionArgs);
    delete function;
  }
  tween->Start(completion, false);
  if (completion) completion->Release();
  tween->BindMethod("play", &TweenPlay);
  tween->BindMethod("pause", &TweenPause);
  tween->BindMethod("stop", &TweenStop);
  return tween;
}

}  // namespace plyx
