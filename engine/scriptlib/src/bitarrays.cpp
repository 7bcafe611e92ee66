// Bit arrays (MTH_ArrayIntBit*): an int array of the running script used
// as flags, bit n being bit (n AND 31) of element n >> 5; and the reset of
// a vector array. Bit numbers, ranges and lists come from scripts: every
// element touched must lie in the running script's memory and bit numbers
// must not be negative, or the code stops; a range whose first bit comes
// after its last changes nothing.
#include <cstring>

#include "scriptlib/autowrap.h"
#include "script/dataopcodes.h"

namespace mth_bits {

// Native callers pass their own arrays; script arrays are checked.
bool Owned(bool checked, const void* p, uint64_t size) { return !checked || AIIsScriptMemory(p, size); }

// The element holding bit n, or null when it is not the script's.
uint32_t* ElementOf(void* bits, int32_t n, bool checked) {
  if (bits == nullptr || n < 0) return nullptr;
  uint32_t* element = static_cast<uint32_t*>(bits) + (n >> 5);
  return Owned(checked, element, 4) ? element : nullptr;
}

enum class BitOp { kSet, kClear, kChange };

bool ApplyBit(void* bits, int32_t n, BitOp op, bool checked) {
  uint32_t* element = ElementOf(bits, n, checked);
  if (element == nullptr) return false;
  const uint32_t mask = 1u << (n & 31);
  if (op == BitOp::kSet) *element |= mask;
  if (op == BitOp::kClear) *element &= ~mask;
  if (op == BitOp::kChange) *element ^= mask;
  return true;
}

// Word-wise: partial first and last elements, whole ones between.
bool ApplyRange(void* bits, int32_t first, int32_t last, bool set, bool checked) {
  if (bits == nullptr || first < 0) return false;
  if (last < first) return true;
  auto* words = static_cast<uint32_t*>(bits);
  const int32_t a = first >> 5, b = last >> 5;
  if (!Owned(checked, words + a, uint64_t(b - a + 1) * 4)) return false;
  const uint32_t low = ~0u << (first & 31), high = ~0u >> (31 - (last & 31));
  for (int32_t i = a; i <= b; ++i) {
    uint32_t mask = ~0u;
    if (i == a) mask &= low;
    if (i == b) mask &= high;
    words[i] = set ? (words[i] | mask) : (words[i] & ~mask);
  }
  return true;
}

// Expected-value lists. Returns -1 when an element or a list lies outside
// the script's memory.
int32_t TestList(void* bits, const int32_t* indices, const int32_t* values, int32_t count, int32_t excluded,
                 bool all, bool checked) {
  if (count <= 0) return 0;
  if (indices == nullptr || values == nullptr) return -1;
  if (!Owned(checked, indices, uint64_t(count) * 4) || !Owned(checked, values, uint64_t(count) * 4)) return -1;
  bool considered = false;
  for (int32_t i = 0; i < count; ++i) {
    if (indices[i] == excluded) continue;
    const uint32_t* element = ElementOf(bits, indices[i], checked);
    if (element == nullptr) return -1;
    const bool set = (*element >> (indices[i] & 31)) & 1;
    const bool match = set == (values[i] != 0);
    if (all && !match) return 0;
    if (!all && match) return 1;
    considered = true;
  }
  return all && considered ? 1 : 0;
}

// Plain entries for native code, which passes real arrays.
void BitSet(int32_t* bits, int64_t n) { ApplyBit(bits, static_cast<int32_t>(n), BitOp::kSet, false); }
void BitClear(int32_t* bits, int64_t n) { ApplyBit(bits, static_cast<int32_t>(n), BitOp::kClear, false); }
void BitChange(int32_t* bits, int64_t n) { ApplyBit(bits, static_cast<int32_t>(n), BitOp::kChange, false); }
int64_t BitTest(int32_t* bits, int64_t n) {
  const uint32_t* element = ElementOf(bits, static_cast<int32_t>(n), false);
  return element != nullptr && ((*element >> (n & 31)) & 1) ? 1 : 0;
}
void BitSetRange(int32_t* bits, int64_t first, int64_t last) {
  ApplyRange(bits, static_cast<int32_t>(first), static_cast<int32_t>(last), true, false);
}
void BitClearRange(int32_t* bits, int64_t first, int64_t last) {
  ApplyRange(bits, static_cast<int32_t>(first), static_cast<int32_t>(last), false, false);
}
int64_t BitAnd(int32_t* bits, int32_t* indices, int32_t* values, int64_t count, int64_t excluded) {
  return TestList(bits, indices, values, static_cast<int32_t>(count), static_cast<int32_t>(excluded), true, false) == 1;
}
int64_t BitOr(int32_t* bits, int32_t* indices, int32_t* values, int64_t count, int64_t excluded) {
  return TestList(bits, indices, values, static_cast<int32_t>(count), static_cast<int32_t>(excluded), false, false) == 1;
}
void VectorReset(float* array, int64_t count) {
  if (array != nullptr && count > 0) std::memset(array, 0, size_t(count) * 12);
}

// --- Wrappers: an array argument is the address of its first element ----------------

bool PopInts(int32_t* out, int n) {
  for (int i = n - 1; i >= 0; --i)
    if (!scriptlib::PopArg(&out[i])) return false;
  return true;
}

template <BitOp Op>
AIResult BitWrapper(AICell* instruction) {
  int32_t n = 0;
  if (!scriptlib::PopArg(&n)) return kAIExitAbort;
  void* bits = AIStack::Pop(4);
  return ApplyBit(bits, n, Op, true) ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult BitTestWrapper(AICell* instruction) {
  int32_t n = 0;
  if (!scriptlib::PopArg(&n)) return kAIExitAbort;
  const uint32_t* element = ElementOf(AIStack::Pop(4), n, true);
  if (element == nullptr) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(int32_t((*element >> (n & 31)) & 1)));
}

template <bool Set>
AIResult RangeWrapper(AICell* instruction) {
  int32_t range[2];
  if (!PopInts(range, 2)) return kAIExitAbort;
  void* bits = AIStack::Pop(4);
  return ApplyRange(bits, range[0], range[1], Set, true) ? AINext(instruction, 1) : kAIExitAbort;
}

template <bool All>
AIResult ListWrapper(AICell* instruction) {
  int32_t tail[2];  // count, excluded
  if (!PopInts(tail, 2)) return kAIExitAbort;
  auto* values = static_cast<int32_t*>(AIStack::Pop(4));
  auto* indices = static_cast<int32_t*>(AIStack::Pop(4));
  void* bits = AIStack::Pop(4);
  if (bits == nullptr || values == nullptr || indices == nullptr) return kAIExitAbort;
  const int32_t result = TestList(bits, indices, values, tail[0], tail[1], All, true);
  if (result < 0) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(result));
}

