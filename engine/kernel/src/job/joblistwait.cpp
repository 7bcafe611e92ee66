#include "kernel/job/joblistwait.h"

#include "kernel/app/quitflag.h"
#include "kernel/job/jobscheduler.h"

bool JOB_QueueListWait(uint32_t list) {
  JobScheduler* jobs = JobScheduler::GetInstance();
  JobQueue* queue = jobs ? jobs->GetThreadQueue(0) : nullptr;
  // Checked first, so that a list without a completion job leaves no
  // barrier behind.
  if (!queue || list >= JobScheduler::kLists || !jobs->GetListRecord(list)) return false;
  return queue->PushMarker(true) && queue->PushList(list);
}

void JOB_WaitQueuedList(uint32_t list, bool queued) {
  JobScheduler* jobs = JobScheduler::GetInstance();
  if (queued && jobs && !APP_IsQuitRequested()) jobs->WaitForList(list);
}
