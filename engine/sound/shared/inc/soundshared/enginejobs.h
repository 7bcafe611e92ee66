#pragma once
// Small routines that other subsystems call: the 16-bit field read of the
// action modifier's reader. (The per-frame path-search job belongs to the
// navigation bridge.)
//
// The job that signals a job queue's event and the rotation of a vector
// about an axis live in the kernel (JobScheduler::SignalListEntry,
// mth::Vector3::RotateAroundAxis), where their callers are.
#include <cstdint>

#include "kernel/job/jobrecord.h"
#include "kernel/stream/streamreader.h"

// Two bytes into the destination, exchanged when the reader swaps; returns
// the bytes read (the destination is unchanged unless both were there).
uint32_t ReadU16To(uint16_t& destination, StreamReader& reader);
