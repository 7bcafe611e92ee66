/*
 * Stores script values as tagged words and manages the records behind them. Setters clear the old
 * content, then store an inline word or a pointer with its kind in the low bits. Strings, objects
 * and clip references are shared by count, while a number's cell belongs to one value; if such a
 * cell cannot be allocated, the value is left undefined. A name wraps the content in a cell, which
 * the content readers look through with Inner. Display objects are held through a SpriteReference.
 */
#include "plyx/core/script/scriptvalue.h"

#include <cmath>
#include <limits>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/script/scriptatom.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/core/script/scriptstring.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// The record must lie on a multiple of 8 to leave the low bits free: 0x1000 with kString becomes
// 0x1004.
uintptr_t TagWord(const void* record, uint32_t kind) { return reinterpret_cast<uintptr_t>(record) | kind; }

double* NumberCellOf(const ScriptValue& v) { return static_cast<double*>(v.Payload()); }
NamedCell* NamedCellOf(const ScriptValue& v) { return static_cast<NamedCell*>(v.Payload()); }

// Stores a fresh copy of source (never named) into a value that holds
// nothing.
void CopyPlain(MemContext* context, ScriptValue& dest, const ScriptValue& source) {
  // dest.word is overwritten without a release and stays as it was when an allocation fails. A
  // pointer kind below 8 has no record, so nothing is copied.
  const uintptr_t w = source.word;
  switch (source.GetKind()) {
    case ScriptValue::kInteger:
    case ScriptValue::kSpecial:
      dest.word = w;
      return;
    case ScriptValue::kNumber: {
      if (w < 8) return;
      // Each value needs its own cell because UpdateNumber writes in place; a shared cell would
      // change other values too.
      void* cell = MemContext::AllocDouble(context);
      if (!cell) return;
      *static_cast<double*>(cell) = *NumberCellOf(source);
      dest.word = TagWord(cell, ScriptValue::kNumber);
      return;
    }
    case ScriptValue::kSpriteRef:
      if (w < 8) return;
      static_cast<SpriteReference*>(source.Payload())->AddRef();
      dest.word = w;
      return;
    case ScriptValue::kString:
      if (w < 8) return;
      static_cast<ScriptString*>(source.Payload())->AddRef();
      dest.word = w;
      return;
    case ScriptValue::kObject:
      if (w < 8) return;
      static_cast<ScriptObject*>(source.Payload())->AddRef();
      dest.word = w;
      return;
    default:
      return;  // kind 5 and named cells (handled by the callers)
  }
}

}  // namespace

const ScriptValue& ScriptValue::Inner() const {
  if (GetKind() == kNamed && word >= 8) return NamedCellOf(*this)->inner;
  return *this;
}

ScriptValue& ScriptValue::Inner() {
  if (GetKind() == kNamed && word >= 8) return NamedCellOf(*this)->inner;
  return *this;
}

void ScriptValue::ClearRecord() {
  const uintptr_t w = word;
  // Reset before anything is released, so code reached from the release finds undefined here and
  // not a pointer to a dying record.
  word = kUndefined;
  // Integers 0 to 6 and the specials: nothing to release.
  if (w < 51 && (w & 7) != kNumber) return;
  switch (w & 7) {
    case kNumber:
      if (w >= 8) PlyxMem::FreeEntry(reinterpret_cast<void*>(w & ~uintptr_t(7)));
      return;
    case kSpriteRef:
      if (w >= 8) reinterpret_cast<SpriteReference*>(w & ~uintptr_t(7))->Release();
      return;
    case kString:
      if (w >= 8) reinterpret_cast<ScriptString*>(w & ~uintptr_t(7))->Release();
      return;
    case kObject:
      if (w >= 8) reinterpret_cast<ScriptObject*>(w & ~uintptr_t(7))->Release();
      return;
    case kNamed:
      if (w >= 8) {
        NamedCell* cell = reinterpret_cast<NamedCell*>(w & ~uintptr_t(7));
        // Freeing the cell alone would leave the inner record and the name counted.
        cell->inner.Clear();
        ScriptAtomRef::Release(cell->name);
        PlyxMem::FreeEntry(cell);
      }
      return;
    default:
      return;
  }
}

void ScriptValue::AssignRecord(MemContext* context, const ScriptValue& source) {
  if (&source == this || source.word == word) return;
  // The destination's object may be what keeps the source alive.
  ScriptObject* held = GetKind() == kObject && word >= 8 ? static_cast<ScriptObject*>(Payload()) : nullptr;
  // This extra count is given back only after the last read of source.
  if (held) held->AddRef();
  Clear();
  if (source.GetKind() == kNamed) {
    if (source.word >= 8) {
      const NamedCell* from = NamedCellOf(source);
      void* block = MemContext::AllocBox(context);
      if (block) {
        // The copy gets its own cell, so renaming one value leaves the other alone.
        NamedCell* cell = new (block) NamedCell{ScriptAtomRef::AddRef(from->name), ScriptValue()};
        CopyPlain(context, cell->inner, from->inner);
        word = TagWord(cell, kNamed);
      }
    }
  } else {
    CopyPlain(context, *this, source);
  }
  if (held) held->Release();
}

