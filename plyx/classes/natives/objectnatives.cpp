/*
 * Implements the script functions that escape text and parse numbers, and the natives of Object,
 * Number and Boolean objects. The entry functions pick the work by index, convert arguments
 * through the player and leave most of the rest to helpers working on plain text and numbers. Text
 * made by the helpers belongs to the caller, and SetResultText both delivers and frees it. Number
 * and Boolean objects keep their value in native data under a class kind, which is tested before
 * the value is read. Call, apply and broadcast run script functions, and lists are copied out
 * before that happens.
 */
#include "plyx/classes/natives/objectnatives.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/registeredclasses.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives 99 for anything that is no digit or letter, the terminating zero included. That lies above
// the highest radix, 36, so loops that compare with the radix stop there. Letters count from a as
// 10 to z as 35 in either case.
int32_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool IsHex(char c) { return DigitValue(c) < 16; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsAsciiAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool BeginsWithHexPrefix(const char* p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

// Frees the cell that MakeNumberObject allocates; the object calls it as its native destructor.
void FreeNumberCell(ScriptObject*, uintptr_t data) { PlyxMem::FreeEntry(reinterpret_cast<void*>(data)); }

MemContext* ContextOf(NativeCall& call) { return call.player->Context(); }

// The text of the first argument, or null (too few arguments, no memory).
char* FirstArgumentText(NativeCall& call) {
  if (call.argCount < 1) return nullptr;
  return call.player->ValueToString(call.args[0]);
}

// Takes ownership of the text and frees it once the result is set. Null leaves the result as it
// was, so callers can pass on a failed allocation without a test of their own.
void SetResultText(NativeCall& call, char* text) {
  if (!text) return;
  call.result->SetChars(ContextOf(call), text);
  PlyxMem::FreeEntry(text);
}

}  // namespace

double ParseIntText(const char* text, bool radixGiven, int32_t radix) {
  if (!text) return kNaN;
  const char* p = text;
  // Without a given radix the text decides. "0x1F" is read in radix 16 and gives 31; "017" has
  // only octal digits after its zero and gives 15; "019" does not, so it is read in radix 10 and
  // gives 19.
  if (!radixGiven) {
    const char* q = text;
    if (*q == '+' || *q == '-') ++q;
    if (BeginsWithHexPrefix(q)) {
      radix = 16;
      p = text + 2;
    } else if (q[0] == '0' && q[1] != 0) {
      bool octal = true;
      // One character outside 0 to 7, anywhere in the rest of the text, makes the number decimal.
      // A lone "0" does not come here, as the test above wants something after the zero.
      for (const char* r = q + 1; *r && octal; ++r) octal = *r >= '0' && *r <= '7';
      radix = octal ? 8 : 10;
    } else {
      radix = 10;
    }
  } else if (BeginsWithHexPrefix(text)) {
    p = text + 2;
  }
  // Detection yields only 8, 10 or 16, so just a radix given by the script can fail here.
  if (radix < 2 || radix > 36) return kNaN;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0;
  bool any = false;
  // Reading ends at the first character that is no digit of the radix, so "12px" gives 12 in radix
  // 10. The sum is a double: a very long number loses precision but does not wrap round.
  for (; DigitValue(*p) < radix; ++p) {
    value = value * radix + DigitValue(*p);
    any = true;
  }
  // Keeps text without digits apart from a real zero, which both leave value at 0.
  if (!any) return kNaN;
  return negative ? -value : value;
}

double ParseFloatText(const char* text) {
  if (!text) return kNaN;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // from_chars skips no blanks and takes no plus sign, so both are stepped over first and the sign
  // is applied at the end.
  const char* start = p;
  bool digits = false;
  while (*p >= '0' && *p <= '9') ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
  }
  // One digit on either side of the point is enough: ".5" and "5." are numbers, while "." alone
  // gives NaN.
  if (!digits) return kNaN;
  if (*p == 'e' || *p == 'E') {
    // The exponent counts only when a digit follows, so "2e" and "2e+" both give 2. Until then p
    // stays at the end of the mantissa, which is where from_chars is told to stop.
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (*e >= '0' && *e <= '9') {
      while (*e >= '0' && *e <= '9') ++e;
      p = e;
    }
  }
  double value = 0;
  const auto parsed = std::from_chars(start, p, value, std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Beyond a double: zero below its range, infinity above it.
    const char* exponent = start;
    while (exponent < p && *exponent != 'e' && *exponent != 'E') ++exponent;
    // from_chars leaves value unchanged when out of range, so the sign of the exponent picks the
    // answer: 1e-400 gives 0 and 1e400 gives infinity.
    value = exponent < p && exponent[1] == '-' ? 0.0 : HUGE_VAL;
  } else if (parsed.ec != std::errc()) {
    return kNaN;
  }
  return negative ? -value : value;
}

