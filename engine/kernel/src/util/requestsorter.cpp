/*
 * Orders device requests by the cost of reaching their positions from a reference position, and
 * estimates when each request of a batch is reached.
 */
#include "kernel/util/requestsorter.h"

#include <algorithm>

void RequestSorter::SortRequests(ShortRequest* records, uint32_t count, const DevicePosition& reference) {
  // The comparison must be a strict order for the sort: equal costs compare
  // as neither before the other.
  std::sort(records, records + count, [&](const ShortRequest& a, const ShortRequest& b) {
    // Higher priority comes first; within one priority the costliest request leads and the
    // cheapest is last.
    if (a.mu32_Priority != b.mu32_Priority) return a.mu32_Priority > b.mu32_Priority;
    return Cost(a.GetPosition(), reference) > Cost(b.GetPosition(), reference);
  });
}

void RequestSorter::SortBatch(BatchRequest* records, uint32_t count, const DevicePosition& reference) {
  std::sort(records, records + count, [&](const BatchRequest& a, const BatchRequest& b) {
    return Cost(a.GetPosition(), reference) < Cost(b.GetPosition(), reference);
  });
  DevicePosition previous = reference;
  double total = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const DevicePosition position = records[i].GetPosition();
    // The order depends on the distance from the reference, but the time adds up the way from one
    // record to the next: steps of 2 and 3 give times of 2 and 5.
    total += CostToTime(Cost(position, previous));
    records[i].mf64_Time = total;
    previous = position;
  }
}
