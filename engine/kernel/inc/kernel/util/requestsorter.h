#pragma once
// Orders pending disk read requests by how far their position lies from the
// device's current position. The disk-access scheduler supplies the cost of
// moving between two positions and its conversion to time.
#include <cstdint>

struct DevicePosition {
  uint32_t mu32_File;  // file or device number
  uint32_t mu32_Spare;
  uint32_t mu32_OffsetLow;
  uint32_t mu32_OffsetHigh;
};

// A short request: the position in words 2, 4 and 5, the priority in word 6;
// the other words belong to the scheduler.
struct ShortRequest {
  uint32_t mu32_Word0;
  uint32_t mu32_Word1;
  uint32_t mu32_File;
  uint32_t mu32_Word3;
  uint32_t mu32_OffsetLow;
  uint32_t mu32_OffsetHigh;
  uint32_t mu32_Priority;
  uint32_t mu32_Word7;

  DevicePosition GetPosition() const { return {mu32_File, 0, mu32_OffsetLow, mu32_OffsetHigh}; }
};
static_assert(sizeof(ShortRequest) == 32, "short request record");

// A batch request: the position as above and the accumulated time in its
// sixth 8-byte field.
struct BatchRequest {
  uint32_t mu32_Word0;
  uint32_t mu32_Word1;
  uint32_t mu32_File;
  uint32_t mu32_Word3;
  uint32_t mu32_OffsetLow;
  uint32_t mu32_OffsetHigh;
  uint32_t mu32_Words[4];
  double mf64_Time;

  DevicePosition GetPosition() const { return {mu32_File, 0, mu32_OffsetLow, mu32_OffsetHigh}; }
};
static_assert(sizeof(BatchRequest) == 48, "batch request record");

class RequestSorter {
 public:
  virtual ~RequestSorter() = default;
  // Higher priority first; with equal priorities the larger cost from the
  // reference first (equal costs in no particular order).
  virtual void SortRequests(ShortRequest* records, uint32_t count, const DevicePosition& reference);
  // Smaller cost first, then each record's time is the accumulated time to
  // reach it in that order.
  virtual void SortBatch(BatchRequest* records, uint32_t count, const DevicePosition& reference);
  virtual uint64_t Cost(const DevicePosition& from, const DevicePosition& to) = 0;
  virtual double CostToTime(uint64_t cost) = 0;
};