char* EscapeText(MemContext* context, const char* text) {
  StringBuffer out(context);
  // The text is escaped byte by byte, read as unsigned so that bytes above 127 keep their value
  // for the hex digits. Only ASCII letters and digits pass unchanged: "a b" becomes "a%20b".
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
    if (IsAsciiAlnum(*p)) {
      out.AppendChar(static_cast<char>(*p));
    } else {
      out.AppendChar('%');
      out.AppendHexByte(*p);
    }
  }
  return out.CopyOut();
}

char* EscapeXmlText(MemContext* context, const char* text) {
  StringBuffer out(context);
  // Going by bytes suits UTF-8, because the five marks are ASCII and cannot occur inside a longer
  // character. Each source byte is looked at once, so the ampersands written here are not escaped
  // again.
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '<': out.Append("&lt;"); break;
      case '>': out.Append("&gt;"); break;
      case '&': out.Append("&amp;"); break;
      case '"': out.Append("&quot;"); break;
      case '\'': out.Append("&apos;"); break;
      default: out.AppendChar(*p); break;
    }
  }
  return out.CopyOut();
}

char* UnescapeText(MemContext* context, const char* text) {
  StringBuffer out(context);
  const char* p = text;
  // For example "a+b%21" gives "a b!": the plus becomes a blank, and 2 * 16 + 1 is 33, the
  // exclamation mark.
  while (*p) {
    if (*p == '%') {
      if (!IsHex(p[1])) {
        // The percent sign and the character after it are dropped.
        p += p[1] ? 2 : 1;
        continue;
      }
      // With just one hex digit, all three characters are dropped, so "%4zb" leaves "b". The step
      // is shorter at the end of the text, which keeps p from passing the terminator.
      if (!IsHex(p[2])) {
        p += p[2] ? 3 : 2;
        continue;
      }
      out.AppendChar(static_cast<char>(DigitValue(p[1]) * 16 + DigitValue(p[2])));
      p += 3;
    } else if (*p == '+') {
      out.AppendChar(' ');
      ++p;
    } else {
      out.AppendChar(*p++);
    }
  }
  return out.CopyOut();
}

char* IntegerToRadixText(MemContext* context, double number, int32_t radix) {
  if (radix < 2 || radix > 36) return nullptr;
  // INT32_MIN stands for NaN, infinities and numbers outside 32 bits. The lower bound lies one
  // further out so that fractions which truncate into the range are kept: -2147483648.5 becomes
  // -2147483648.
  int64_t value = INT32_MIN;
  if (std::isfinite(number) && number > -2147483649.0 && number < 2147483648.0)
    value = static_cast<int64_t>(number);
  // Radix 2 needs the most room, 32 digits for INT32_MIN, so 40 is enough.
  char digits[40];
  int n = 0;
  const bool negative = value < 0;
  // The negation is done in 64 bits, because INT32_MIN has no positive counterpart in 32.
  uint64_t magnitude = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  // Digits come out lowest first and are copied back in reverse: 26 in radix 16 yields a, then 1,
  // and ends as "1a". Testing at the end of the loop gives zero its one digit.
  do {
    const uint32_t d = static_cast<uint32_t>(magnitude % static_cast<uint32_t>(radix));
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude);
  // Two bytes beyond the digits leave room for the sign and the terminator. The caller frees the
  // text.
  char* out = static_cast<char*>(MemContext::Alloc(context, static_cast<size_t>(n) + 2));
  if (!out) return nullptr;
  int k = 0;
  if (negative) out[k++] = '-';
  while (n) out[k++] = digits[--n];
  out[k] = 0;
  return out;
}

bool MakeNumberObject(ScriptObject* object, double number) {
  void* cell = MemContext::AllocDouble(object->Player()->Context());
  // The class kind is set even when the allocation failed, so kind alone does not prove that there
  // is a value; NumberObjectValue also tests the native data.
  object->SetClassKind(kClassNumber);
  if (!cell) return false;
  *static_cast<double*>(cell) = number;
  object->SetNativeData(reinterpret_cast<uintptr_t>(cell));
  object->SetNativeDestructor(&FreeNumberCell);
  return true;
}

