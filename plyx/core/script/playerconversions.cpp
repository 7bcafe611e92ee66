// The player's conversions between value kinds, equality and ordering.
#include <cmath>
#include <cstring>
#include <limits>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// Works by the order of the type codes: everything up to kNumber counts as a number, so a type
// placed below it would be taken for one too.
bool IsNumeric(uint32_t type) { return type <= ScriptValue::kNumber; }

// The clip a reference stands for, or its recorded path when it is gone:
// references are the same when either matches.
bool SameSprite(const ScriptValue& a, const ScriptValue& b) {
  ScriptObject* ca = a.GetSprite();
  ScriptObject* cb = b.GetSprite();
  // Two separate records can stand for one clip, so the resolved clips are compared before any
  // path.
  if (ca && ca == cb) return true;
  const auto* ra = static_cast<const SpriteReference*>(a.Inner().Payload());
  const auto* rb = static_cast<const SpriteReference*>(b.Inner().Payload());
  const char* pa = ra && ra->path ? ra->path : "";
  const char* pb = rb && rb->path ? rb->path : "";
  // Two live clips that differ are never the same, even with equal recorded paths. The paths
  // decide only when at least one clip is gone, and a missing record or path then counts as empty
  // text.
  if (ca && cb) return false;
  return std::strcmp(pa, pb) == 0;
}

}  // namespace

// The text is built on the stack and handed back as a copy from the context. The caller owns that
// copy, as with ValueToString.
char* PlayerCore::NumberToText(double number) {
  char text[kNumberTextMax];
  NumberToChars(number, text);
  return PlyxStr::Duplicate(context_, text);
}

// Each branch returns a fresh copy, even for fixed words, so the caller can release any result the
// same way, as ToPropertyName does with FreeEntry. An object's case may run script.
char* PlayerCore::ValueToString(const ScriptValue& value) {
  const ScriptValue& v = value.Inner();
  switch (v.GetType()) {
    case ScriptValue::kInteger:
    case ScriptValue::kNumber:
      return NumberToText(v.GetNumber());
    case ScriptValue::kSpecial:
      return PlyxStr::Duplicate(context_, "undefined");
    case ScriptValue::kTypeNull:
      return PlyxStr::Duplicate(context_, "null");
    case ScriptValue::kTypeBoolean:
      return PlyxStr::Duplicate(context_, v.IsTrue() ? "true" : "false");
    case ScriptValue::kString:
      return PlyxStr::Duplicate(context_, v.GetChars());
    case ScriptValue::kSpriteRef: {
      const auto* ref = static_cast<const SpriteReference*>(v.Payload());
      // A reference that no longer resolves gives empty text although its path may still be
      // recorded; only SameSprite falls back on that path.
      const bool live = ref && ref->Resolve();
      return PlyxStr::Duplicate(context_, live && ref->path ? ref->path : "");
    }
    case ScriptValue::kObject: {
      ScriptObject* object = v.GetObject();
      ScriptValue method, result;
      if (GetMember(object, wellKnown_[kAtomToString], &method)) CallFunction(method, object, nullptr, 0, &result);
      method.Clear();
      char* text;
      // Only a string result is used. If toString is not found or returns something else, even a
      // number, the bracketed text stands in. The characters are copied before result is cleared.
      if (result.GetType() == ScriptValue::kString)
        text = PlyxStr::Duplicate(context_, result.GetChars());
      else
        text = PlyxStr::Duplicate(context_, object->IsCallable() ? "[type Function]" : "[type Object]");
      result.Clear();
      return text;
    }
    default:
      return PlyxStr::Duplicate(context_, "");
  }
}

