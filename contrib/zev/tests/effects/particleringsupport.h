#pragma once
// Particle drawing on the test device: a job scheduler with its worker
// (eight processors claimed, given back after) and a locked vertex ring
// the generators build into.
#include <gtest/gtest.h>

#include <cstdint>

#include "../device/support.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"

namespace zevtest {

class ParticleRingFixture : public DeviceFixture {
 protected:
  explicit ParticleRingFixture(uint32_t ringBytes) : m_RingBytes(ringBytes) {}
  void SetUp() override {
    DeviceFixture::SetUp();
    mem::GetAllocator();
    OS_SetProcessorCount(8);
    m_Jobs = JobScheduler::Create();
    ASSERT_NE(m_Jobs, nullptr);
    context.ring.Init(m_RingBytes);
    ASSERT_TRUE(context.ring.CreateBuffers(m_device));
    ASSERT_TRUE(context.ring.Lock());
  }
  void TearDown() override {
    context.WaitPendingJobs();
    if (m_Jobs) JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessorCount);
    context.ring.ReleaseBuffers();
    delete context.quadIndices;
    context.quadIndices = nullptr;
    DeviceFixture::TearDown();
  }
  // Where the ring holds a generator's vertices this frame.
  const uint8_t* VerticesOf(const zev::ParticleGenerator& g) {
    zev::ParticleVertexChunk probe;
    const uint8_t* end = static_cast<const uint8_t*>(context.ring.Reserve(probe, 0));
    return end - probe.offset + g.vertexChunk->offset;
  }

  JobScheduler* m_Jobs = nullptr;
  zev::ParticleDrawContext context;

 private:
  const uint32_t m_RingBytes;
  const uint32_t m_SavedProcessorCount = OS_GetProcessorCount();
};

}  // namespace zevtest
