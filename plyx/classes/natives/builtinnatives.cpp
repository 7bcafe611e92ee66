// Array, String, Math, Color and timer natives.
#include "plyx/classes/natives/builtinnatives.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/conversions.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptvalue.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// A value released at the end of the scope.
struct NatValue : ScriptValue {
  ~NatValue() { Clear(); }
};

// A UTF-16 copy of a value's text, freed at the end of the scope.
struct NatWide {
  MemContext* context;
  char16_t* units = nullptr;
  int32_t length = 0;
  // The text goes through a temporary UTF-8 string that is freed once converted. If the conversion
  // yields nothing, units stays null and length is 0, so users must go by length before touching
  // units.
  NatWide(PlayerCore* player, const ScriptValue& value) : context(player->Context()) {
    char* text = player->ValueToString(value);
    units = PlyxStr::Utf8ToWide(context, text ? text : "");
    if (text) PlyxMem::FreeEntry(text);
    length = units ? PlyxStr::WideLength(units) : 0;
  }
  ~NatWide() {
    if (units) PlyxStr::Free(context, units);
  }
  // Copying is forbidden because two copies would free the same units.
  NatWide(const NatWide&) = delete;
  NatWide& operator=(const NatWide&) = delete;
};

// Stores the UTF-16 units [from, to) as a string value.
void NatSetUnits(PlayerCore* player, ScriptValue* out, const char16_t* units, int32_t from, int32_t to) {
  // Out is left as it was if the buffer cannot be allocated. A reversed range becomes empty, so
  // the size computed from it is not negative.
  MemContext* context = player->Context();
  if (to < from) to = from;
  const int32_t n = to - from;
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so three per unit plus the terminator is enough. Two units reserve 7 bytes, while a
  // pair uses 5 with its terminator.
  char* utf8 = static_cast<char*>(MemContext::Alloc(context, static_cast<size_t>(n) * 3 + 1));
  if (!utf8) return;
  const int32_t bytes = units ? PlyxStr::EncodeUtf8(units + from, n, utf8, n * 3 + 1) : 0;
  utf8[bytes > 0 ? bytes : 0] = 0;
  out->SetChars(context, utf8);
  PlyxMem::FreeEntry(utf8);
}

int32_t NatInt(PlayerCore* player, const ScriptValue& v) { return player->ToInt32(v); }

// An argument passed explicitly as undefined counts as missing, so the callers fall back to their
// default for it.
bool NatGiven(const NativeCall& call, int32_t i) { return i < call.argCount && !call.args[i].IsUndefined(); }

// --- Array -------------------------------------------------------------------------------

ScriptObject* NatArrayOf(const NativeCall& call) { return call.self; }

// The length is held as a double. NaN, zero, negative values and anything from 4294967295 up fail
// the test and give 0, so loops over the result run zero times; a fraction is cut off.
uint32_t NatLength(ScriptObject* array) {
  const double n = array->GetLength();
  return n > 0 && n < 4294967295.0 ? static_cast<uint32_t>(n) : 0;
}

// The target slot is read from the current length on every call. Repeated calls therefore build a
// list in order, relying on SetElement to extend the length.
void NatAppend(ScriptObject* array, const ScriptValue& value, MemContext* context) {
  ScriptValue copy;
  copy.Assign(context, value);
  array->SetElement(static_cast<int32_t>(NatLength(array)), copy, true);
}

// On false the output holds no usable array, so callers must stop before they use its object.
bool NatNewArray(PlayerCore* player, ScriptValue* out) {
  if (!player->SetNewArray(out)) return false;
  SetObjectPrototype(player, out->GetObject(), "Array");
  return true;
}

// Start/end as String.slice normalises them.
int32_t NatClamp(double v, int32_t length) {
  if (std::isnan(v)) return 0;
  if (v < 0) {
    v += length;
    return v < 0 ? 0 : static_cast<int32_t>(v);
  }
  return v > length ? length : static_cast<int32_t>(v);
}

// The sorter: an index array sorted with an explicit stack of 66 entries,
// finished by insertion sort.
struct NatSorter {
  PlayerCore* player;
  // Only the word is copied here, with no reference taken. NatSort puts it back to undefined on
  // each exit after setting it, and must not clear it.
  ScriptValue compareFn;  // borrowed
  bool hasCompare = false;
  // A script comparator only reads its arguments (the call copies them
  // onto the stack), so it is handed the sorter's own values; a native one
  // may change what it is given and gets copies.
  bool lendArgs = false;
  // A non-null pointer makes Compare go by fields when there is no comparator. It points either to
  // an allocated block or to a single atom on NatSort's stack.
  ScriptAtom** fields = nullptr;
  uint32_t fieldCount = 0;
  uint32_t options = 0;
  // The values stay where they were loaded and only index is permuted. That keeps moves cheap and
  // lets the sorted positions themselves be returned as a result.
  ScriptValue* values = nullptr;
  uint32_t* index = nullptr;
  uint32_t count = 0;

