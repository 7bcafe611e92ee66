/*
 * Interns names so that equal texts share one ScriptAtom and can be compared by pointer. Intern
 * hashes the text, searches a chained table and, on a miss, builds an atom that owns a copy of the
 * characters. Names that read as decimal integers also go into IntegerAtomIndex, where
 * InternInteger looks first. The caller owns the reference it gets back; the last release arrives
 * at AtomTable::Remove, which unlinks the atom from both structures and frees it. AtomTable::Init
 * must have succeeded before integer names can be interned. PointerArray is a separate growable
 * list.
 */
#include "plyx/core/script/scriptatom.h"

#include <array>
#include <cstring>
#include <new>

#include "plyx/classes/text/textutil.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// A fixed permutation of 0-255 (a shuffle driven by a linear congruential
// sequence, made at compile time).
constexpr std::array<uint8_t, 256> MakeAtomPermutation() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  uint32_t state = 0x2545F491u;
  // Each place from the top down is swapped with one at or below it. Values are only swapped, so
  // each of the 256 stays present exactly once.
  for (int i = 255; i > 0; --i) {
    state = state * 1664525u + 1013904223u;
    const int j = static_cast<int>((state >> 8) % static_cast<uint32_t>(i + 1));
    const uint8_t tmp = t[i];
    t[i] = t[j];
    t[j] = tmp;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kAtomPermutation = MakeAtomPermutation();

// Fills the buffer backwards from one past its end and returns the first character, which is
// usually not the start of the buffer. The longest result, "-2147483648", needs 12 bytes with its
// terminator.
char* AtomDecimalText(char* end, int32_t value) {
  // Digits of the magnitude, also for the most negative value.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  *--end = 0;
  // The body runs before the test so that 0 still gives one digit.
  do {
    *--end = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) *--end = '-';
  return end;
}

}  // namespace

// Runs two table-driven bytes over the text, started one apart, and joins them as high and low
// byte. One character skips the loop: "A" gives 65 and 66, so 65 * 256 + 66 = 16706. Null and
// empty text hash to 0.
uint32_t AtomHash(const char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  if (!p || !*p) return 0;
  uint32_t a = p[0];
  uint32_t b = (p[0] + 1u) & 0xFF;
  const uint8_t* t = kAtomPermutation.data();
  for (uint32_t c = *++p; c; c = *++p) {
    a = t[a ^ c];
    b = t[b ^ c];
  }
  return a << 8 | b;
}

bool IsIntegerName(const char* text, int32_t* value) {
  if (!text || !*text) return false;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // A leading zero is accepted only as the whole name, so "007" and "-0" remain ordinary text
  // names, distinct from "7" and "0".
  if (*p == '0') {
    if (negative || p[1]) return false;
    if (value) *value = 0;
    return true;
  }
  if (*p < '1' || *p > '9') return false;
  uint32_t v = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10u + static_cast<uint32_t>(*p - '0');  // 32-bit accumulation
  }
  // Negating in unsigned arithmetic also covers the lowest value: "-2147483648" accumulates
  // 2147483648, which has no positive int32_t form.
  if (value) *value = static_cast<int32_t>(negative ? 0u - v : v);
  return true;
}

const char* ScriptAtom::Chars() const {
  if (!text) return nullptr;
  return IsInteger() ? static_cast<const IntegerNameCell*>(text)->text : static_cast<const char*>(text);
}

int32_t ScriptAtom::IntegerValue() const {
  return IsInteger() ? static_cast<const IntegerNameCell*>(text)->value : 0;
}

namespace ScriptAtomRef {

void ReleaseLast(ScriptAtom* atom) { atom->table->Remove(atom); }

// The source gains its reference before the old atom loses one. Either side may be null, since
// AddRef and Release both ignore null.
void Assign(ScriptAtom** holder, ScriptAtom* source) {
  if (*holder == source) return;
  AddRef(source);
  Release(*holder);
  *holder = source;
}

}  // namespace ScriptAtomRef

// --- integer index ------------------------------------------------------------------

IntegerAtomIndex::~IntegerAtomIndex() {
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    for (Node* n = buckets_[b]; n;) {
      Node* next = n->next;
      PlyxMem::FreeEntry(n);
      n = next;
    }
  }
  if (buckets_) PlyxMem::FreeEntry(buckets_);
}

bool IntegerAtomIndex::Init() {
  buckets_ = static_cast<Node**>(MemContext::Alloc(context_, kInitialBuckets * sizeof(Node*)));
  if (!buckets_) return false;
  std::memset(buckets_, 0, kInitialBuckets * sizeof(Node*));
  bucketCount_ = kInitialBuckets;
  return true;
}