// Undefined, null and clip references take the default and become NaN, so null is not 0 here.
double PlayerCore::ToNumber(const ScriptValue& value) {
  const ScriptValue& v = value.Inner();
  switch (v.GetType()) {
    case ScriptValue::kInteger:
    case ScriptValue::kNumber:
      return v.GetNumber();
    case ScriptValue::kTypeBoolean:
      return v.IsTrue() ? 1.0 : 0.0;
    case ScriptValue::kString:
      return TextToNumber(v.GetChars());
    case ScriptValue::kObject: {
      ScriptValue primitive;
      double n = std::numeric_limits<double>::quiet_NaN();
      // The recursion goes one level deep, because ToPrimitive returns true only when its result
      // is not an object. An object that stays an object gives NaN.
      if (ToPrimitive(v, &primitive, 1)) n = ToNumber(primitive);
      primitive.Clear();
      return n;
    }
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

bool PlayerCore::ToBoolean(const ScriptValue& value) const {
  const ScriptValue& v = value.Inner();
  switch (v.GetType()) {
    case ScriptValue::kInteger:
      // The integer's value sits above the three low bits of the word: an upper part of 5 makes a
      // word of 40 to 47, and the shift gives back 5.
      return (v.word >> 3) != 0;
    case ScriptValue::kNumber: {
      const double d = v.GetNumber();
      return d != 0 && !std::isnan(d);
    }
    case ScriptValue::kString:
      // Only the first character is tested, so any text that is not empty is true, "0" and "false"
      // included.
      return v.GetChars()[0] != 0;
    case ScriptValue::kSpriteRef:
    case ScriptValue::kObject:
      // No method is called and the clip is not resolved: a reference to a clip that is gone is
      // still true.
      return true;
    case ScriptValue::kTypeBoolean:
      return v.IsTrue();
    default:
      return false;
  }
}

int32_t PlayerCore::ToInt32(const ScriptValue& value) {
  const ScriptValue& v = value.Inner();
  if (v.GetKind() == ScriptValue::kInteger) return static_cast<int32_t>(v.word >> 3);
  return NumberToInt32(ToNumber(v));
}

// Hint 1 asks for valueOf, hint 2 for toString, and hint 0 picks toString for dates and valueOf
// for other objects. Just one method is tried. False means the result is still an object.
bool PlayerCore::ToPrimitive(const ScriptValue& value, ScriptValue* out, int32_t hint) {
  const ScriptValue& v = value.Inner();
  // Cleared before value is read, so out must not be the same variable as value.
  out->Clear();
  if (v.GetType() != ScriptValue::kObject) {
    out->Assign(context_, v);
    return true;
  }
  ScriptObject* object = v.GetObject();
  const bool date = object->ClassKind() == ScriptObject::kClassDate;
  const bool text = hint == 2 || (hint == 0 && date);
  ScriptValue method;
  if (GetMember(object, text ? wellKnown_[kAtomToString] : wellKnown_[kAtomValueOf], &method))
    CallFunction(method, object, nullptr, 0, out);
  method.Clear();
  return out->GetType() != ScriptValue::kObject;
}

// The names are literals, so unlike the result of ValueToString they must not be freed.
const char* PlayerCore::TypeOf(const ScriptValue& value) const {
  const ScriptValue& v = value.Inner();
  switch (v.GetType()) {
    case ScriptValue::kInteger:
    case ScriptValue::kNumber:
      return "number";
    case ScriptValue::kSpriteRef:
      return "movieclip";
    case ScriptValue::kString:
      return "string";
    case ScriptValue::kObject:
      return v.GetObject()->IsCallable() ? "function" : "object";
    case ScriptValue::kSpecial:
      return "undefined";
    case ScriptValue::kTypeNull:
      return "null";
    case ScriptValue::kTypeBoolean:
      return "boolean";
    default:
      return "";
  }
}

// Works on its own copies, so the conversions leave the arguments untouched. An object whose
// valueOf returns true, compared with true, needs all four rounds: the boolean becomes 1, the
// object becomes true, that becomes 1, and 1 equals 1.
bool PlayerCore::Equals(const ScriptValue& first, const ScriptValue& second) {
  ScriptValue a, b;
  a.Assign(context_, first.Inner());
  b.Assign(context_, second.Inner());
  bool equal = false;
  // Each round converts one side towards a primitive; three rounds reach
  // the end (boolean to number, object to primitive, then a final test).
  for (int round = 0; round < 4; ++round) {
    const uint32_t ta = a.GetType();
    const uint32_t tb = b.GetType();
    if (IsNumeric(ta) && IsNumeric(tb)) {
      // Integers and doubles compare by value, and NaN equals nothing, itself included.
      equal = a.GetNumber() == b.GetNumber();
      break;
    }
    if (ta == tb) {
      switch (ta) {
        case ScriptValue::kString:
          equal = std::strcmp(a.GetChars(), b.GetChars()) == 0;
          break;
        case ScriptValue::kSpriteRef:
          equal = SameSprite(a, b);
          break;
        case ScriptValue::kObject:
          equal = a.GetObject() == b.GetObject();
          break;
        case ScriptValue::kTypeBoolean:
          equal = a.IsTrue() == b.IsTrue();
          break;
        default:
          equal = true;  // undefined, null
          break;
      }
      break;
    }
    // Undefined and null equal each other but not false: false becomes 0 in one round, and null
    // against 0 then reaches the final break as unequal.
    const bool nullishA = ta == ScriptValue::kSpecial || ta == ScriptValue::kTypeNull;
    const bool nullishB = tb == ScriptValue::kSpecial || tb == ScriptValue::kTypeNull;
    if (nullishA && nullishB) {
      equal = true;
      break;
    }
    if ((IsNumeric(ta) && tb == ScriptValue::kString) || (ta == ScriptValue::kString && IsNumeric(tb))) {
      equal = ToNumber(a) == ToNumber(b);
      break;
    }
    if (ta == ScriptValue::kTypeBoolean || tb == ScriptValue::kTypeBoolean) {
      ScriptValue& side = ta == ScriptValue::kTypeBoolean ? a : b;
      side.SetInteger(context_, side.IsTrue() ? 1 : 0);
      continue;
    }
    if (ta == ScriptValue::kObject || tb == ScriptValue::kObject) {
      ScriptValue pa, pb;
      // Two objects were already settled by identity, so at most one side is an object here and
      // the other is copied through. If a stays an object, b is not converted and the result is
      // unequal.
      const bool ok = ToPrimitive(a, &pa, 1) && ToPrimitive(b, &pb, 1);
      a.Move(pa);
      b.Move(pb);
      if (!ok) break;
      continue;
    }
    break;
  }
  a.Clear();
  b.Clear();
  return equal;
}

// Returns 1 for less, 0 for not less, and -1 when a NaN leaves the order undecided. An operand
// that stays an object gives 0.
int32_t PlayerCore::LessThan(const ScriptValue& first, const ScriptValue& second) {
  auto compare = [](double x, double y) -> int32_t {
    if (std::isnan(x) || std::isnan(y)) return -1;
    return x < y ? 1 : 0;
  };
  if (first.IsNumber() && second.IsNumber()) return compare(first.GetNumber(), second.GetNumber());
  ScriptValue a, b;
  int32_t result = 0;
  // The first operand converts before the second, which matters because valueOf can run script.
  if (ToPrimitive(first, &a, 1) && ToPrimitive(second, &b, 1)) {
    if (a.GetType() == ScriptValue::kString && b.GetType() == ScriptValue::kString) {
      ScriptStringHandle ha(context_), hb(context_);
      ha.FromRecord(a.GetString());
      hb.FromRecord(b.GetString());
      result = ha.Compare(hb) < 0 ? 1 : 0;
    } else {
      // Text order needs two strings; "10" against the number 9 compares as 10 and 9 and gives 0.
      result = compare(ToNumber(a), ToNumber(b));
    }
  }
  a.Clear();
  b.Clear();
  return result;
}

}  // namespace plyx

namespace plyx {

ScriptAtom* PlayerCore::ToPropertyName(const ScriptValue& value) {
  const ScriptValue& v = value.Inner();
  const uint32_t type = v.GetType();
  if (type == ScriptValue::kInteger) return InternInteger(static_cast<int32_t>(v.word >> 3));
  if (type == ScriptValue::kNumber) {
    const double d = v.GetNumber();
    // A whole double shares its name with the integer, so 3.0 and 3 reach one property. NaN and
    // fractions fail the trunc test, and the range test keeps out infinities and values the cast
    // could not hold.
    if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0) return InternInteger(static_cast<int32_t>(d));
  }
  if (type == ScriptValue::kString) {
    ScriptString* record = v.GetString();
    // The added reference belongs to the caller; the record keeps its own.
    if (record && record->atom) return ScriptAtomRef::AddRef(record->atom);
    ScriptAtom* atom = InternAtom(v.GetChars());
    // Later uses of the same record need no lookup.
    if (record && atom) record->atom = ScriptAtomRef::AddRef(atom);
    return atom;
  }
  char* text = ValueToString(v);
  if (!text) return nullptr;
  ScriptAtom* atom = InternAtom(text);
  PlyxMem::FreeEntry(text);
  return atom;
}

bool PlayerCore::InstanceOf(const ScriptValue& value, const ScriptValue& classValue) {
  ScriptObject* object = ObjectOfValue(value.Inner());
  ScriptObject* cls = classValue.Inner().GetObject();
  if (!object || !cls) return false;
  ScriptValue protoValue;
  if (!GetMember(cls, wellKnown_[kAtomPrototype], &protoValue)) return false;
  // Only the address is kept after the value is cleared: target is compared below and never read
  // through.
  ScriptObject* target = protoValue.GetObject();
  protoValue.Clear();
  if (!target) return false;
  uint32_t steps = 0;
  // The walk starts at the object's prototype, so a class's prototype object does not match merely
  // by being the target itself.
  for (ScriptObject* p = object->GetProto(); p; p = p->GetProto()) {
    // Bounds the walk, so a prototype chain that loops stops the scripts instead of hanging here.
    if (++steps > kMaxProtoChain) {
      AbortScripts();
      return false;
    }
    if (p == target) return true;
    // Interfaces recorded on the prototype, and the first entries of
    // their own interface lists.
    const NativePart* native = p->Native();
    for (uint32_t i = 0; i < native->interfaceCount; ++i) {
      ScriptObject* iface = native->interfaces[i].GetObject();
      if (!iface) continue;
      if (iface == target) return true;
      const NativePart* inner = iface->Native();
      if (inner->interfaceCount && inner->interfaces[0].GetObject() == target) return true;
    }
  }
  return false;
}

}  // namespace plyx