  // Returns -1, 0 or 1. The numeric option applies only when both sides are numbers; other pairs
  // are compared as text. So 10 against 9 gives 1 numerically, but -1 as text because "1" sorts
  // before "9".
  int32_t Builtin(const ScriptValue& a, const ScriptValue& b) {
    const ScriptValue& x = a.Inner();
    const ScriptValue& y = b.Inner();
    if ((options & kSortNumeric) && x.IsNumber() && y.IsNumber()) {
      if (x.GetType() == ScriptValue::kInteger && y.GetType() == ScriptValue::kInteger) {
        // The subtraction is done in 64 bits so that two integers far apart cannot overflow and
        // flip the sign.
        const int64_t d = static_cast<int64_t>(x.GetNumber()) - static_cast<int64_t>(y.GetNumber());
        return d < 0 ? -1 : d > 0 ? 1 : 0;
      }
      const double p = x.GetNumber(), q = y.GetNumber();
      // A NaN on either side gives -1 whichever way round the pair is passed, so the order is not
      // symmetric here and the scans in Sort depend on their own bounds to stop.
      if (std::isnan(p) || std::isnan(q)) return -1;
      return q < p ? 1 : p == q ? 0 : -1;
    }
    // The same value, or two strings compared as they are, need no copies.
    if (x.word == y.word) return 0;
    if (!(options & kSortCaseInsensitive) && x.GetType() == ScriptValue::kString &&
        y.GetType() == ScriptValue::kString) {
      const int r = std::strcmp(x.GetChars() ? x.GetChars() : "", y.GetChars() ? y.GetChars() : "");
      return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    // These strings belong to this call, so they can be folded in place and must be freed below.
    char* s = player->ValueToString(a);
    char* t = player->ValueToString(b);
    // Only ASCII letters are folded, and to upper case, which decides where the characters between
    // Z and a land. "a" sorts after "_" unfolded (97 against 95) but before it folded (65 against
    // 95).
    if ((options & kSortCaseInsensitive)) {
      for (char* c = s; c && *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
      for (char* c = t; c && *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    }
    const int r = std::strcmp(s ? s : "", t ? t : "");
    if (s) PlyxMem::FreeEntry(s);
    if (t) PlyxMem::FreeEntry(t);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  // Fields are tried in the order given and the first difference decides. If either side is not an
  // object, the two values are compared whole instead.
  int32_t Fields(const ScriptValue& a, const ScriptValue& b) {
    ScriptObject* p = PlayerCore::ObjectOfValue(a.Inner());
    ScriptObject* q = PlayerCore::ObjectOfValue(b.Inner());
    if (!p || !q) return Builtin(a, b);
    for (uint32_t i = 0; i < fieldCount; ++i) {
      NatValue x, y;
      const bool hasX = fields[i] && player->GetMember(p, fields[i], &x);
      const bool hasY = fields[i] && player->GetMember(q, fields[i], &y);
      // A field is skipped only when both objects lack it; if just one has it, the pair is still
      // compared.
      if (!hasX && !hasY) continue;
      const int32_t r = Builtin(x, y);
      if (r != 0) return r;
    }
    return 0;
  }
  // A comparator function takes priority over field names, and field names over the plain
  // comparison. Sort looks only at the sign of the result.
  int32_t Compare(const ScriptValue& a, const ScriptValue& b) {
    if (hasCompare) {
      ScriptValue args[2];
      if (lendArgs) {
        args[0].word = a.word;
        args[1].word = b.word;
      } else {
        args[0].Assign(player->Context(), a);
        args[1].Assign(player->Context(), b);
      }
      NatValue result;
      const bool ran = player->CallFunction(compareFn, nullptr, args, 2, &result);
      // Lent words were never referenced by args, so they are overwritten instead of released.
      // Clearing them would drop references that the sorter still holds.
      if (lendArgs) {
        args[0].word = args[1].word = ScriptValue::kUndefined;
      } else {
        args[0].Clear();
        args[1].Clear();
      }
      if (ran) {
        const double d = player->ToNumber(result);
        // Casting a double outside the int32 range is undefined in C++, so such results, and NaN,
        // become INT32_MIN and count as less. In-range fractions are truncated, so 0.5 counts as
        // equal.
        if (std::isnan(d) || d < -2147483648.0 || d > 2147483647.0) return INT32_MIN;
        return static_cast<int32_t>(d);
      }
      // If the function could not be run, the built-in order is used so that the sort still has an
      // answer for the pair.
      return Builtin(a, b);
    }
    return fields ? Fields(a, b) : Builtin(a, b);
  }
  // Takes positions in the index array, not positions in values; mixing the two compares the wrong
  // elements once anything has moved.
  int32_t At(uint32_t i, uint32_t j) { return Compare(values[index[i]], values[index[j]]); }
  void Swap(uint32_t i, uint32_t j) {
    const uint32_t t = index[i];
    index[i] = index[j];
    index[j] = t;
  }

  // Large ranges are partitioned by quicksort until they are short, then one insertion sort over
  // the whole index finishes the job. Equal elements may change places during partitioning, so the
  // sort is not stable.
  void Sort() {
    if (count < 2) return;
    // Each pending range takes two entries, lo pushed before hi and popped in reverse, so 66
    // entries hold 33 ranges.
    int32_t stack[66];
    int32_t top = 0;
    stack[top++] = 0;
    stack[top++] = static_cast<int32_t>(count) - 1;
    // An abort ends the partitioning early. The index is still a full permutation then, because
    // Swap only exchanges entries.
    while (top >= 2 && !player->ScriptsAborted()) {
      const int32_t hi = stack[--top];
      const int32_t lo = stack[--top];
      // Ranges of ten elements or fewer are left to the final insertion sort.
      if (hi - lo < 10) continue;
      // The middle element moves next to the end, then three comparisons order lo, hi - 1 and hi
      // so that the median lands at hi - 1 as the pivot. Keys 7, 3, 5 in those slots become 3, 7,
      // 5 and then 3, 5, 7.
      Swap(static_cast<uint32_t>((lo + hi) >> 1), static_cast<uint32_t>(hi - 1));
      if (At(hi - 1, lo) < 0) Swap(lo, hi - 1);
      if (At(hi, lo) < 0) Swap(lo, hi);
      if (At(hi, hi - 1) < 0) Swap(hi - 1, hi);
      NatValue pivot;
      pivot.Assign(player->Context(), values[index[hi - 1]]);
      // Both cursors step before they compare, so lo, already known not to exceed the pivot, and
      // the pivot's own slot are not examined again.
      int32_t i = lo, j = hi - 1;
      for (;;) {
        // The i < j bound, and not a sentinel value, stops both scans. A script comparator can
        // answer inconsistently, and without the bound a scan could run out of the range.
        while (i < j) {
          ++i;
          if (Compare(values[index[i]], pivot) >= 0) break;
        }
        while (i < j) {
          --j;
          if (Compare(pivot, values[index[j]]) >= 0) break;
        }
        if (i >= j) break;
        Swap(i, j);
      }
      // The cursors have met at the start of the part that is not smaller, so this swap puts the
      // pivot between the two parts, and neither pushed range includes it.
      Swap(i, hi - 1);
      // The smaller part goes on top; a full stack leaves the part to the
      // final insertion sort.
      const bool leftSmaller = i - lo <= hi - i;
      // Range a is the larger part and is pushed first, so the smaller one is popped next and the
      // stack stays shallow. With lo 0, hi 20 and i 5, a is 6 to 20 and b is 0 to 4.
      const int32_t aLo = leftSmaller ? i + 1 : lo, aHi = leftSmaller ? hi : i - 1;
      const int32_t bLo = leftSmaller ? lo : i + 1, bHi = leftSmaller ? i - 1 : hi;
      if (top + 4 <= 66) {
        stack[top++] = aLo;
        stack[top++] = aHi;
        stack[top++] = bLo;
        stack[top++] = bHi;
      }
    }
    // One pass from the end carries the smallest element to the front. The first two entries are
    // then in order, which is why the insertion loop starts at 2.
    for (uint32_t k = count - 1; k >= 1; --k)
      if (At(k - 1, k) > 0) Swap(k - 1, k);
    for (uint32_t i = 2; i < count; ++i) {
      // The entry is saved first because the shifting below overwrites its slot. The strict
      // comparison stops at equal elements, so this pass does not reorder them.
      const uint32_t t = index[i];
      uint32_t k = i;
      while (k > 0 && Compare(values[t], values[index[k - 1]]) < 0) {
        index[k] = index[k - 1];
        --k;
      }
      index[k] = t;
    }
  }
};

// Handles both sorting calls: with on set, the first argument names the fields; otherwise it is a
// comparator or an options number. The elements are loaded into the sorter first, and the array is
// written only after sorting has ended.
void NatSort(NativeCall& call, bool on) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  ScriptObject* array = call.self;
  NatSorter sorter;
  sorter.player = player;
  NatValue fieldHolder;
  ScriptAtom* oneField = nullptr;
  if (on) {
    if (call.argCount < 1) return;
    ScriptObject* names = call.args[0].GetObject();
    if (names && names->ClassKind() == ScriptObject::kClassArray) {
      const uint32_t n = NatLength(names);
      sorter.fields = n ? static_cast<ScriptAtom**>(MemContext::Alloc(context, n * sizeof(ScriptAtom*))) : nullptr;
      if (n && !sorter.fields) return;
      for (uint32_t i = 0; i < n; ++i) {
        NatValue v;
        names->GetElement(static_cast<int32_t>(i), &v);
        // Each atom obtained here is released again by freeFields, which goes by fieldCount; the
        // count is set only once the whole list is filled.
        sorter.fields[i] = player->ToPropertyName(v);
      }
      sorter.fieldCount = n;
    } else {
      oneField = player->ToPropertyName(call.args[0]);
      // This points at a local atom, so freeFields releases the atom but must not free the
      // pointer.
      sorter.fields = &oneField;
      sorter.fieldCount = 1;
    }
    // Options are taken only from a number; any other second argument leaves them at 0.
    if (call.argCount > 1 && call.args[1].IsNumber()) sorter.options = static_cast<uint32_t>(NatInt(player, call.args[1]));
  } else if (call.argCount > 0) {
    const ScriptValue& first = call.args[0].Inner();
    // Any object is accepted as the comparator without a check that it can be called; Compare
    // falls back to the built-in order when the call does not run. A first argument that is
    // neither object nor number ends the sort with no result set.
    if (first.GetObject()) {
      sorter.compareFn.word = first.word;  // borrowed for the call
      sorter.hasCompare = true;
      sorter.lendArgs = !first.GetObject()->Native()->handler;
    } else if (first.IsNumber()) {
      sorter.options = static_cast<uint32_t>(NatInt(player, first));
    } else {
      return;
    }
    if (call.argCount > 1 && call.args[1].IsNumber()) sorter.options = static_cast<uint32_t>(NatInt(player, call.args[1]));
  }
  auto freeFields = [&]() {
    for (uint32_t i = 0; i < sorter.fieldCount; ++i) ScriptAtomRef::Release(sorter.fields[i]);
    if (sorter.fields && sorter.fields != &oneField) PlyxMem::FreeEntry(sorter.fields);
    sorter.fields = nullptr;
  };
  const uint32_t n = NatLength(array);
  sorter.count = n;
  if (n) {
    sorter.values = static_cast<ScriptValue*>(MemContext::Alloc(context, n * sizeof(ScriptValue)));
    sorter.index = static_cast<uint32_t*>(MemContext::Alloc(context, n * sizeof(uint32_t)));
    // No element has been constructed at this point, so the raw blocks are simply freed.
    if (!sorter.values || !sorter.index) {
      if (sorter.values) PlyxMem::FreeEntry(sorter.values);
      if (sorter.index) PlyxMem::FreeEntry(sorter.index);
      sorter.compareFn.word = ScriptValue::kUndefined;
      freeFields();
      return;
    }
    // The allocated memory is raw, so each value must be constructed before GetElement writes into
    // it. Loading everything up front also means that a comparator which changes the array does
    // not change which values are being sorted.
    for (uint32_t i = 0; i < n; ++i) {
      new (&sorter.values[i]) ScriptValue();
      array->GetElement(static_cast<int32_t>(i), &sorter.values[i]);
      sorter.index[i] = i;
    }
  }
  sorter.Sort();
  // Descending order is made by reversing the finished index, so it also reverses the order a
  // comparator produced.
  if (sorter.options & kSortDescending)
    for (uint32_t i = 0; i < n / 2; ++i) sorter.Swap(i, n - 1 - i);
  bool unique = true;
  // Uniqueness is judged by the field or built-in comparison, so the comparator is switched off
  // for the check. Only neighbours are compared, which relies on the sort having put equal
  // elements side by side.
  if (sorter.options & kSortUniqueSort) {
    const bool had = sorter.hasCompare;
    sorter.hasCompare = false;
    for (uint32_t i = 1; i < n && unique; ++i) unique = sorter.At(i - 1, i) != 0;
    sorter.hasCompare = had;
  }
  // A duplicate under the unique option gives the result 0 and leaves the array as it was.
  if (!unique) {
    call.result->SetNumber(context, 0);
  } else if (sorter.options & kSortReturnIndexedArray) {
    // The result lists original positions and the source array is not written. Sorting c, a, b
    // gives 1, 2, 0.
    if (NatNewArray(player, call.result))
      for (uint32_t i = 0; i < n; ++i) {
        ScriptValue v;
        v.SetNumber(context, sorter.index[i]);
        call.result->GetObject()->SetElement(static_cast<int32_t>(i), v, true);
      }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      // Entries already in place need no write. The others are read from the loaded values, not
      // from the array, so a slot overwritten earlier in this loop cannot supply a wrong element.
      if (sorter.index[i] == i) continue;
      ScriptValue v;
      v.Assign(context, sorter.values[sorter.index[i]]);
      array->SetElement(static_cast<int32_t>(i), v, true);
    }
    call.result->SetObject(array);
  }
  if (n) {
    ValueArray::Release(sorter.values, n);
    PlyxMem::FreeEntry(sorter.index);
  }
  sorter.compareFn.word = ScriptValue::kUndefined;
  freeFields();
}

// Works in two passes: the first converts the elements and adds up the size, the second copies
// them into one buffer. The caller frees the returned text, which is null if memory ran out.
char* NatJoin(PlayerCore* player, ScriptObject* array, const char* separator) {
  MemContext* context = player->Context();
  const uint32_t n = NatLength(array);
  // Starts at 1 for the terminator. Joining "a", null and "bc" with a comma adds 1, 1 and 3,
  // giving 6 bytes for the text "a,,bc".
  size_t total = 1;
  char** parts = n ? static_cast<char**>(MemContext::Alloc(context, n * sizeof(char*))) : nullptr;
  if (n && !parts) return nullptr;
  const size_t sepLength = std::strlen(separator);
  for (uint32_t i = 0; i < n; ++i) {
    NatValue v;
    array->GetElement(static_cast<int32_t>(i), &v);
    // Undefined and null elements are kept as null parts: they add no text, but their separators
    // remain.
    parts[i] = v.IsUndefined() || v.Inner().GetType() == ScriptValue::kTypeNull ? nullptr : player->ValueToString(v);
    total += (parts[i] ? std::strlen(parts[i]) : 0) + (i ? sepLength : 0);
  }
  char* out = static_cast<char*>(MemContext::Alloc(context, total));
  size_t at = 0;
  // The loop runs even when the output could not be allocated, because it also frees the parts.
  for (uint32_t i = 0; i < n; ++i) {
    if (out) {
      if (i) {
        std::memcpy(out + at, separator, sepLength);
        at += sepLength;
      }
      if (parts[i]) {
        const size_t l = std::strlen(parts[i]);
        std::memcpy(out + at, parts[i], l);
        at += l;
      }
    }
    if (parts[i]) PlyxMem::FreeEntry(parts[i]);
  }
  if (out) out[at] = 0;
  if (parts) PlyxMem::FreeEntry(parts);
  return out;
}

}  // namespace

void ArrayNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  if (index == 0) {
    // With construct set, the object already made is turned into an array; a plain call builds a
    // new one in the result instead.
    ScriptObject* array = call.construct ? call.self : nullptr;
    if (!array) {
      if (!NatNewArray(player, call.result)) return;
      array = call.result->GetObject();
    } else {
      array->SetClassKind(ScriptObject::kClassArray);
      array->SetLength(0, true);
    }
    // A lone number is a length, with negatives taken as 0; anything else is a list of elements.
    // So one argument 3 gives length 3, while 3 and 4 give two elements.
    if (call.argCount == 1 && call.args[0].IsNumber()) {
      const int32_t n = NatInt(player, call.args[0]);
      array->SetLength(n > 0 ? n : 0, false);
    } else {
      for (int32_t i = 0; i < call.argCount; ++i) NatAppend(array, call.args[i], context);
    }
    return;
  }
  ScriptObject* array = NatArrayOf(call);
  if (!array) return;
  const uint32_t length = NatLength(array);
  switch (index) {
    case 1:
      for (int32_t i = 0; i < call.argCount; ++i) NatAppend(array, call.args[i], context);
      call.result->SetNumber(context, NatLength(array));
      break;
    case 2:
      // An empty array leaves the result unset. Otherwise the last element must be read before the
      // length is cut.
      if (length == 0) break;
      array->GetElement(static_cast<int32_t>(length - 1), call.result);
      array->SetLength(length - 1, false);
      break;
    case 3: {
      if (!NatNewArray(player, call.result)) break;
      ScriptObject* out = call.result->GetObject();
      for (uint32_t i = 0; i < length; ++i) {
        NatValue v;
        array->GetElement(static_cast<int32_t>(i), &v);
        NatAppend(out, v, context);
      }
      for (int32_t a = 0; a < call.argCount; ++a) {
        // Array arguments are opened one level only: joining 1 with an array holding 2 and a
        // nested array adds the nested array as a single element.
        ScriptObject* other = call.args[a].GetObject();
        if (other && other->ClassKind() == ScriptObject::kClassArray) {
          const uint32_t n = NatLength(other);
          for (uint32_t i = 0; i < n; ++i) {
            NatValue v;
            other->GetElement(static_cast<int32_t>(i), &v);
            NatAppend(out, v, context);
          }
        } else {
          NatAppend(out, call.args[a], context);
        }
      }
      break;
    }
    case 4: {
      if (length == 0) break;
      array->GetElement(0, call.result);
      // Elements move down in ascending order, so each slot is read before the next step
      // overwrites it.
      for (uint32_t i = 1; i < length; ++i) {
        NatValue v;
        array->GetElement(static_cast<int32_t>(i), &v);
        array->SetElement(static_cast<int32_t>(i - 1), v, true);
      }
      array->SetLength(length - 1, false);
      break;
    }
    case 5: {
      const uint32_t n = static_cast<uint32_t>(call.argCount);
      // Elements move up from the end so that none is overwritten before it has been copied. With
      // length 3 and two new items, 2 goes to 4, 1 to 3 and 0 to 2. The loop is skipped when there
      // is nothing to insert.
      for (uint32_t i = length; n && i-- > 0;) {
        NatValue v;
        array->GetElement(static_cast<int32_t>(i), &v);
        array->SetElement(static_cast<int32_t>(i + n), v, true);
      }
      for (uint32_t i = 0; i < n; ++i) {
        ScriptValue v;
        v.Assign(context, call.args[i]);
        array->SetElement(static_cast<int32_t>(i), v, true);
      }
      call.result->SetNumber(context, NatLength(array));
      break;
    }
    case 6: {
      const int32_t l = static_cast<int32_t>(length);
      // Negative bounds count from the end, and an end before the start gives an empty array. A
      // start of -2 on five elements copies positions 3 and 4.
      const int32_t start = NatGiven(call, 0) ? NatClamp(NatInt(player, call.args[0]), l) : 0;
      int32_t end = NatGiven(call, 1) ? NatClamp(NatInt(player, call.args[1]), l) : l;
      if (end < start) end = start;
      if (!NatNewArray(player, call.result)) break;
      for (int32_t i = start; i < end; ++i) {
        NatValue v;
        array->GetElement(i, &v);
        NatAppend(call.result->GetObject(), v, context);
      }
      break;
    }
    case 7:
    case 9: {
      char* sep = nullptr;
      // Only index 7 reads a separator, and it goes by the argument count, so an explicit
      // undefined is converted to text. Without a separator a comma is used.
      if (index == 7 && call.argCount > 0) sep = player->ValueToString(call.args[0]);
      char* out = NatJoin(player, array, sep ? sep : ",");
      if (sep) PlyxMem::FreeEntry(sep);
      if (out) {
        call.result->SetChars(context, out);
        PlyxMem::FreeEntry(out);
      }
      break;
    }
    case 8: {
      if (call.argCount < 1 || call.args[0].IsUndefined()) break;
      const int32_t l = static_cast<int32_t>(length);
      const int32_t start = NatClamp(NatInt(player, call.args[0]), l);
      int32_t count = l - start;
      // With no count, everything from start on is removed. An undefined or negative count leaves
      // the array alone, and a count that is too large is cut: start 1 with count 10 on four
      // elements removes three.
      if (call.argCount > 1) {
        if (call.args[1].IsUndefined()) break;
        count = NatInt(player, call.args[1]);
        if (count < 0) break;
        if (count > l - start) count = l - start;
      }
      NatValue kept, removed;
      if (!NatNewArray(player, &kept) || !NatNewArray(player, &removed)) break;
      for (int32_t i = 0; i < l; ++i) {
        NatValue v;
        array->GetElement(i, &v);
        if (i >= start && i < start + count)
          NatAppend(removed.GetObject(), v, context);
        else if (i < start)
          NatAppend(kept.GetObject(), v, context);
        if (i == start + count - 1 || (count == 0 && i == start - 1) || (count == 0 && start == 0 && i == -1)) {
        }
      }
      // kept: before start, the new items, then the rest.
      NatValue rebuilt;
      // The new contents are assembled apart from the array, which still supplies the elements
      // while this goes on; if this allocation fails, the array is unchanged.
      if (!NatNewArray(player, &rebuilt)) break;
      for (int32_t i = 0; i < start; ++i) {
        NatValue v;
        array->GetElement(i, &v);
        NatAppend(rebuilt.GetObject(), v, context);
      }
      // Arguments from the third on are the items to insert.
      for (int32_t a = 2; a < call.argCount; ++a) NatAppend(rebuilt.GetObject(), call.args[a], context);
      for (int32_t i = start + count; i < l; ++i) {
        NatValue v;
        array->GetElement(i, &v);
        NatAppend(rebuilt.GetObject(), v, context);
      }
      // The array may be emptied only now that rebuilt holds everything it needs. For a, b, c, d
      // with start 1, count 2 and item x, removed holds b, c and rebuilt holds a, x, d.
      array->SetLength(0, false);
      const uint32_t n = NatLength(rebuilt.GetObject());
      for (uint32_t i = 0; i < n; ++i) {
        NatValue v;
        rebuilt.GetObject()->GetElement(static_cast<int32_t>(i), &v);
        NatAppend(array, v, context);
      }
      call.result->Move(removed);
      break;
    }
    case 10:
      NatSort(call, false);
      break;
    case 11:
      // Both elements of a pair are fetched before either is written. For length 5 the pairs are 0
      // with 4 and 1 with 3, and the middle one stays.
      for (uint32_t i = 0; i < length / 2; ++i) {
        NatValue a, b;
        array->GetElement(static_cast<int32_t>(i), &a);
        array->GetElement(static_cast<int32_t>(length - 1 - i), &b);
        array->SetElement(static_cast<int32_t>(i), b, true);
        array->SetElement(static_cast<int32_t>(length - 1 - i), a, true);
      }
      call.result->SetObject(array);
      break;
    case 12:
      NatSort(call, true);
      break;
    default:
      break;
  }
}