ScriptAtom* IntegerAtomIndex::Find(int32_t key) const {
  if (!bucketCount_) return nullptr;
  for (Node* n = buckets_[BucketOf(key, bucketCount_)]; n; n = n->next)
    if (n->key == key) return n->atom;
  return nullptr;
}

// The index stores the atom without adding a reference, so AtomTable::Remove has to take the entry
// out before the atom is freed.
bool IntegerAtomIndex::Insert(int32_t key, ScriptAtom* atom) {
  if (!bucketCount_) return false;
  Node* node = static_cast<Node*>(MemContext::Alloc(context_, sizeof(Node)));
  if (!node) return false;
  const uint32_t b = BucketOf(key, bucketCount_);
  *node = Node{buckets_[b], key, atom};
  buckets_[b] = node;
  // The 99th entry in 99 buckets grows the table to 199. The node is already linked, so a failed
  // Rehash only leaves longer chains and the insert still succeeds.
  if (++count_ >= bucketCount_) Rehash(bucketCount_ * 2 + 1);
  return true;
}

void IntegerAtomIndex::Rehash(uint32_t buckets) {
  Node** fresh = static_cast<Node**>(MemContext::Alloc(context_, buckets * sizeof(Node*)));
  if (!fresh) return;  // the table stays as it was
  std::memset(fresh, 0, buckets * sizeof(Node*));
  for (uint32_t b = 0; b < bucketCount_; ++b) {
    for (Node* n = buckets_[b]; n;) {
      Node* next = n->next;
      const uint32_t nb = BucketOf(n->key, buckets);
      n->next = fresh[nb];
      fresh[nb] = n;
      n = next;
    }
  }
  PlyxMem::FreeEntry(buckets_);
  buckets_ = fresh;
  bucketCount_ = buckets;
}

void IntegerAtomIndex::Remove(int32_t key, const ScriptAtom* atom) {
  if (!bucketCount_) return;
  for (Node** link = &buckets_[BucketOf(key, bucketCount_)]; *link; link = &(*link)->next) {
    // The atom is compared as well as the key, so that only the entry of this very atom is
    // dropped.
    if ((*link)->key == key && (*link)->atom == atom) {
      Node* dead = *link;
      *link = dead->next;
      PlyxMem::FreeEntry(dead);
      --count_;
      return;
    }
  }
}

// --- atom table ---------------------------------------------------------------------

AtomTable::~AtomTable() {
  // Atoms still held when the player goes are freed with the table.
  for (uint32_t b = 0; b < capacity_; ++b) {
    for (ScriptAtom* a = buckets_[b]; a;) {
      ScriptAtom* next = a->next;
      if (a->IsInteger()) {
        IntegerNameCell* cell = static_cast<IntegerNameCell*>(a->text);
        PlyxMem::FreeEntry(cell->text);
        PlyxMem::FreeEntry(cell);
      } else {
        PlyxMem::FreeEntry(a->text);
      }
      PlyxMem::FreeEntry(a);
      a = next;
    }
  }
  if (buckets_) PlyxMem::FreeEntry(buckets_);
}

bool AtomTable::Init() { return integers_.Init(); }

// Capacities run 413, 827, 1655 and so on. Failure matters only for the first allocation; later
// the old buckets keep working with longer chains.
bool AtomTable::Grow() {
  const uint32_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2 + 1;
  ScriptAtom** fresh = static_cast<ScriptAtom**>(MemContext::Alloc(context_, capacity * sizeof(ScriptAtom*)));
  if (!fresh) return buckets_ != nullptr;  // the old table stays in use
  std::memset(fresh, 0, capacity * sizeof(ScriptAtom*));
  const uint32_t oldCapacity = capacity_;
  capacity_ = capacity;
  // BucketOf reads both capacity_ and reciprocal_, so the two change together and before any atom
  // is moved. With capacity 413, hash 415 lands in bucket 2.
  reciprocal_ = UINT64_MAX / capacity + 1;
  for (uint32_t b = 0; b < oldCapacity; ++b) {
    for (ScriptAtom* a = buckets_[b]; a;) {
      ScriptAtom* next = a->next;
      const uint32_t nb = BucketOf(a->hash);
      a->next = fresh[nb];
      fresh[nb] = a;
      a = next;
    }
  }
  if (buckets_) PlyxMem::FreeEntry(buckets_);
  buckets_ = fresh;
  return true;
}

