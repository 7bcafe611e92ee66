/*
 * Keeps the set of overlapping box pairs current by sweep and prune. Each used axis has a list of
 * box endpoints sorted by value; when two neighbours change places, ExchangeDown updates one bit
 * for that pair and axis, and two objects become partners once the bits of all used axes are set.
 * Adding, moving and removing objects all reduce to such exchanges, so lists, back indices and
 * pair bits must change together. The mutex covers the waiting queue and the updates run from it,
 * not the other passes over the axes.
 */
#include "storage/overlap/overlapmanager.h"

#include <algorithm>
#include <cmath>

namespace storage {

namespace {

// Computed values stay strictly between these two, so an endpoint set to kBeyondAll is larger than
// any computed one.
constexpr int32_t kTopReserved = 0x7FFFFFFF;
constexpr int32_t kBottomReserved = INT32_MIN;
// Above every endpoint value: an endpoint given it moves to the end.
constexpr int32_t kBeyondAll = kTopReserved;

bool IsMinimum(const OverlapEndpoint& e) { return (e.mu32_Flags & OverlapEndpoint::kMinimum) != 0; }

}  // namespace

// Slots are capped at 65536 because mu16_Index holds 16 bits. Each unordered pair has three bits
// whatever the axis mask: 4 slots make 6 pairs, 18 bits and one 64-bit word.
OverlapManager::OverlapManager(uint32_t slots, uint32_t axisMask) : mu32_Slots(std::min<uint32_t>(slots, 65536)) {
  for (uint32_t a = 0; a < 3; ++a) {
    mab_AxisUsed[a] = (axisMask >> a) & 1;
    if (mab_AxisUsed[a]) {
      ++mu32_AxisCount;
      ma_Axes[a].reserve(2u * mu32_Slots);
    }
  }
  m_Objects.assign(mu32_Slots, nullptr);
  const uint64_t pairs = mu32_Slots < 2 ? 0 : static_cast<uint64_t>(mu32_Slots) * (mu32_Slots - 1) / 2;
  m_PairBits.assign((3 * pairs + 63) / 64, 0);
}

// Needs a below b and b below n. Pairs are numbered row by row, three bits each: with n = 4, pair
// (0,1) starts at bit 0, (0,3) at 6, (1,2) at 9 and (2,3) at 15.
uint64_t OverlapManager::PairBitIndex(uint32_t a, uint32_t b, uint32_t n) {
  const uint64_t a64 = a;
  return 3 * (a64 * (n - 1) - (a64 * a64 + a64) / 2 + b - 1);
}

int32_t OverlapManager::ToEndpointValue(float coordinate) {
  const double scaled = static_cast<double>(coordinate) * 100.0;
  int32_t value = kBottomReserved;
  // Hundredths, cut toward zero: 1.239 gives 123 and -1.239 gives -123. The range test comes first
  // because the cast is undefined outside it.
  if (scaled >= -2147483648.0 && scaled < 2147483648.0) value = static_cast<int32_t>(std::trunc(scaled));
  if (value == kTopReserved) return kTopReserved - 1;
  if (value == kBottomReserved) return kBottomReserved + 1;
  return value;
}

int32_t OverlapManager::ComputeValue(const OverlapEndpoint& e) const {
  float x = *e.mpf_Coordinate;
  if (e.mu32_Flags & OverlapEndpoint::kRelative) {
    const uint32_t component = e.mu32_Flags >> OverlapEndpoint::kComponentShift;
    x += e.mp_Object->mpf_Position[component];
  }
  return ToEndpointValue(x);
}

void OverlapManager::SetPairAxisBit(uint16_t a, uint16_t b, bool adding, uint32_t axis, uint32_t* before,
                                    uint32_t* after) {
  if (a > b) std::swap(a, b);
  const uint64_t first = PairBitIndex(a, b, mu32_Slots);
  // Callers compare the two counts: equal counts mean the bit already had that state, and the
  // partner lists must not be touched again.
  auto count = [&]() {
    uint32_t n = 0;
    for (uint64_t k = 0; k < 3; ++k) n += (m_PairBits[(first + k) >> 6] >> ((first + k) & 63)) & 1;
    return n;
  };
  *before = count();
  const uint64_t bit = first + axis;
  if (adding)
    m_PairBits[bit >> 6] |= uint64_t{1} << (bit & 63);
  else
    m_PairBits[bit >> 6] &= ~(uint64_t{1} << (bit & 63));
  *after = count();
}

void OverlapManager::AddPartner(OverlapObject* o, OverlapObject* partner) { o->m_Partners.push_back(partner); }

void OverlapManager::RemovePartner(OverlapObject* o, OverlapObject* partner) {
  std::vector<OverlapObject*>& list = o->m_Partners;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == partner) {
      list[i] = list.back();
      list.pop_back();
      return;
    }
}

