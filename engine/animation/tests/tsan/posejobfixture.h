#pragma once
// A job scheduler with two workers (where the machine has them) and an open
// frame, for tests that run pose jobs; the processor count and the runtime
// context are restored and destroyed afterwards.
#include <gtest/gtest.h>

#include <cstdint>

#include "animation/animruntimecontext.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"

namespace animtest {

class PoseJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    OS_SetProcessorCount(3);
    m_Scheduler = JobScheduler::Create();
    ASSERT_NE(m_Scheduler, nullptr);
    m_Scheduler->OpenFrame();
  }
  void TearDown() override {
    m_Scheduler->CloseFrame();
    JobScheduler::Shutdown();
    anim::AnimRuntimeContext::Destroy();
    OS_SetProcessorCount(m_SavedProcessors);
  }
  JobScheduler* m_Scheduler = nullptr;
  const uint32_t m_SavedProcessors = OS_GetProcessorCount();
};

}  // namespace animtest
