#pragma once
// Interned names. One atom exists per distinct text (byte-exact); its count
// word holds the reference count in steps of 8 and three flags in the low
// bits. Decimal integer names also live in an integer index so that array
// indexes reach their atoms without formatting text.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class AtomTable;

struct IntegerNameCell {
  int32_t value;
  char* text;
};

struct ScriptAtom {
  static constexpr uint32_t kSlashPath = 1;
  static constexpr uint32_t kDotted = 2;
  static constexpr uint32_t kInteger = 4;
  static constexpr uint32_t kFlagMask = 7;
  static constexpr uint32_t kCountStep = 8;

  uint32_t countWord = kCountStep;
  uint32_t hash = 0;     // of the text, kept so that lookups and rehashes skip other names' texts
  void* text = nullptr;  // the characters, or an IntegerNameCell with kInteger
  ScriptAtom* next = nullptr;
  AtomTable* table = nullptr;

  uint32_t Flags() const { return countWord & kFlagMask; }
  uint32_t Count() const { return countWord >> 3; }
  const char* Chars() const;
  bool IsInteger() const { return (countWord & kInteger) != 0; }
  int32_t IntegerValue() const;
};

// Holder operations of atom references.
namespace ScriptAtomRef {
inline ScriptAtom* AddRef(ScriptAtom* atom) {
  if (atom) atom->countWord += ScriptAtom::kCountStep;
  return atom;
}
// The last reference removes the atom from its table.
void ReleaseLast(ScriptAtom* atom);
inline void Release(ScriptAtom* atom) {
  if (!atom) return;
  atom->countWord -= ScriptAtom::kCountStep;
  if (atom->countWord < ScriptAtom::kCountStep) ReleaseLast(atom);
}
inline const char* GetChars(const ScriptAtom* atom) { return atom ? atom->Chars() : nullptr; }
// Releases the holder's atom and takes the source's with one more reference.
void Assign(ScriptAtom** holder, ScriptAtom* source);
}  // namespace ScriptAtomRef

// Whether the text is a decimal integer name ("0", or a non-zero digit and
// digits, optionally after '-'); its value when it is.
bool IsIntegerName(const char* text, int32_t* value);
// The 16-bit name hash.
uint32_t AtomHash(const char* text);

// Chained index from integer to the atom of its decimal text.
class IntegerAtomIndex {
 public:
  struct Node {
    Node* next;
    int32_t key;
    ScriptAtom* atom;
  };
  static constexpr uint32_t kInitialBuckets = 99;

  explicit IntegerAtomIndex(MemContext* context) : context_(context) {}
  ~IntegerAtomIndex();
  bool Init();
  ScriptAtom* Find(int32_t key) const;
  bool Insert(int32_t key, ScriptAtom* atom);
  void Remove(int32_t key, const ScriptAtom* atom);
  uint32_t BucketCount() const { return bucketCount_; }
  uint32_t Count() const { return count_; }

 private:
  uint32_t BucketOf(int32_t key, uint32_t buckets) const {
    return static_cast<uint32_t>((static_cast<uint64_t>(static_cast<uint32_t>(key)) * 19991u) % buckets);
  }
  void Rehash(uint32_t buckets);

  MemContext* context_;
  Node** buckets_ = nullptr;
  uint32_t bucketCount_ = 0;
  uint32_t count_ = 0;
};

// The player's table of atoms.
class AtomTable {
 public:
  static constexpr uint32_t kFirstCapacity = 413;

  explicit AtomTable(MemContext* context) : context_(context), integers_(context) {}
  ~AtomTable();
  // Allocates the integer index; false when out of memory.
  bool Init();
  // The atom of the text with one more reference; null for null text or
  // when out of memory.
  ScriptAtom* Intern(const char* text);
  ScriptAtom* InternInteger(int32_t value);
  // Called by the last release.
  void Remove(ScriptAtom* atom);

  uint32_t Capacity() const { return capacity_; }
  uint32_t Count() const { return count_; }
  const IntegerAtomIndex& Integers() const { return integers_; }
  MemContext* Context() const { return context_; }

 private:
  bool Grow();
  // hash mod capacity without a division (a reciprocal kept per capacity).
  uint32_t BucketOf(uint32_t hash) const {
    return static_cast<uint32_t>((static_cast<unsigned __int128>(reciprocal_ * hash) * capacity_) >> 64);
  }

  MemContext* context_;
  ScriptAtom** buckets_ = nullptr;
  uint64_t reciprocal_ = 0;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  IntegerAtomIndex integers_;
};

// A growable array of pointers of the context.
struct PointerArray {
  MemContext* context = nullptr;
  void** items = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t highWater = 0;

  bool Grow();
  bool Push(void* item);
  void Free();
};

}  // namespace plyx