ScriptAtom* AtomTable::Intern(const char* text) {
  if (!text) return nullptr;
  // Growing comes before the bucket is computed, because a new capacity changes it. The first call
  // on an empty table allocates the buckets here.
  if (count_ >= capacity_ && !Grow()) return nullptr;
  const uint32_t hash = AtomHash(text);
  const uint32_t b = BucketOf(hash);
  for (ScriptAtom* a = buckets_[b]; a; a = a->next) {
    // Different texts can share a 16-bit hash, so a hash match still needs the text comparison.
    if (a->hash == hash && std::strcmp(a->Chars(), text) == 0) return ScriptAtomRef::AddRef(a);
  }
  void* block = MemContext::Alloc(context_, sizeof(ScriptAtom));
  if (!block) return nullptr;
  ScriptAtom* atom = new (block) ScriptAtom();
  atom->table = this;
  atom->hash = hash;
  int32_t value = 0;
  const bool integer = IsIntegerName(text, &value);
  char* copy = PlyxStr::Duplicate(context_, text);
  if (!copy) {
    PlyxMem::FreeEntry(atom);
    return nullptr;
  }
  if (integer) {
    IntegerNameCell* cell = static_cast<IntegerNameCell*>(MemContext::Alloc(context_, sizeof(IntegerNameCell)));
    if (!cell) {
      PlyxMem::FreeEntry(copy);
      PlyxMem::FreeEntry(atom);
      return nullptr;
    }
    *cell = IntegerNameCell{value, copy};
    atom->text = cell;
    atom->countWord |= ScriptAtom::kInteger;
    if (!integers_.Insert(value, atom)) {
      // Without its index entry the integer atom could not be found by
      // value; fail the intern rather than keep a half-entered atom.
      PlyxMem::FreeEntry(copy);
      PlyxMem::FreeEntry(cell);
      PlyxMem::FreeEntry(atom);
      return nullptr;
    }
  } else {
    atom->text = copy;
    const bool dotted = std::strpbrk(text, ".:") != nullptr;
    if (dotted)
      atom->countWord |= ScriptAtom::kDotted;
    else if (std::strchr(text, '/'))
      atom->countWord |= ScriptAtom::kSlashPath;
  }
  // Nothing after the index insertion can fail, so an atom is either in both structures or in
  // neither. It starts with one reference, which belongs to the caller.
  atom->next = buckets_[b];
  buckets_[b] = atom;
  ++count_;
  return atom;
}

ScriptAtom* AtomTable::InternInteger(int32_t value) {
  if (ScriptAtom* a = integers_.Find(value)) return ScriptAtomRef::AddRef(a);
  char digits[16];
  // On an index miss the decimal text goes through Intern, which also adds the index entry, so the
  // next call with this value is found without formatting.
  return Intern(AtomDecimalText(digits + sizeof(digits), value));
}

void AtomTable::Remove(ScriptAtom* atom) {
  // The integer value lives in the cell that is freed below, so the index entry has to go first.
  if (atom->IsInteger()) integers_.Remove(atom->IntegerValue(), atom);
  if (capacity_) {
    for (ScriptAtom** link = &buckets_[BucketOf(atom->hash)]; *link; link = &(*link)->next) {
      if (*link == atom) {
        *link = atom->next;
        --count_;
        break;
      }
    }
  }
  if (atom->IsInteger()) {
    IntegerNameCell* cell = static_cast<IntegerNameCell*>(atom->text);
    PlyxMem::FreeEntry(cell->text);
    PlyxMem::FreeEntry(cell);
  } else {
    PlyxMem::FreeEntry(atom->text);
  }
  atom->~ScriptAtom();
  PlyxMem::FreeEntry(atom);
}

// --- pointer array ------------------------------------------------------------------

bool PointerArray::Grow() {
  // Capacities run 16, 36, 76. The old block is freed only after the copy, so a failed allocation
  // leaves the array intact.
  const uint32_t fresh = capacity == 0 ? 16 : capacity * 2 + 4;
  void** block = static_cast<void**>(MemContext::Alloc(context, fresh * sizeof(void*)));
  if (!block) return false;
  if (count) std::memcpy(block, items, count * sizeof(void*));
  if (items) PlyxMem::FreeEntry(items);
  items = block;
  capacity = fresh;
  return true;
}

bool PointerArray::Push(void* item) {
  if (count == capacity && !Grow()) return false;
  items[count] = item;
  // Moves only when the array is filled beyond its earlier peak; if count is lowered and refilled,
  // the peak stays.
  if (highWater == count) ++highWater;
  ++count;
  return true;
}

void PointerArray::Free() {
  if (items) PlyxMem::FreeEntry(items);
  items = nullptr;
  capacity = count = highWater = 0;
}

}  // namespace plyx