void MakeBooleanObject(ScriptObject* object, bool flag) {
  object->SetClassKind(kClassBoolean);
  // The flag itself is the native data, so no cell and no destructor are needed.
  object->SetNativeData(flag ? 1 : 0);
}

bool NumberObjectValue(const ScriptObject* object, double* out) {
  // The native data is a pointer to a double only under this class kind, so the kind must be
  // tested before it is read through.
  if (!object || object->ClassKind() != kClassNumber || !object->Native()->userData) return false;
  *out = *reinterpret_cast<const double*>(object->Native()->userData);
  return true;
}

bool BooleanObjectValue(const ScriptObject* object, bool* out) {
  if (!object || object->ClassKind() != kClassBoolean) return false;
  *out = object->Native()->userData != 0;
  return true;
}

void GlobalFunctionNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  // Indexes without work are turned away before any text is made. Past this point text belongs to
  // this function, and each case must break, not return, to reach the release at the end.
  if (index == 4 || index > 5) return;
  char* text = FirstArgumentText(call);
  if (!text) return;
  switch (index) {
    case 0: {
      // A set "useCodepage" of System escapes the bytes of the host's code
      // page, else those of UTF-8.
      if (UsesCodePage(player)) {
        PlyxMem::OwnedText bytes(PlyxStr::Utf8ToCodePage(ContextOf(call), player, text));
        if (bytes.text) SetResultText(call, EscapeText(ContextOf(call), bytes.text));
      } else {
        SetResultText(call, EscapeText(ContextOf(call), text));
      }
      break;
    }
    case 1: {
      char* bytes = UnescapeText(ContextOf(call), text);
      // Conversion follows unescaping because the percent codes stand for code page bytes, which
      // exist only once they are decoded. If it fails, bytes is null and the result stays unset.
      if (bytes && UsesCodePage(player)) {
        char* converted = PlyxStr::CodePageToUtf8(ContextOf(call), player, bytes);
        PlyxMem::FreeEntry(bytes);
        bytes = converted;
      }
      SetResultText(call, bytes);
      break;
    }
    case 2: {
      // Whether a radix was given is passed apart from its value, since 10 is not the same as
      // none: "017" gives 17 with a radix of 10 and 15 without one.
      const bool radixGiven = call.argCount >= 2;
      const int32_t radix = radixGiven ? player->ToInt32(call.args[1]) : 10;
      call.result->SetNumber(ContextOf(call), ParseIntText(text, radixGiven, radix));
      break;
    }
    case 3:
      call.result->SetNumber(ContextOf(call), ParseFloatText(text));
      break;
    case 5:
      SetResultText(call, EscapeXmlText(ContextOf(call), text));
      break;
    default:
      break;
  }
  PlyxMem::FreeEntry(text);
}

namespace {

ScriptAtom* ArgumentName(NativeCall& call, int32_t i) { return call.player->ToPropertyName(call.args[i]); }

// Calls fn on self with the values (first first) and drops the result.
bool CallWith(NativeCall& call, const ScriptValue& fn, ScriptObject* self, ScriptValue* args, int32_t count,
              ScriptValue* result) {
  return call.player->CallFunction(fn, self, args, count, result);
}

// Copies of elements 0 to length - 1 of an object; null when empty or out
// of memory.
ScriptValue* CopyElements(PlayerCore* player, ScriptObject* object, uint32_t* count) {
  *count = 0;
  const double length = object->GetLength();
  // Written as a negated test so that a NaN length is refused as well, before it is cast to an
  // integer.
  if (!(length >= 1)) return nullptr;
  if (length > 1e6) return nullptr;  // not a list a script could have built
  const uint32_t n = static_cast<uint32_t>(length);
  auto* values = static_cast<ScriptValue*>(MemContext::Alloc(player->Context(), n * sizeof(ScriptValue)));
  if (!values) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    // The memory is raw, so each value must be constructed before GetElement writes to it.
    new (&values[i]) ScriptValue();
    object->GetElement(static_cast<int32_t>(i), &values[i]);
  }
  *count = n;
  return values;
}