// Only the content is assigned: the destination keeps its own name, whereas Assign replaces the
// whole value, name included.
void ScriptValue::AssignInto(MemContext* context, const ScriptValue& source) {
  const ScriptValue& plain = source.Inner();
  ScriptValue& dest = Inner();
  if (&plain == &dest) return;
  dest.Assign(context, plain);
}

void ScriptValue::MoveNamed(ScriptValue& source) {
  ScriptValue& dest = Inner();
  dest.Clear();
  if (source.GetKind() == kNamed && source.word >= 8) {
    NamedCell* cell = NamedCellOf(source);
    dest.word = cell->inner.word;
    // Emptied first, or the Clear below would release the record that dest now owns.
    cell->inner.word = kUndefined;
    source.Clear();
    return;
  }
  dest.word = source.word;
  source.word = kUndefined;
}

// Whole numbers from 0 to kMaxInline go into the word, so 5.0 becomes 40; 2.5 and -1 need a cell.
// Clear also drops a name.
void ScriptValue::SetNumber(MemContext* context, double number) {
  Clear();
  // NaN compares unordered and so never takes the inline branch; -0
  // truncates to 0 and compares equal, so it is stored as the integer 0.
  if (number >= 0.0 && number <= static_cast<double>(kMaxInline)) {
    // The range test must come first, because converting a double outside int32_t is undefined.
    const int32_t i = static_cast<int32_t>(number);
    if (static_cast<double>(i) == number) {
      word = static_cast<uintptr_t>(i) << 3;
      return;
    }
  }
  void* cell = MemContext::AllocDouble(context);
  if (!cell) return;
  *static_cast<double*>(cell) = number;
  word = TagWord(cell, kNumber);
}

// Writes through a name and reuses the cell where it can: 2.5 becomes 3.5 in place, while 4.0 goes
// to SetNumber, which frees the cell and stores 32.
void ScriptValue::UpdateNumber(MemContext* context, double number) {
  ScriptValue& v = Inner();
  if (v.GetKind() == kNumber && v.word >= 8) {
    const bool inlineable = number >= 0.0 && number <= static_cast<double>(kMaxInline) &&
                            static_cast<double>(static_cast<int32_t>(number)) == number;
    if (!inlineable) {
      *NumberCellOf(v) = number;
      return;
    }
  }
  v.SetNumber(context, number);
}

void ScriptValue::SetInteger(MemContext* context, int32_t number) {
  // The cast makes negatives large, so one test covers both ends: -1 becomes 0xFFFFFFFF and takes
  // a cell.
  if (static_cast<uint32_t>(number) <= kMaxInline) {
    Clear();
    word = static_cast<uintptr_t>(number) << 3;
    return;
  }
  SetNumber(context, static_cast<double>(number));
}

void ScriptValue::SetBoolean(bool flag) {
  Clear();
  word = flag ? kTrue : kFalse;
}

void ScriptValue::SetNull() {
  Clear();
  word = kNull;
}

void ScriptValue::SetString(ScriptString* record) {
  // Counted before Clear, which could otherwise free this same record.
  if (record) record->AddRef();
  Clear();
  if (record) word = TagWord(record, kString);
}

void ScriptValue::SetChars(MemContext* context, const char* utf8) {
  Clear();
  ScriptString* record = ScriptString::Create(context, utf8);
  // The count of 1 from Create becomes this value's reference.
  if (record) word = TagWord(record, kString);
}

void ScriptValue::SetObject(ScriptObject* object) {
  // GetObject looks through a name, so a named value already holding this object keeps its name.
  if (object && GetObject() == object) return;
  if (object && GetKind() == kSpriteRef && word >= 8 &&
      static_cast<SpriteReference*>(Payload())->object == object)
    return;
  if (object) object->AddRef();  // keeps it alive across the release below
  Clear();
  if (!object) return;
  ConstructFromObject(object);
  object->Release();
}

// The old word is overwritten without a release, so the value must hold nothing on entry. An
// object with a display object is stored as a clip reference, for which GetObject returns null.
void ScriptValue::ConstructFromObject(ScriptObject* object) {
  word = kUndefined;
  if (!object) return;
  if (object->GetDisplayObject()) {
    SpriteReference* ref = object->EnsureSpriteReference();
    if (!ref) return;
    ref->AddRef();
    word = TagWord(ref, kSpriteRef);
    return;
  }
  object->AddRef();
  word = TagWord(object, kObject);
}

