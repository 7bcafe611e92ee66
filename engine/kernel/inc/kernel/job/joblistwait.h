#pragma once
// Waiting for everything a thread has queued so far: a marked barrier and a
// shared list's completion job pushed on the calling thread's first queue.
// The completion job runs (and sets the list's event) only once every job
// pushed before the barrier is done.
//
//   const bool queued = JOB_QueueListWait(JobScheduler::kFirstSharedList);
//   ...                                          // other work meanwhile
//   JOB_WaitQueuedList(JobScheduler::kFirstSharedList, queued);
#include <cstdint>

// Pushes the marker and list n's completion job. False when nothing was
// pushed: no job system, no job context on this thread, or a full ring;
// nothing can be pending then.
bool JOB_QueueListWait(uint32_t list);
// Blocks until list n's completion job has run, running jobs meanwhile;
// returns at once when the list was not queued, without a job system, or
// once the quit request is latched (the workers take no more work then).
void JOB_WaitQueuedList(uint32_t list, bool queued);