// Swaps endpoint i with the one below it; i must be at least 1. A minimum passing below a maximum
// opens the overlap on this axis, a maximum passing below a minimum closes it, and two of the same
// kind change nothing.
void OverlapManager::ExchangeDown(uint32_t axis, uint32_t i) {
  std::vector<OverlapEndpoint>& ends = ma_Axes[axis];
  OverlapEndpoint& p = ends[i];
  OverlapEndpoint& q = ends[i - 1];
  OverlapObject* po = p.mp_Object;
  OverlapObject* qo = q.mp_Object;
  if (po != qo) {
    uint32_t before = 0, after = 0;
    if (IsMinimum(p) && !IsMinimum(q)) {
      SetPairAxisBit(po->mu16_Index, qo->mu16_Index, true, axis, &before, &after);
      if (after == mu32_AxisCount && before != after) {
        AddPartner(po, qo);
        AddPartner(qo, po);
      }
    } else if (!IsMinimum(p) && IsMinimum(q)) {
      SetPairAxisBit(po->mu16_Index, qo->mu16_Index, false, axis, &before, &after);
      if (before == mu32_AxisCount && before != after) {
        RemovePartner(po, qo);
        RemovePartner(qo, po);
      }
    }
  }
  // p and q refer to list positions, so the back indices are written before the swap, while both
  // still show the right kind.
  po->mau32_Endpoints[axis][IsMinimum(p) ? 0 : 1] = i - 1;
  qo->mau32_Endpoints[axis][IsMinimum(q) ? 0 : 1] = i;
  std::swap(p, q);
}

uint32_t OverlapManager::MoveDown(uint32_t axis, uint32_t i) {
  std::vector<OverlapEndpoint>& ends = ma_Axes[axis];
  while (i > 0 && ends[i].mi32_Value < ends[i - 1].mi32_Value) {
    ExchangeDown(axis, i);
    --i;
  }
  return i;
}

uint32_t OverlapManager::MoveUp(uint32_t axis, uint32_t i) {
  std::vector<OverlapEndpoint>& ends = ma_Axes[axis];
  while (i + 1 < ends.size() && ends[i + 1].mi32_Value < ends[i].mi32_Value) {
    ExchangeDown(axis, i + 1);  // the upper neighbour moves below
    ++i;
  }
  return i;
}

// An insertion sort, cheap when little has moved since the last pass. Static objects keep their
// stored values but still take part in exchanges.
void OverlapManager::FullPass(uint32_t axis) {
  std::vector<OverlapEndpoint>& ends = ma_Axes[axis];
  if (ends.empty()) return;
  auto refresh = [&](OverlapEndpoint& e) {
    if (!(e.mp_Object->mu32_Flags & OverlapObject::kStatic)) e.mi32_Value = ComputeValue(e);
  };
  refresh(ends[0]);
  for (uint32_t i = 1; i < ends.size(); ++i) {
    refresh(ends[i]);
    // A difference of one hundredth is tolerated here.
    for (uint32_t j = i; j > 0 && int64_t{ends[j].mi32_Value} + 1 < ends[j - 1].mi32_Value; --j) ExchangeDown(axis, j);
  }
}

// Widens the box to cover the whole move, still relative to the current position: a box of -1 to 1
// moving from 0 to 5 becomes -6 to 1, which is -1 to 6 in the world. The original is kept in
// maf_PreviousBox, so a second call before EndSwept would lose it.
void OverlapManager::BeginSwept(OverlapObject* o) {
  const float* pos = o->mpf_Position;
  const float* prev = o->mpf_PreviousPosition ? o->mpf_PreviousPosition : pos;
  std::copy(o->maf_Box, o->maf_Box + 6, o->maf_PreviousBox);
  for (uint32_t a = 0; a < 3; ++a) {
    const float lo = std::min(prev[a] + o->maf_PreviousBox[a], pos[a] + o->maf_Box[a]);
    const float hi = std::max(prev[a] + o->maf_PreviousBox[a + 3], pos[a] + o->maf_Box[a + 3]);
    o->maf_Box[a] = lo - pos[a];
    o->maf_Box[a + 3] = hi - pos[a];
  }
}

void OverlapManager::EndSwept(OverlapObject* o) { std::copy(o->maf_PreviousBox, o->maf_PreviousBox + 6, o->maf_Box); }

void OverlapManager::FramePass() {
  if (mb_Frozen) return;
  auto sweeps = [](const OverlapObject* o) {
    return o && (o->mu32_Flags & OverlapObject::kMoving) && !(o->mu32_Flags & OverlapObject::kStatic);
  };
  // All moving boxes are widened before any axis is sorted, because the endpoints read their box
  // entries through pointers.
  for (OverlapObject* o : m_Objects)
    if (sweeps(o)) BeginSwept(o);
  for (uint32_t a = 0; a < 3; ++a)
    if (mab_AxisUsed[a]) FullPass(a);
  for (OverlapObject* o : m_Objects)
    if (sweeps(o)) EndSwept(o);
}