// --- String --------------------------------------------------------------------------------

bool MakeStringObject(ScriptObject* object, const ScriptValue& text) {
  if (!object || !object->EnsureNativePart()) return false;
  PlayerCore* player = object->Player();
  NatValue copy;
  copy.Assign(player->Context(), text);
  object->SetNativeObject(copy);
  object->SetClassKind(kClassString);
  NatWide wide(player, text);
  ScriptValue length;
  // The length counts UTF-16 units, not UTF-8 bytes, to agree with the positions used by the
  // string methods; a character stored as a surrogate pair counts as 2.
  length.SetNumber(player->Context(), wide.length);
  object->SetMember("length", length, false, PropertySlot::kDontEnum | PropertySlot::kDontDelete, true);
  return true;
}

void StringNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  if (index == 0) {
    NatValue text;
    if (call.argCount > 0) {
      char* t = player->ValueToString(call.args[0]);
      text.SetChars(context, t ? t : "");
      if (t) PlyxMem::FreeEntry(t);
    } else {
      text.SetChars(context, "");
    }
    // Construction fills the existing object, while a plain call returns the text as a primitive
    // value.
    if (call.construct && call.self)
      MakeStringObject(call.self, text);
    else
      call.result->Assign(context, text);
    return;
  }
  // Handled before the text of this is worked out, since it uses only its arguments. The extra
  // unit keeps the allocation from being zero bytes when there are none.
  if (index == 14) {
    char16_t* units = static_cast<char16_t*>(
        MemContext::Alloc(context, (static_cast<size_t>(call.argCount) + 1) * sizeof(char16_t)));
    if (!units) return;
    // Codes are cut to 16 bits, so 65601 gives the same unit as 65.
    for (int32_t i = 0; i < call.argCount; ++i) units[i] = static_cast<char16_t>(NatInt(player, call.args[i]) & 0xFFFF);
    NatSetUnits(player, call.result, units, 0, call.argCount);
    PlyxMem::FreeEntry(units);
    return;
  }
  // The string of this: a String object's own, else the conversion.
  NatValue self;
  // Index 2 accepts only real String objects and returns with no result for others; the remaining
  // methods convert whatever object they are called on.
  if (call.self) {
    if (call.self->ClassKind() == kClassString)
      self.Assign(context, call.self->Native()->associated);
    else if (index == 2)
      return;
    else
      self.SetObject(call.self);
  }
  NatWide s(player, self);
  const int32_t l = s.length;
  switch (index) {
    case 1:
    case 2:
      NatSetUnits(player, call.result, s.units, 0, l);
      break;
    case 3:
    case 4:
      // The case change happens in place on the private wide copy, so the original string is not
      // affected.
      if (s.units) {
        if (index == 3)
          PlyxStr::WideToUpper(s.units);
        else
          PlyxStr::WideToLower(s.units);
      }
      NatSetUnits(player, call.result, s.units, 0, l);
      break;
    case 5: {
      const int32_t i = call.argCount > 0 ? NatInt(player, call.args[0]) : 0;
      if (i < 0 || i >= l)
        call.result->SetChars(context, "");
      else
        NatSetUnits(player, call.result, s.units, i, i + 1);
      break;
    }
    case 6: {
      const double i = call.argCount > 0 ? player->ToNumber(call.args[0]) : 0;
      // The index is truncated and checked as a double, so a huge one is rejected before the cast
      // to int. An index of -0.5 truncates to zero and reads the first unit; a position outside
      // the text gives NaN.
      const double t = std::trunc(i);
      if (std::isnan(i) || t < 0 || t >= l)
        call.result->SetNumber(context, std::nan(""));
      else
        call.result->SetNumber(context, s.units[static_cast<int32_t>(t)]);
      break;
    }
    case 7: {
      char* out = player->ValueToString(self);
      // Each round replaces out with a longer copy and frees the previous one. If a join fails,
      // out becomes null, the loop ends and no result is set.
      for (int32_t i = 0; out && i < call.argCount; ++i) {
        char* part = player->ValueToString(call.args[i]);
        char* joined = PlyxStr::Concat(context, out, part ? part : "");
        if (part) PlyxMem::FreeEntry(part);
        PlyxMem::FreeEntry(out);
        out = joined;
      }
      if (out) {
        call.result->SetChars(context, out);
        PlyxMem::FreeEntry(out);
      }
      break;
    }
    case 8:
    case 9: {
      if (call.argCount < 1) break;
      NatWide needle(player, call.args[0]);
      const int32_t k = needle.length;
      // The last position where the needle still fits. Five units and a needle of two give 3; a
      // needle longer than the text makes it negative, so neither loop runs and the answer is -1.
      const int32_t last = l - k;
      int32_t found = -1;
      if (index == 8) {
        // An empty needle matches at the first position tried, so searching "abc" for it from 1
        // gives 1.
        int32_t start = NatGiven(call, 1) ? NatInt(player, call.args[1]) : 0;
        if (start < 0) start = 0;
        for (int32_t i = start; i <= last && found < 0; ++i)
          if (!k || PlyxStr::WideCompareN(s.units + i, needle.units, k) == 0) found = i;
      } else {
        // The backward search starts no later than the last fitting position, and a negative start
        // finds nothing.
        int32_t n = NatGiven(call, 1) ? NatInt(player, call.args[1]) : last;
        if (n > last) n = last;
        for (int32_t i = n; i >= 0 && found < 0; --i)
          if (!k || PlyxStr::WideCompareN(s.units + i, needle.units, k) == 0) found = i;
      }
      call.result->SetNumber(context, found);
      break;
    }
    case 10: {
      if (call.argCount < 1) break;
      const int32_t start = NatClamp(NatInt(player, call.args[0]), l);
      int32_t end = NatGiven(call, 1) ? NatClamp(NatInt(player, call.args[1]), l) : l;
      if (end < start) end = start;
      NatSetUnits(player, call.result, s.units, start, end);
      break;
    }
    case 11: {
      if (call.argCount < 1) break;
      // Unlike index 10, negative positions become 0 and reversed bounds are swapped: 3 and 1 on
      // "hello" give "el". A start at or past the end gives empty text, and this is tested before
      // the swap.
      int32_t start = NatInt(player, call.args[0]);
      int32_t end = NatGiven(call, 1) ? NatInt(player, call.args[1]) : l;
      if (end < 0) end = 0;
      if (end > l) end = l;
      if (start < 0) start = 0;
      if (start >= l) start = end = 0;
      if (end < start) {
        const int32_t t = start;
        start = end;
        end = t;
      }
      NatSetUnits(player, call.result, s.units, start, end);
      break;
    }
    case 12: {
      if (!NatNewArray(player, call.result)) break;
      ScriptObject* out = call.result->GetObject();
      auto piece = [&](int32_t from, int32_t to) {
        NatValue v;
        NatSetUnits(player, &v, s.units, from, to);
        NatAppend(out, v, context);
      };
      const bool separatorGiven = NatGiven(call, 0);
      // Empty text gives one empty piece, except with an empty separator, where the array stays
      // empty.
      if (l == 0) {
        if (separatorGiven) {
          NatWide sep(player, call.args[0]);
          if (sep.length == 0) break;
        }
        piece(0, 0);
        break;
      }
      if (!separatorGiven) {
        piece(0, l);
        break;
      }
      NatWide sep(player, call.args[0]);
      const int32_t k = sep.length;
      const bool limited = NatGiven(call, 1);
      const int32_t limit = limited ? NatInt(player, call.args[1]) : 0;
      int32_t p = 0;
      for (int32_t i = 0; i <= l;) {
        // Checked before each piece is added, so a limit of 0 or less gives an empty array.
        if (limited && static_cast<int32_t>(NatLength(out)) >= limit) break;
        if (k > 0) {
          // The end of the text is treated like a separator so that the last piece is also
          // emitted. For "a,b" the pieces are 0 to 1 and 2 to 3; "a," ends with an empty piece.
          if (i == l || (i + k <= l && PlyxStr::WideCompareN(s.units + i, sep.units, k) == 0)) {
            piece(p, i);
            p = i + k;
            i += k;
          } else {
            ++i;
          }
        } else {
          // An empty separator cuts the text into single units, and the round at i == l adds
          // nothing.
          if (i < l) piece(i, i + 1);
          ++i;
        }
      }
      break;
    }
    case 13: {
      if (call.argCount < 1) break;
      int32_t start = NatInt(player, call.args[0]);
      // A negative start counts from the end and stops at 0, so -2 on five units starts at 3.
      if (start < 0) start = l + start < 0 ? 0 : l + start;
      const double length = NatGiven(call, 1) ? NatInt(player, call.args[1]) : l;
      // The sum is made in doubles because start plus a large length could overflow an int.
      const double endValue = static_cast<double>(start) + length;
      const int32_t from = NatClamp(start, l);
      int32_t end = NatClamp(endValue, l);
      if (end < from) end = from;
      NatSetUnits(player, call.result, s.units, from, end);
      break;
    }
    default:
      break;
  }
}