// The content's word moves into or out of the cell unchanged, so the count of its record stays the
// same.
bool ScriptValue::SetName(MemContext* context, ScriptAtom* name) {
  if (GetKind() == kNamed && word >= 8) {
    NamedCell* cell = NamedCellOf(*this);
    if (name) {
      ScriptAtomRef::Assign(&cell->name, name);
      return true;
    }
    const uintptr_t inner = cell->inner.word;
    cell->inner.word = kUndefined;
    ScriptAtomRef::Release(cell->name);
    PlyxMem::FreeEntry(cell);
    word = inner;
    return true;
  }
  if (!name) return true;
  void* block = MemContext::AllocBox(context);
  if (!block) return false;
  NamedCell* cell = new (block) NamedCell{ScriptAtomRef::AddRef(name), ScriptValue()};
  cell->inner.word = word;
  word = TagWord(cell, kNamed);
  return true;
}

ScriptAtom* ScriptValue::GetName() const {
  return GetKind() == kNamed && word >= 8 ? NamedCellOf(*this)->name : nullptr;
}

// The low five bits give both booleans one type: kTrue is 50, and 50 & 0x1F is 18, the value of
// kFalse.
uint32_t ScriptValue::GetType() const {
  const ScriptValue& v = Inner();
  const uint32_t kind = v.GetKind();
  return kind == kSpecial ? static_cast<uint32_t>(v.word & 0x1F) : kind;
}

bool ScriptValue::IsSpecial() const { return Inner().GetKind() == kSpecial; }

bool ScriptValue::IsTrue() const { return Inner().word == kTrue; }

// Words below 8 are the integer 0, undefined (2) and pointer kinds without a record. Null (10) and
// false (18) are not zero here.
bool ScriptValue::IsZeroLike() const {
  const ScriptValue& v = Inner();
  if (v.GetKind() == kNumber && v.word >= 8) return *NumberCellOf(v) == 0.0;
  return v.word < 8;
}

// Meaningful only when IsNumber holds; other kinds yield their shifted word, so true (50) reads as
// 6.
double ScriptValue::GetNumber() const {
  const ScriptValue& v = Inner();
  if (v.GetKind() == kNumber && v.word >= 8) return *NumberCellOf(v);
  return static_cast<double>(v.word >> 3);
}

int32_t ScriptValue::ToInt() const {
  const ScriptValue& v = Inner();
  if (v.GetKind() == kNumber && v.word >= 8) {
    const double d = std::trunc(*NumberCellOf(v));
    // The negated test also catches NaN, which fails both comparisons. In range, truncation goes
    // toward zero, so -2.7 gives -2.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
  }
  return static_cast<int32_t>(v.word >> 3);
}

ScriptObject* ScriptValue::GetObject() const {
  const ScriptValue& v = Inner();
  return v.GetKind() == kObject ? static_cast<ScriptObject*>(v.Payload()) : nullptr;
}

ScriptString* ScriptValue::GetString() const {
  const ScriptValue& v = Inner();
  return v.GetKind() == kString ? static_cast<ScriptString*>(v.Payload()) : nullptr;
}

const char* ScriptValue::GetChars() const {
  const ScriptString* s = GetString();
  return s && s->utf8 ? s->utf8 : "";
}

ScriptObject* ScriptValue::GetSprite() const {
  const ScriptValue& v = Inner();
  if (v.GetKind() != kSpriteRef || v.word < 8) return nullptr;
  return static_cast<SpriteReference*>(v.Payload())->Resolve();
}

DisplayObject* ScriptValue::GetDisplayObject() const {
  ScriptObject* object = GetSprite();
  if (!object) object = GetObject();
  return object ? object->GetDisplayObject() : nullptr;
}

// The new reference starts with a count of 0; its first holder must call AddRef.
SpriteReference* SpriteReference::Create(PlayerCore* player, MemContext* context, ScriptObject* object, bool owns) {
  void* block = MemContext::AllocCoreRecord(context);
  if (!block) return nullptr;
  SpriteReference* ref = new (block) SpriteReference();
  ref->player = player;
  ref->owns = owns ? 1 : 0;
  if (owns && object && object->GetDisplayObject()) {
    // The path alone then reaches the clip; the path builder comes with
    // target paths.
    return ref;
  }
  ref->object = object;
  // Counted only with owns, the same condition under which Release gives it back.
  if (owns && object) object->AddRef();
  return ref;
}

void SpriteReference::Release() {
  if (--refCount > 0) return;
  if (owns && object) object->Release();
  if (path) PlyxMem::FreeEntry(path);
  this->~SpriteReference();
  PlyxMem::FreeEntry(this);
}

ScriptObject* SpriteReference::Resolve() const { return object; }

namespace ValueArray {
void Release(ScriptValue* values, uint32_t count) {
  if (!values) return;
  // ScriptValue has no destructor, so freeing the block alone would leave its records counted.
  for (uint32_t i = 0; i < count; ++i) values[i].Clear();
  PlyxMem::FreeEntry(values);
}

// The old block is freed first, so fresh must be a separate block; ownership of it passes to
// *values.
void Replace(ScriptValue** values, uint32_t* count, ScriptValue* fresh, uint32_t freshCount) {
  Release(*values, *count);
  *values = fresh;
  *count = freshCount;
}
}  // namespace ValueArray

}  // namespace plyx
