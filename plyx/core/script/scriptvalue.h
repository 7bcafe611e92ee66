#pragma once
// Script values: one tagged machine word. The low three bits are the kind;
// small non-negative integers and the specials live in the word, every other
// kind points to an 8-byte-aligned record. Scripts never see these words and
// no stored format holds them, so the word is pointer-sized.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class PlayerCore;
class ScriptObject;
struct ScriptString;
struct ScriptAtom;
class DisplayObject;

struct ScriptValue {
  enum Kind : uint32_t {
    kInteger = 0,
    kNumber = 1,
    kSpecial = 2,
    kSpriteRef = 3,
    kString = 4,
    kUnused = 5,
    kObject = 6,
    kNamed = 7,
  };
  // Specials; their low five bits are the type code, bit 5 the truth bit.
  static constexpr uintptr_t kUndefined = 2;
  static constexpr uintptr_t kNull = 10;
  static constexpr uintptr_t kFalse = 18;
  static constexpr uintptr_t kTrue = 50;
  static constexpr uint32_t kTypeNull = 10;
  static constexpr uint32_t kTypeBoolean = 18;
  static constexpr uint32_t kMaxInline = 0x0FFFFFFF;

  uintptr_t word = kUndefined;

  ScriptValue() = default;
  // Values own records: copies go through Assign.
  ScriptValue(const ScriptValue&) = delete;
  ScriptValue& operator=(const ScriptValue&) = delete;

  uint32_t GetKind() const { return static_cast<uint32_t>(word & 7); }
  void* Payload() const { return reinterpret_cast<void*>(word & ~static_cast<uintptr_t>(7)); }
  // A named value's inner value, else the value itself.
  const ScriptValue& Inner() const;
  ScriptValue& Inner();

  // Integers and specials hold no record: clearing them releases nothing.
  static bool HoldsNoRecord(uintptr_t w) { return ((0x05u >> (w & 7)) & 1u) != 0; }
  void Clear() {
    if (HoldsNoRecord(word)) {
      word = kUndefined;
      return;
    }
    ClearRecord();
  }
  void Assign(MemContext* context, const ScriptValue& source) {
    // Integers and specials over a value that holds no record: a plain copy.
    if (HoldsNoRecord(source.word) && HoldsNoRecord(word)) {
      word = source.word;
      return;
    }
    AssignRecord(context, source);
  }
  void AssignInto(MemContext* context, const ScriptValue& source);
  void Move(ScriptValue& source) {
    if (&source == this) return;
    if ((word & 7) != kNamed && (source.word & 7) != kNamed) {
      Clear();
      word = source.word;
      source.word = kUndefined;
      return;
    }
    MoveNamed(source);
  }
  void SetNumber(MemContext* context, double number);
  void UpdateNumber(MemContext* context, double number);
  void SetInteger(MemContext* context, int32_t number);
  void SetBoolean(bool flag);
  void SetNull();
  void SetString(ScriptString* record);
  void SetChars(MemContext* context, const char* utf8);
  void SetObject(ScriptObject* object);
  // A new plain or function object, or an empty Array, of the player on its
  // collectable list; false when out of memory (the value is undefined).
  bool SetNewObject(PlayerCore* player, bool function);
  bool SetNewArray(PlayerCore* player);
  void ConstructFromObject(ScriptObject* object);
  // Names the value (null: back to its inner value). False when out of
  // memory; the value is then unchanged.
  bool SetName(MemContext* context, ScriptAtom* name);
  ScriptAtom* GetName() const;

  uint32_t GetType() const;
  bool IsSpecial() const;
  bool IsTrue() const;
  bool IsZeroLike() const;
  bool IsUndefined() const { return Inner().word == kUndefined; }
  bool IsNullOrUndefined() const { return Inner().word == kUndefined || Inner().word == kNull; }
  bool IsNumber() const { return GetType() <= kNumber; }
  double GetNumber() const;
  int32_t ToInt() const;
  ScriptObject* GetObject() const;
  ScriptString* GetString() const;
  // "" for anything but a non-empty string.
  const char* GetChars() const;
  ScriptObject* GetSprite() const;
  DisplayObject* GetDisplayObject() const;

 private:
  void ClearRecord();
  void AssignRecord(MemContext* context, const ScriptValue& source);
  void MoveNamed(ScriptValue& source);
};
static_assert(sizeof(ScriptValue) == sizeof(void*), "a value is one word");

// Named-value cell: the variable path travels with the value.
struct NamedCell {
  ScriptAtom* name;
  ScriptValue inner;
};

// How values hold a display object's script object. A display object keeps
// one for itself (count 1 for the display object) and every value that holds
// the clip adds one.
struct SpriteReference {
  PlayerCore* player = nullptr;
  ScriptObject* object = nullptr;  // counted only with owns set
  int32_t refCount = 0;
  uintptr_t scopeWords[2] = {0, 0};
  char* path = nullptr;
  uint8_t owns = 0;

  static SpriteReference* Create(PlayerCore* player, MemContext* context, ScriptObject* object, bool owns);
  void AddRef() { ++refCount; }
  void Release();
  // The referenced object; null when it is gone.
  ScriptObject* Resolve() const;
};

// Values in a block of the context: every one is cleared, the block freed.
namespace ValueArray {
void Release(ScriptValue* values, uint32_t count);
// Releases the old block and takes over the new one with its count.
void Replace(ScriptValue** values, uint32_t* count, ScriptValue* fresh, uint32_t freshCount);
}

}  // namespace plyx
