#pragma once
// Small routines that other subsystems call: the 16-bit field read of the
// action modifier's reader and the entry of the per-frame path-search job.
//
// The job that signals a job queue's event and the rotation of a vector
// about an axis live in the kernel (JobScheduler::SignalListEntry,
// mth::Vector3::RotateAroundAxis), where their callers are.
#include <cstdint>

#include "kernel/job/jobrecord.h"
#include "kernel/stream/streamreader.h"

namespace navigation {
class EditorInterface;
}

// Two bytes into the destination, exchanged when the reader swaps; returns
// the bytes read (the destination is unchanged unless both were there).
uint32_t ReadU16To(uint16_t& destination, StreamReader& reader);

// The job that the navigation editor queues once per engine frame. The
// thread that queues it puts the editor component among its constants, so
// that the entry, which runs on a worker, reads no interface pointer.
struct PathSearchJob {
  // Fills a cleared record: the entry and the editor (null when absent).
  static void Init(JobRecord& job, navigation::EditorInterface* editor);
  // Lets the editor run its path searches, then marks the job done.
  static void Run(JobFrame* frame);
};
