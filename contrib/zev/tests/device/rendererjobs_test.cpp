// The renderer's job entries: each finds its arguments in the record's
// parameter groups, makes its one call and marks the job done.
#include "device/rendererjobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zevtest {
namespace {

using namespace zev;

// Note appends the variant's digit instead of replacing it, so a job that called two variants, or
// one variant twice, would leave "12" or "22" and fail the comparison with a single digit.
struct FakeEmitter final : JobParticleEmitter {
  uint32_t flags = 0, word = 0;
  std::string called;
  void* output = nullptr;
  void* shared = nullptr;
  uint32_t JobSettingsFlags() const override { return flags; }
  uint32_t JobSettingsWord() const override { return word; }
  void Note(const char* which, void* out, void* sh) {
    called += which;
    output = out;
    shared = sh;
  }
  void UpdateVariant1(void* out, void* sh) override { Note("1", out, sh); }
  void UpdateVariant2(void* out, void* sh) override { Note("2", out, sh); }
  void UpdateVariant3(void* out, void* sh) override { Note("3", out, sh); }
};

// A record whose value group starts at slot 3 and output group at slot 6.
void Prepare(JobRecord* job, JobFrame* frame) {
  // Clearing the record also sets the remaining entries of m_Groups to zero, so a group with no
  // start of its own begins at slot 0. That is why the tests put the shared arguments in the slots
  // from 0 up.
  std::memset(static_cast<void*>(job), 0, sizeof(*job));
  job->m_Groups[3] = 3;
  job->m_Groups[5] = 6;
  std::memset(frame, 0, sizeof(*frame));
  frame->m_pJob = job;
}

TEST(RendererJobs, EmitterUpdateChoosesItsVariantFromTheSettings) {
  struct Case {
    uint32_t flags, word;
    const char* variant;
  };
  // Bit 0x400000 decides first: with both bits set, 0x600000 still gives variant 3. Bit 0x200000
  // gives variant 2 only when the settings word is not zero; with word 0 the job falls back to
  // variant 1.
  const Case cases[] = {
      {0, 5, "1"},
      {0x200000, 0, "1"},
      {0x200000, 5, "2"},
      {0x400000, 0, "3"},
      {0x600000, 5, "3"},
  };
  int output = 0, shared = 0;
  for (const Case& c : cases) {
    FakeEmitter emitter;
    emitter.flags = c.flags;
    emitter.word = c.word;
    JobRecord job;
    JobFrame frame;
    Prepare(&job, &frame);
    // The slot holds a plain integer that the job turns back into an interface pointer. Converting
    // to the interface before taking the integer keeps the address right even if the base does not
    // sit at the start of the fake.
    job.m_Params[3].m_Value = reinterpret_cast<uintptr_t>(static_cast<JobParticleEmitter*>(&emitter));
    job.m_Params[6].m_Value = reinterpret_cast<uintptr_t>(&output);
    job.m_Params[0].m_Value = reinterpret_cast<uintptr_t>(&shared);
    ParticleEmitterUpdateJob(&frame);
    EXPECT_EQ(emitter.called, c.variant) << std::hex << c.flags;
    EXPECT_EQ(emitter.output, &output);
    EXPECT_EQ(emitter.shared, &shared);
    EXPECT_EQ(frame.m_Result, 1u);
  }
}

struct FakeBuilder final : MatrixPaletteBuilder {
  uint32_t count = 0;
  const void* args[4] = {};
  void BuildMatrixPalette(uint32_t n, void* output, const void* input, const void* pairs,
                          const void* second) override {
    count = n;
    args[0] = output, args[1] = input, args[2] = pairs, args[3] = second;
  }
};

struct FakeSystem final : JobParticleSystem {
  void* generators = nullptr;
  float step = 0;
  void StepGenerators(void* g, float s) override { generators = g, step = s; }
};

TEST(RendererJobs, PaletteAndGeneratorJobsPassTheirSlots) {
  int slots[4] = {};
  JobRecord job;
  JobFrame frame;

  // A record without a builder: the job still completes.
  Prepare(&job, &frame);
  // Slot 3 holds the count and slot 4, left zero by Prepare, the builder. A null builder must skip
  // the call, not the completion mark.
  job.m_Params[3].m_Value = 42;
  MatrixPaletteJob(&frame);
  EXPECT_EQ(frame.m_Result, 1u);

  // The builder named by the record's second value is the one called.
  FakeBuilder builder;
  Prepare(&job, &frame);
  job.m_Params[3].m_Value = 42;
  job.m_Params[4].m_Value = reinterpret_cast<uintptr_t>(static_cast<MatrixPaletteBuilder*>(&builder));
  // Each argument gets the address of a different array element, so two swapped slots show up in
  // the checks below. Only the addresses matter; the integers behind them are not read here.
  job.m_Params[6].m_Value = reinterpret_cast<uintptr_t>(&slots[0]);
  job.m_Params[0].m_Value = reinterpret_cast<uintptr_t>(&slots[1]);
  job.m_Params[1].m_Value = reinterpret_cast<uintptr_t>(&slots[2]);
  job.m_Params[2].m_Value = reinterpret_cast<uintptr_t>(&slots[3]);
  MatrixPaletteJob(&frame);
  EXPECT_EQ(builder.count, 42u);
  EXPECT_EQ(builder.args[0], &slots[0]);
  EXPECT_EQ(builder.args[1], &slots[1]);
  EXPECT_EQ(builder.args[2], &slots[2]);
  EXPECT_EQ(builder.args[3], &slots[3]);
  EXPECT_EQ(frame.m_Result, 1u);

  FakeSystem system;
  Prepare(&job, &frame);
  const float step = 0.0125f;
  uint32_t bits;
  // The step travels as the bit pattern of the float: 0.0125f goes into the slot as 0x3C4CCCCD.
  // Converting the number itself to an integer would store 0. Because the bits come back
  // unchanged, the check on the step can ask for exact equality.
  std::memcpy(&bits, &step, sizeof(bits));
  job.m_Params[3].m_Value = reinterpret_cast<uintptr_t>(static_cast<JobParticleSystem*>(&system));
  job.m_Params[4].m_Value = reinterpret_cast<uintptr_t>(&slots[0]);
  job.m_Params[5].m_Value = bits;
  ParticleGeneratorStepJob(&frame);
  EXPECT_EQ(system.generators, &slots[0]);
  EXPECT_EQ(system.step, step);
  EXPECT_EQ(frame.m_Result, 1u);
}

}  // namespace
}  // namespace zevtest
