#pragma once
// Sorted-axis overlap tracking: the two ends of every object's box are kept
// as endpoints in one sorted array per axis, and every exchange of two
// neighbouring endpoints of different objects starts or ends an overlap on
// that axis. A pair overlaps when it overlaps on every axis in use; each
// object keeps the list of its partners.
//
// Coordinates become endpoint values in hundredths (integers), so the
// sweep compares integers. Objects flagged as moving get a swept box (from
// their previous to their current position) while the passes run.
//
// The frame pass runs on the main thread; per-object updates and the
// waiting list are guarded by the manager's mutex.
#include <cstdint>
#include <mutex>
#include <vector>

namespace storage {

class OverlapManager;

struct OverlapObject {
  static constexpr uint32_t kStatic = 0x4;
  static constexpr uint32_t kMoving = 0x10;

  // Boxes relative to their positions: min x, y, z, max x, y, z.
  float maf_Box[6] = {};
  float maf_PreviousBox[6] = {};
  const float* mpf_Position = nullptr;
  const float* mpf_PreviousPosition = nullptr;
  uint32_t mu32_Flags = 0;
  // Positions of the object's endpoints in the axis arrays: [axis][0 min, 1 max].
  uint32_t mau32_Endpoints[3][2] = {};
  std::vector<OverlapObject*> m_Partners;
  uint16_t mu16_Index = 0;
  bool mb_Waiting = false;
};

struct OverlapEndpoint {
  static constexpr uint32_t kMinimum = 0x1;
  static constexpr uint32_t kRelative = 0x8;
  static constexpr uint32_t kComponentShift = 30;

  OverlapObject* mp_Object;
  int32_t mi32_Value;
  const float* mpf_Coordinate;
  uint32_t mu32_Flags;
};

class OverlapManager {
 public:
  // slots: the most objects the manager holds (at most 65536); axisMask:
  // bit i set = axis i is used.
  OverlapManager(uint32_t slots, uint32_t axisMask);
  OverlapManager(const OverlapManager&) = delete;
  OverlapManager& operator=(const OverlapManager&) = delete;

  // Enters an object at its current box (position and box must be set);
  // false when every slot is taken or the object is already in.
  bool AddObject(OverlapObject* object);
  // Takes the object out, ending every overlap it had.
  void RemoveObject(OverlapObject* object);

  // The frame pass of every used axis (skipped while frozen).
  void FramePass();
  void SetFrozen(bool frozen) { mb_Frozen = frozen; }
  // Queues an object for the exact per-object update; RunObjectUpdates runs
  // the queue in order and empties it.
  void QueueObjectUpdate(OverlapObject* object);
  void RunObjectUpdates();

  bool ArePartners(const OverlapObject* a, const OverlapObject* b) const;
  uint32_t GetAxisCount() const { return mu32_AxisCount; }
  uint32_t GetSlotCount() const { return mu32_Slots; }
  const std::vector<OverlapEndpoint>& GetAxis(uint32_t axis) const { return ma_Axes[axis]; }

  // Index of the first of the three bits of the pair {a, b} (a < b) among
  // n slots: the pair's place in the upper triangle of an n x n matrix, row
  // by row. 64-bit: with 32 bits it overflows above about 37,800 slots.
  static uint64_t PairBitIndex(uint32_t a, uint32_t b, uint32_t n);
  // Endpoint value of a coordinate: hundredths truncated toward zero, with
  // out-of-range values and the two reserved values moved inside.
  static int32_t ToEndpointValue(float coordinate);

 private:
  int32_t ComputeValue(const OverlapEndpoint& e) const;
  // Sets or clears the pair's bit of that axis; the numbers of the pair's
  // bits set before and after.
  void SetPairAxisBit(uint16_t a, uint16_t b, bool adding, uint32_t axis, uint32_t* before, uint32_t* after);
  // Exchanges the endpoint at i with its lower neighbour at i - 1.
  void ExchangeDown(uint32_t axis, uint32_t i);
  uint32_t MoveDown(uint32_t axis, uint32_t i);
  uint32_t MoveUp(uint32_t axis, uint32_t i);
  void FullPass(uint32_t axis);
  void BeginSwept(OverlapObject* o);
  void EndSwept(OverlapObject* o);
  void UpdateObject(OverlapObject* o);
  static void AddPartner(OverlapObject* o, OverlapObject* partner);
  static void RemovePartner(OverlapObject* o, OverlapObject* partner);

  uint32_t mu32_Slots;
  uint32_t mu32_AxisCount = 0;
  bool mab_AxisUsed[3] = {};
  bool mb_Frozen = false;
  std::vector<OverlapObject*> m_Objects;  // by object index; null = free
  std::vector<OverlapEndpoint> ma_Axes[3];
  std::vector<uint64_t> m_PairBits;
  std::vector<OverlapObject*> m_Waiting;
  std::mutex m_Mutex;
};

}  // namespace storage