// registerClass(name, class): a callable class, or undefined or null to
// drop the name's class, in the current domain's table.
bool RegisterClass(NativeCall& call) {
  PlayerCore* player = call.player;
  const ScriptValue& cls = call.args[1].Inner();
  ScriptObject* object = cls.GetObject();
  const bool absent = cls.IsNullOrUndefined();
  // Undefined and null pass without an object and later reach the table as a null class; other
  // values must be callable.
  if (!absent && !(object && object->IsCallable())) return false;
  MovieContext* context = player->CurrentContext();
  RegisteredClasses* table = context && context->domain ? context->domain->Classes(true) : nullptr;
  if (!table) return false;
  PlyxMem::OwnedText name(player->ValueToString(call.args[0]));
  return name.text && table->Register(player, name.text, absent ? nullptr : object);
}

void ObjectCall(NativeCall& call, bool apply) {
  PlayerCore* player = call.player;
  ScriptObject* self = call.self;
  if (!self->IsCallable()) return;
  ScriptValue holder;
  ScriptObject* target = call.argCount >= 1 ? player->ToObject(call.args[0], &holder) : nullptr;
  // Without a usable first argument the function runs on the global object.
  if (!target) target = GetGlobalObject(player, true);
  ScriptValue fn;
  fn.SetObject(self);
  ScriptValue result;
  if (apply) {
    uint32_t count = 0;
    ScriptValue* values = nullptr;
    if (call.argCount >= 2) {
      // Each element of the list becomes one argument. A missing second argument, or one that is
      // no object, makes a call without arguments.
      if (ScriptObject* list = PlayerCore::ObjectOfValue(call.args[1])) values = CopyElements(player, list, &count);
    }
    CallWith(call, fn, target, values, static_cast<int32_t>(count), &result);
    ValueArray::Release(values, count);
  } else {
    // The first argument is the target, so the function gets the ones after it: call(obj, 1, 2)
    // passes two.
    const int32_t rest = call.argCount > 1 ? call.argCount - 1 : 0;
    CallWith(call, fn, target, rest ? call.args + 1 : nullptr, rest, &result);
  }
  call.result->Move(result);
}

void BroadcastMessage(NativeCall& call) {
  PlayerCore* player = call.player;
  ScriptValue listeners;
  if (!player->GetMemberByName(call.self, "_listeners", &listeners)) return;
  ScriptValue listHolder;
  ScriptObject* list = player->ToObject(listeners, &listHolder);
  if (!list || call.argCount < 1) return;
  ScriptAtom* name = ArgumentName(call, 0);
  if (!name) return;
  uint32_t count = 0;
  // The list is copied because a listener may add or remove others while it runs. The listeners
  // present at the start are the ones gone through, and the loop does not depend on the live list.
  ScriptValue* copies = CopyElements(player, list, &count);
  for (uint32_t i = 0; i < count; ++i) {
    ScriptValue holder;
    ScriptObject* listener = player->ToObject(copies[i], &holder);
    if (!listener) continue;
    ScriptValue method;
    if (player->GetMember(listener, name, &method)) {
      ScriptValue dropped;
      // The message name is left out, and the other arguments go to each listener unchanged. What
      // the method returns is dropped.
      CallWith(call, method, listener, call.argCount > 1 ? call.args + 1 : nullptr, call.argCount - 1, &dropped);
    }
    // True says that at least one listener was an object, whether or not it had the method.
    // Without one the result stays as it was.
    call.result->SetBoolean(true);
  }
  ValueArray::Release(copies, count);
  ScriptAtomRef::Release(name);
}

}  // namespace

void ObjectNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  ScriptObject* self = call.self;
  // Handled before the self test because this also works as a plain function call, where there may
  // be no self.
  if (index == 9) {
    // The Object constructor.
    ScriptValue wrapped;
    if (call.argCount >= 1 && !call.args[0].IsUndefined() && call.args[0].Inner().word != ScriptValue::kNull) {
      ScriptValue holder;
      if (ScriptObject* object = player->ToObject(call.args[0], &holder)) wrapped.SetObject(object);
    }
    if (wrapped.GetObject()) {
      // Under new, the wrapped object takes the place of the fresh one, so construction yields the
      // object that was passed in.
      if (call.construct) call.self = wrapped.GetObject();
      call.result->Move(wrapped);
    } else if (call.construct && self) {
      call.result->SetObject(self);
    } else {
      player->SetNewObject(call.result, false);
      SetObjectPrototype(player, call.result->GetObject(), "Object");
    }
    return;
  }
  if (!self) return;
  switch (index) {
    case 0: {
      call.result->SetBoolean(false);
      if (call.argCount < 2) return;
      ScriptAtom* name = ArgumentName(call, 0);
      // Stays undefined and stands in for a third argument that was not given.
      ScriptValue none;
      if (name) call.result->SetBoolean(self->Watch(name, call.args[1], call.argCount >= 3 ? call.args[2] : none));
      ScriptAtomRef::Release(name);
      return;
    }
    case 1: {
      call.result->SetBoolean(false);
      if (call.argCount < 1) return;
      ScriptAtom* name = ArgumentName(call, 0);
      if (name) call.result->SetBoolean(self->Unwatch(name));
      ScriptAtomRef::Release(name);
      return;
    }
    case 2: {
      call.result->SetBoolean(false);
      if (call.argCount < 3) return;
      char* name = player->ValueToString(call.args[0]);
      if (name) call.result->SetBoolean(self->AddProperty(name, call.args[1], call.args[2]));
      PlyxMem::FreeEntry(name);
      return;
    }
    case 3:
      call.result->SetObject(self);
      return;
    case 4:
      call.result->SetChars(player->Context(), self->IsCallable() ? "[type Function]" : "[object Object]");
      return;
    case 5:
    case 7: {
      call.result->SetBoolean(false);
      if (call.argCount < 1) return;
      ScriptAtom* name = ArgumentName(call, 0);
      PropertySlot* slot = name ? self->FindSlot(name) : nullptr;
      // The two queries differ only in the flag that rules a slot out: 5 refuses slots marked
      // kNotOwn and 7 refuses those marked kDontEnum.
      const uint32_t excluded = index == 5 ? PropertySlot::kNotOwn : PropertySlot::kDontEnum;
      call.result->SetBoolean(slot && !(slot->flags & excluded));
      ScriptAtomRef::Release(name);
      return;
    }
    case 6: {
      call.result->SetBoolean(false);
      if (call.argCount < 1) return;
      ScriptObject* object = PlayerCore::ObjectOfValue(call.args[0]);
      uint32_t steps = 0;
      // The walk starts at the argument's prototype, so an object does not count as its own. The
      // step limit ends it when a chain loops back on itself.
      for (ScriptObject* p = object ? object->GetProto() : nullptr; p && steps < PlayerCore::kMaxProtoChain;
           p = p->GetProto(), ++steps) {
        if (p == self) {
          call.result->SetBoolean(true);
          return;
        }
      }
      return;
    }
    case 8:
      // The count must be tested first, because RegisterClass reads args[0] and args[1] without
      // checking.
      call.result->SetBoolean(call.argCount >= 2 && RegisterClass(call));
      return;
    case 10:
      ObjectCall(call, false);
      return;
    case 11:
      ObjectCall(call, true);
      return;
    case 12:
      BroadcastMessage(call);
      return;
    default:
      return;
  }
}

void NumberNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 2) {
    // A missing argument counts as 0, both for new and for a plain conversion.
    const double number = call.argCount >= 1 ? player->ToNumber(call.args[0]) : 0.0;
    if (call.construct && call.self) {
      MakeNumberObject(call.self, number);
      call.result->SetObject(call.self);
    } else {
      call.result->SetNumber(player->Context(), number);
    }
    return;
  }
  double number = 0;
  // The remaining methods work only on Number objects; with another self the result is left
  // untouched.
  if (!NumberObjectValue(call.self, &number)) return;
  if (index == 0) {
    call.result->SetNumber(player->Context(), number);
  } else if (index == 1) {
    const int32_t radix = call.argCount >= 1 ? player->ToInt32(call.args[0]) : 10;
    // Radix 10 and values outside 2 to 36 use the player's ordinary number text. The others go
    // through IntegerToRadixText, which drops the fraction: 10.75 in radix 2 gives "1010".
    char* text = radix < 2 || radix > 36 || radix == 10 ? player->NumberToText(number)
                                                         : IntegerToRadixText(player->Context(), number, radix);
    SetResultText(call, text);
  }
}

void BooleanNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 2) {
    // Without an argument, new makes an object holding false, while a plain call leaves the result
    // unset.
    if (call.construct && call.self) {
      MakeBooleanObject(call.self, call.argCount >= 1 && player->ToBoolean(call.args[0]));
      call.result->SetObject(call.self);
    } else if (call.argCount >= 1) {
      call.result->SetBoolean(player->ToBoolean(call.args[0]));
    }
    return;
  }
  bool flag = false;
  // As with numbers, a self of another class kind leaves the result untouched.
  if (!BooleanObjectValue(call.self, &flag)) return;
  if (index == 0) call.result->SetBoolean(flag);
  if (index == 1) call.result->SetChars(player->Context(), flag ? "true" : "false");
}

}  // namespace plyx