// --- Math ----------------------------------------------------------------------------------

uint32_t NextRandom(PlayerCore* player) {
  uint32_t& state = player->RandomState();
  // A zero state would stay zero for ever under the shift and XOR, so it is seeded from the clock,
  // and from 1 if the clock gives zero too.
  if (state == 0) state = static_cast<uint32_t>(player->NowMs()) & 0x7FFFFFFF;
  if (state == 0) state = 1;
  // The bit shifted out decides whether the mask is applied: state 2 becomes 1, and state 1
  // becomes 0x48000000.
  const bool out = state & 1;
  state >>= 1;
  if (out) state ^= 0x48000000u;
  // Multiplications and left shifts are done on unsigned values, where wraparound is defined; the
  // right shifts use the signed value so that its sign is carried down.
  const int32_t x = static_cast<int32_t>(state * 71u);
  const int32_t h = static_cast<int32_t>((static_cast<uint32_t>(x) << 13) ^ static_cast<uint32_t>(x)) - (x >> 21);
  const uint32_t hu = static_cast<uint32_t>(h);
  const int32_t c = static_cast<int32_t>(((hu * (hu * hu * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu) + hu);
  return static_cast<uint32_t>(static_cast<int32_t>((static_cast<uint32_t>(c) << 13) ^ static_cast<uint32_t>(c)) -
                               (c >> 21)) &
         0x7FFFFFFFu;
}

void MathNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  const double nan = std::nan("");
  // Both arguments are converted before the method is chosen, and a missing one is NaN, which most
  // of the formulas below pass on.
  const double x = call.argCount > 0 ? player->ToNumber(call.args[0]) : nan;
  const double y = call.argCount > 1 ? player->ToNumber(call.args[1]) : nan;
  double r = nan;
  switch (index) {
    case 0: r = std::fabs(x); break;
    // No arguments give infinity, the starting value of a minimum. Only two arguments are looked
    // at, and with just one, y is NaN and so is the result.
    case 1: r = call.argCount == 0 ? INFINITY : (std::isnan(x) || std::isnan(y)) ? nan : (x < y ? x : y); break;
    case 2: r = call.argCount == 0 ? -INFINITY : (std::isnan(x) || std::isnan(y)) ? nan : (y < x ? x : y); break;
    case 3: r = std::sin(x); break;
    case 4: r = std::cos(x); break;
    case 5: r = std::atan2(x, y); break;
    case 6: r = std::tan(x); break;
    case 7: r = std::exp(x); break;
    case 8: r = std::log(x); break;
    case 9: r = std::sqrt(x); break;
    // Halves round towards positive infinity: 2.5 gives 3 and -2.5 gives -2.
    case 10: r = std::floor(x + 0.5); break;
    // Dividing by 2 to the 31st keeps the result at 0 or above and below 1, as the largest draw is
    // 2147483647.
    case 11: r = NextRandom(player) * (1.0 / 2147483648.0); break;
    case 12: r = std::floor(x); break;
    case 13: r = std::ceil(x); break;
    case 14: r = std::atan(x); break;
    case 15: r = std::asin(x); break;
    case 16: r = std::acos(x); break;
    case 17: r = std::pow(x, y); break;
    case 18:
      call.result->SetBoolean(std::isnan(x));
      return;
    case 19:
      call.result->SetBoolean(std::isfinite(x));
      return;
    default: break;
  }
  call.result->SetNumber(player->Context(), r);
}

// --- Color ---------------------------------------------------------------------------------

void ColorNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  if (!call.self) return;
  NatValue target;
  if (!player->GetMemberByName(call.self, "target", &target) || target.IsUndefined()) return;
  SpriteInstance* clip = nullptr;
  if (ScriptObject* o = PlayerCore::ObjectOfValue(target.Inner()); o && o->GetDisplayObject()) {
    clip = static_cast<SpriteInstance*>(o->GetDisplayObject());
  } else {
    char* path = player->ValueToString(target);
    clip = path ? FindChildByPath(player, player->FindLevelRoot(0), path) : nullptr;
    if (path) PlyxMem::FreeEntry(path);
  }
  DisplayNode* node = clip ? clip->Node() : nullptr;
  if (!node) return;
  // This is a working copy: the setters reach the end of the function, where it is written back,
  // while the getters return before that.
  ColorTransform ct = node->transform.color;
  // Channels: 0 alpha, 1 red, 2 green, 3 blue.
  ColorChannel& red = ct.channels[1];
  ColorChannel& green = ct.channels[2];
  ColorChannel& blue = ct.channels[3];
  switch (index) {
    case 0: {
      if (call.argCount < 1) return;
      const int32_t v = NatInt(player, call.args[0]);
      // With the multipliers at 0 only the offsets remain, which paints one solid colour. 0x336699
      // gives offsets 51, 102 and 153, and alpha is untouched.
      red.multiplier = green.multiplier = blue.multiplier = 0;
      red.offset = static_cast<int16_t>((v >> 16) & 255);
      green.offset = static_cast<int16_t>((v >> 8) & 255);
      blue.offset = static_cast<int16_t>(v & 255);
      break;
    }
    case 1: {
      ScriptObject* spec = call.argCount > 0 ? PlayerCore::ObjectOfValue(call.args[0].Inner()) : nullptr;
      if (!spec) return;
      const char letters[4] = {'r', 'g', 'b', 'a'};
      // Maps the letters r, g, b, a to their channel slots, since alpha is stored first.
      const int channel[4] = {1, 2, 3, 0};
      for (int c = 0; c < 4; ++c) {
        char name[3] = {letters[c], 'a', 0};
        NatValue v;
        // Only members present in the object change a channel; the rest keep their values. The
        // multiplier is given in percent and stored with 256 as 100 percent, so 50 becomes 128.
        if (spec->FindMember(name) && player->GetMemberByName(spec, name, &v))
          ct.channels[channel[c]].multiplier = static_cast<int16_t>(TruncateToInt32(player->ToNumber(v) * 256 / 100));
        name[1] = 'b';
        NatValue w;
        if (spec->FindMember(name) && player->GetMemberByName(spec, name, &w))
          ct.channels[channel[c]].offset = static_cast<int16_t>(NatInt(player, w));
      }
      break;
    }
    case 2:
      // Built from the offsets alone, each cut to one byte, so an offset of -1 reads back as 255.
      call.result->SetNumber(context, ((red.offset & 255) << 16) | ((green.offset & 255) << 8) | (blue.offset & 255));
      return;
    case 3: {
      if (!player->SetNewObject(call.result, false)) return;
      ScriptObject* out = call.result->GetObject();
      SetObjectPrototype(player, out, "Object");
      const char* names[8] = {"ra", "rb", "ga", "gb", "ba", "bb", "aa", "ab"};
      const int channel[4] = {1, 2, 3, 0};
      for (int c = 0; c < 4; ++c) {
        // Reverses the scaling used when setting, so a stored 128 reads as 50, while offsets are
        // passed through unscaled.
        out->SetMemberNumber(names[2 * c], ct.channels[channel[c]].multiplier * 100.0 / 256, false, 0);
        out->SetMemberNumber(names[2 * c + 1], ct.channels[channel[c]].offset, false, 0);
      }
      return;
    }
    default:
      return;
  }
  // The flags are derived from the channels, so they are computed after the edits and before the
  // node receives the transform.
  ColorTransform::ComputeFlags(&ct);
  node->SetColorTransform(ct);
  node->flags |= DisplayNode::kScriptControlled;
}

