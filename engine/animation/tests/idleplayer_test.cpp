// The skeleton record a skeleton definition carries for the idle player:
// only a whole, aligned and valid record is handed to pose jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "animation/idleplayer.h"
#include "script/skeletondef.h"
#include "testsupport/anim/animwriter.h"

namespace {

std::vector<uint8_t> IdleTestRecord() {
  animtest::AnimSkeletonSpec s;
  s.m_JointIds = {0x10, 0x20, 0x30};
  return animtest::WriteAnimSkeleton(s);
}

TEST(IdlePlayerRecord, OnlyAWholeValidRecordInTheExtraDataIsTaken) {
  const std::vector<uint8_t> record = IdleTestRecord();
  // The damaged cases rely on this size: 6 and 0x14 (20) bytes are real cuts only if the record is
  // longer than that.
  ASSERT_GE(record.size(), 0x30u);
  struct Case {
    const char* name;
    size_t keep;         // bytes of the record kept in the extra data
    uint32_t sizeWord;   // 0: as written
    bool valid;
  };
  const Case cases[] = {
      {"whole", record.size(), 0, true},
      {"with trailing bytes", record.size() + 16, 0, true},
      {"empty", 0, 0, false},
      {"shorter than the size word", 6, 0, false},
      {"cut before its end", record.size() - 1, 0, false},
      {"size word past the block", record.size(), static_cast<uint32_t>(record.size() + 16), false},
      {"size word too small for its tables", record.size(), 0x14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script::SkeletonDef def;
    // The block is zero-filled first, so the case with trailing bytes ends in 16 zeros. The min
    // below stops the copy at the record's own end, as keep is larger there.
    def.m_Extra.assign(c.keep, 0);
    if (c.keep != 0) std::memcpy(def.m_Extra.data(), record.data(), std::min(c.keep, record.size()));
    // The size word is bytes 4 to 7, which is why keeping 6 bytes cuts it in half. The cases that
    // patch it keep the whole record.
    if (c.sizeWord != 0) std::memcpy(def.m_Extra.data() + 4, &c.sizeWord, 4);
    const void* taken = anim::GetSkeletonRecord(&def);
    if (c.valid) {
      // The result points into m_Extra itself and is no copy, so it lasts only until that vector
      // is resized or the definition goes.
      EXPECT_EQ(taken, def.m_Extra.data());
    } else {
      EXPECT_EQ(taken, nullptr);
    }
  }
  EXPECT_EQ(anim::GetSkeletonRecord(nullptr), nullptr);
}

TEST(IdlePlayerRecord, APlayerWithoutAnimationSchedulesNothing) {
  anim::IdlePlayer player;
  EXPECT_EQ(player.Step(0.5f), 0u) << "no configuration names an idle";
  EXPECT_EQ(player.GetAnimation(), nullptr);
  EXPECT_FALSE(player.Pose(nullptr));
}

}  // namespace