// Sorts the minimum down first, then the maximum either way, then the minimum up, so that a box
// moving as a whole never has its minimum pass its own maximum. Unlike FullPass, this recomputes
// static objects too.
void OverlapManager::UpdateObject(OverlapObject* o) {
  const bool moving = (o->mu32_Flags & OverlapObject::kMoving) != 0;
  if (moving) BeginSwept(o);
  for (uint32_t a = 0; a < 3; ++a) {
    if (!mab_AxisUsed[a]) continue;
    std::vector<OverlapEndpoint>& ends = ma_Axes[a];
    uint32_t lo = o->mau32_Endpoints[a][0];
    ends[lo].mi32_Value = ComputeValue(ends[lo]);
    bool minMovedDown = false;
    if (lo > 0 && ends[lo].mi32_Value < ends[lo - 1].mi32_Value) {
      MoveDown(a, lo);
      minMovedDown = true;
    }
    uint32_t hi = o->mau32_Endpoints[a][1];
    ends[hi].mi32_Value = ComputeValue(ends[hi]);
    if (hi > 0 && ends[hi].mi32_Value < ends[hi - 1].mi32_Value)
      MoveDown(a, hi);
    else if (hi + 1 < ends.size() && ends[hi + 1].mi32_Value < ends[hi].mi32_Value)
      MoveUp(a, hi);
    lo = o->mau32_Endpoints[a][0];
    if (!minMovedDown && lo + 1 < ends.size() && ends[lo + 1].mi32_Value < ends[lo].mi32_Value) MoveUp(a, lo);
  }
  if (moving) EndSwept(o);
}

void OverlapManager::QueueObjectUpdate(OverlapObject* object) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (object->mb_Waiting) return;
  object->mb_Waiting = true;
  m_Waiting.push_back(object);
}

void OverlapManager::RunObjectUpdates() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (OverlapObject* o : m_Waiting) {
    UpdateObject(o);
    o->mb_Waiting = false;
  }
  m_Waiting.clear();
}

bool OverlapManager::AddObject(OverlapObject* object) {
  if (!object || !object->mpf_Position) return false;
  uint32_t index = 0;
  while (index < mu32_Slots && m_Objects[index] != nullptr) {
    if (m_Objects[index] == object) return false;
    ++index;
  }
  if (index == mu32_Slots) return false;
  // The search above stops at the first gap, so the object may still be registered in a later
  // slot.
  for (uint32_t i = index; i < mu32_Slots; ++i)
    if (m_Objects[i] == object) return false;
  m_Objects[index] = object;
  // Must be set before the endpoints go in, since their exchanges find the pair bits by it.
  object->mu16_Index = static_cast<uint16_t>(index);
  object->m_Partners.clear();
  for (uint32_t a = 0; a < 3; ++a) {
    if (!mab_AxisUsed[a]) continue;
    std::vector<OverlapEndpoint>& ends = ma_Axes[a];
    const uint32_t relative = OverlapEndpoint::kRelative | (a << OverlapEndpoint::kComponentShift);
    // Entered at the end, minimum before maximum, each sorted down: the
    // minimum passing a maximum starts an overlap that the maximum ends
    // again unless the boxes really overlap.
    for (uint32_t side = 0; side < 2; ++side) {
      // The endpoint points into the object's own box, so the object must keep its address while
      // it is registered.
      OverlapEndpoint e{object, 0, &object->maf_Box[a + 3 * side], relative | (side == 0 ? OverlapEndpoint::kMinimum : 0)};
      e.mi32_Value = ComputeValue(e);
      ends.push_back(e);
      const uint32_t at = static_cast<uint32_t>(ends.size() - 1);
      object->mau32_Endpoints[a][side] = at;
      MoveDown(a, at);
    }
  }
  return true;
}

void OverlapManager::RemoveObject(OverlapObject* object) {
  if (!object || object->mu16_Index >= mu32_Slots || m_Objects[object->mu16_Index] != object) return;
  {
    // A pending update has to go too, or RunObjectUpdates would use the indices of endpoints that
    // no longer exist.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Waiting.erase(std::remove(m_Waiting.begin(), m_Waiting.end(), object), m_Waiting.end());
    object->mb_Waiting = false;
  }
  for (uint32_t a = 0; a < 3; ++a) {
    if (!mab_AxisUsed[a]) continue;
    std::vector<OverlapEndpoint>& ends = ma_Axes[a];
    // Maximum first, then minimum, to the end: every overlap opened on the
    // way is closed again, and nothing lies above the minimum at the end.
    for (uint32_t side = 2; side-- > 0;) {
      const uint32_t at = object->mau32_Endpoints[a][side];
      ends[at].mi32_Value = kBeyondAll;
      MoveUp(a, at);
    }
    // The object's endpoints are now the last two, the minimum just below the equal maximum, so
    // two pops remove exactly them.
    ends.pop_back();
    ends.pop_back();
  }
  m_Objects[object->mu16_Index] = nullptr;
  object->m_Partners.clear();
}

bool OverlapManager::ArePartners(const OverlapObject* a, const OverlapObject* b) const {
  return std::find(a->m_Partners.begin(), a->m_Partners.end(), b) != a->m_Partners.end();
}

}  // namespace storage