// --- timers --------------------------------------------------------------------------------

void TimerNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (index == 1) {
    if (call.argCount > 0 && !call.args[0].IsUndefined()) player->ClearTimer(NatInt(player, call.args[0]));
    return;
  }
  if (index != 0 && index != 2) return;
  if (call.argCount < 2 || call.args[1].IsUndefined()) return;
  ScriptObject* callee = PlayerCore::ObjectOfValue(call.args[0].Inner());
  if (!callee) return;
  double id = 0;
  // There are two argument layouts: a function, the delay and then its arguments, or an object, a
  // method name, the delay and then the arguments. The extra arguments therefore start at 2 or at
  // 3.
  if (callee->IsCallable()) {
    id = player->CreateTimer(callee, nullptr, NatInt(player, call.args[1]), call.args + 2,
                             static_cast<uint32_t>(call.argCount - 2), index == 0);
  } else {
    if (call.argCount < 3 || call.args[2].IsUndefined()) return;
    char* method = player->ValueToString(call.args[1]);
    if (!method) return;
    id = player->CreateTimer(callee, method, NatInt(player, call.args[2]), call.args + 3,
                             static_cast<uint32_t>(call.argCount - 3), index == 0);
    // The name is freed as soon as the timer exists, so CreateTimer must not keep this pointer.
    PlyxMem::FreeEntry(method);
  }
  // An id of 0 or less means that no timer was made, and the result stays unset.
  if (id > 0) call.result->SetNumber(player->Context(), id);
}

}  // namespace plyx