AIResult VectorResetWrapper(AICell* instruction) { return scriptlib::ZeroScriptArray(instruction, 12); }

}  // namespace mth_bits

const AILibraryEntry* SCR_BitArrays_GetTable(uint32_t* count) {
  using namespace mth_bits;
  using scriptlib::Plain;
  static const AILibraryEntry entries[] = {
      {8300, "MTH_ArrayIntBitChange", BitWrapper<BitOp::kChange>, Plain(BitChange)},
      {8301, "MTH_ArrayIntBitSet", BitWrapper<BitOp::kSet>, Plain(BitSet)},
      {8302, "MTH_ArrayIntBitClear", BitWrapper<BitOp::kClear>, Plain(BitClear)},
      {8303, "MTH_ArrayIntBitTest", BitTestWrapper, Plain(BitTest)},
      {8304, "MTH_ArrayIntBitSetRange", RangeWrapper<true>, Plain(BitSetRange)},
      {8305, "MTH_ArrayIntBitClearRange", RangeWrapper<false>, Plain(BitClearRange)},
      {8306, "MTH_ArrayIntBitAnd", ListWrapper<true>, Plain(BitAnd)},
      {8307, "MTH_ArrayIntBitOr", ListWrapper<false>, Plain(BitOr)},
      {8311, "MTH_ArrayVectorReset", VectorResetWrapper, Plain(VectorReset)},
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
