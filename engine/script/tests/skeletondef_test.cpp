// The skeleton definition resource: every layout version from 4 to 21 in
// both byte orders, the poses built from the bone hierarchy, slots, sets,
// extra data, and the refusal of damaged or inconsistent files.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "script/skeletondef.h"
#include "scriptdatatestsupport.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

// father is a rank in the same list, -1 for the root, and has to be lower than the bone's own rank
// or the loader refuses the file.
struct SkelSpecBone {
  int32_t father;
  float translation[3];
  uint32_t channel;
  uint16_t number;
  std::string name;  // written with its zero
};

// What the fixture file holds; versions and layout as the loader reads them.
struct SkelSpec {
  // Written to the file header. Above 12 it also names the layout, so it must equal version; at 12
  // or less the data carries its own version word and the two may differ, as in {10, 16}.
  uint32_t headerVersion;
  uint32_t version;
  std::vector<SkelSpecBone> bones = {
      {-1, {1, 0, 0}, 0x10, 4, "root"}, {0, {0, 2, 0}, 0x20, 1, "spine"}, {1, {0, 0, 3}, 0x30, 7, "head"}};
  bool nameZero = true;
  // Rank of the one bone the set lists, with the value 7. It must be below the bone count.
  uint32_t setRank = 2;
};

// Rotation about z by a quarter turn, and the scale (2, 1, 1): bone 0's
// rotation and scale in the layouts that store them.
const float kSkelRotZ[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kSkelScale[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};

// Writes one file in layout s.version; each condition gives the versions that hold the field.
// Repeated-digit fillers such as 0xEEEE stand in fields no test checks, but a loader that skipped
// the wrong width there would misread everything after them.
std::vector<uint8_t> SkelFile(const SkelSpec& s, bool bigEndian) {
  testsupport::ResourceFileWriter w(0x534B4E5F, s.headerVersion, bigEndian);
  const uint32_t v = s.version;
  if (s.headerVersion <= 12) w.U32(v);
  w.U32(static_cast<uint32_t>(s.bones.size()));
  for (size_t i = 0; i < s.bones.size(); ++i) {
    const SkelSpecBone& b = s.bones[i];
    const bool first = i == 0;
    if (v >= 21) {
      // The stored pose is the composed scale x rotation of the other layouts.
      const float pose[16] = {first ? 0.f : 1.f, first ? 2.f : 0.f, 0, 0,
                              first ? -1.f : 0.f, first ? 0.f : 1.f, 0, 0,
                              0, 0, 1, 0,
                              b.translation[0], b.translation[1], b.translation[2], 1};
      for (float f : pose) w.F32(f);
    } else if (v >= 9) {
      w.Vec3(b.translation[0], b.translation[1], b.translation[2]);
      if (v >= 17) {
        // k % 5 == 0 picks the diagonal of a 4x4 matrix (0, 5, 10, 15); k % 4 == 0 below does the
        // same for a 3x3 one (0, 4, 8).
        for (int k = 0; k < 16; ++k) w.F32(first ? kSkelRotZ[k] : (k % 5 == 0 ? 1.f : 0.f));
      } else {
        w.F32(0).F32(0).F32(0).F32(1);  // the identity quaternion
      }
      for (int k = 0; k < 9; ++k) w.F32(first ? kSkelScale[k] : (k % 4 == 0 ? 1.f : 0.f));
    }
    if (v >= 9) w.I32(b.father);
    if (v >= 2) w.U16(static_cast<uint16_t>(0x40 + i));
    // The word grows from 16 to 32 bits at version 13. 0x1000 + i fits both, so one expectation
    // serves all layouts.
    if (v >= 13) {
      w.U32(0x1000 + static_cast<uint32_t>(i));
    } else {
      w.U16(static_cast<uint16_t>(0x1000 + i));
    }
    if (v >= 3 && v <= 17) w.U16(0xEEEE);
    if (v >= 11) w.U32(b.channel);
    if (v >= 15) w.U16(b.number);
    if (v >= 13) {
      w.U32(4);  // capacity: "spine" is cut to "spin"
      w.U32(static_cast<uint32_t>(b.name.size() + 1));
      w.Bytes(b.name.c_str(), b.name.size());
      // The literal "" still has one byte, its zero. With nameZero off an x takes that place, so
      // the stored length stays right and only the terminator is missing.
      w.Bytes(s.nameZero ? "" : "x", 1);
    }
    if (v >= 6 && v <= 19) w.U32(0xAAAAAAAA).U32(0xAAAAAAAA).U32(0xAAAAAAAA);
    if (v >= 10 && v <= 15) w.U32(0xBBBBBBBB);
  }
  if (v >= 4) {
    w.U32(1).U32(1).U32(2);
    for (uint32_t flags : {3u, 0u}) {
      // The id's width follows the header version, not the layout version: {10, 16} puts 16-bit
      // ids into a version 16 layout.
      if (s.headerVersion < 14) {
        w.U16(static_cast<uint16_t>(0x50 + flags));
      } else {
        w.U32(0x50 + flags);
      }
      w.U16(static_cast<uint16_t>(flags));
      if (flags & 1) w.Vec3(4, 5, 6);
      if (flags & 2)
        for (int k = 0; k < 16; ++k) w.F32(static_cast<float>(k));
    }
    for (int k = 0; k < 16; ++k) w.U32(0xCCCCCCCC);
  }
  if (v >= 7 && v <= 11) {
    w.U32(1);
    for (int k = 0; k < 17; ++k) w.U32(0xDDDDDDDD);
    w.U32(2);
    for (int k = 0; k < 6; ++k) w.U32(0xDDDDDDDD);
  }
  if (v >= 19) {
    // One set: its name with length 5 counting the zero, then one pair of bone rank and value.
    w.U32(1).U32(5).Bytes("legs", 5).U32(1).U32(s.setRank).U32(7);
  }
  if (v >= 8) {
    // Two byte blocks, each behind its length. Only the first is expected in m_Extra.
    w.U32(3).Bytes("\x01\x02\x03", 3).U32(2).Bytes("zz", 2);
  }
  return w.Build();
}

// Reads the payload behind the 32-byte header in the file's byte order.
std::unique_ptr<script::SkeletonDef> SkelRead(const std::vector<uint8_t>& file, uint32_t headerVersion, bool bigEndian) {
  // The header is dropped unread, since the caller passes its version. The file must hold at least
  // 32 bytes, or begin() + 32 would run past its end.
  std::vector<uint8_t> payload(file.begin() + 32, file.end());
  MemoryStream stream(payload.data(), static_cast<uint32_t>(payload.size()));
  StreamReader reader(&stream, bigEndian);
  return std::unique_ptr<script::SkeletonDef>(script::SkeletonDef::Read(reader, headerVersion, 0x7100));
}

// Compares only the upper 3x3 part; translations are checked separately.
void SkelExpectRows(const mth::Matrix44& m, const float rows[3][3], const char* what) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(m.m[i][j], rows[i][j], 1e-6f) << what << " " << i << "," << j;
}

TEST(SkeletonDefinition, EveryLayoutFromFourToTwentyOneLoadsInBothByteOrders) {
  for (uint32_t v = 4; v <= 21; ++v) {
    for (bool big : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(v) + (big ? " big-endian" : " little-endian"));
      SkelSpec spec{v, v};
      auto def = SkelRead(SkelFile(spec, big), spec.headerVersion, big);
      ASSERT_NE(def, nullptr);
      ASSERT_EQ(def->GetBoneCount(), 3u);
      for (uint32_t i = 0; i < 3; ++i) {
        const script::SkeletonBone& bone = def->m_Bones[i];
        // Layouts before 9 store no father, so each bone is expected to be a root.
        EXPECT_EQ(def->m_FatherRanks[i], v >= 9 ? spec.bones[i].father : -1);
        // Version 4 files hold the flag word too, yet the loader is expected to replace it with 1.
        EXPECT_EQ(bone.mu16_Flags, v <= 4 ? 1u : 0x40u + i);
        EXPECT_EQ(bone.mu32_Word, 0x1000u + i);
        EXPECT_EQ(bone.mu32_ChannelId, v >= 11 ? spec.bones[i].channel : 255u);
        EXPECT_EQ(bone.mu16_ChannelNumber, v >= 15 ? spec.bones[i].number : 255u);
        const std::string name = spec.bones[i].name.substr(0, 4);
        EXPECT_EQ(bone.m_Name, v >= 13 ? name : "");
        // Before version 11 the three bones share the default channel 255, so a channel could not
        // tell them apart.
        if (v >= 11) {
          EXPECT_EQ(def->GetRankByChannel(bone.mu32_ChannelId), static_cast<int32_t>(i));
        }
      }
      EXPECT_EQ(def->GetRankByChannel(0x99), -1);
      if (v >= 15) {
        // The table is indexed by channel number: the highest is 7, hence 8 entries. Numbers
        // without a bone, such as 5, give -1.
        EXPECT_EQ(def->m_ChannelTable.size(), 8u);
        EXPECT_EQ(def->GetRankByChannelNumber(7), 2);
        EXPECT_EQ(def->GetRankByChannelNumber(4), 0);
        EXPECT_EQ(def->GetRankByChannelNumber(5), -1);
      } else {
        EXPECT_EQ(def->GetRankByChannelNumber(255), 2);  // later bones overwrite
      }

      // Bind poses: bone 0 carries the scale and rotation; the object-space
      // pose of bone 2 goes through its fathers.
      const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      const float rotated[3][3] = {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}};
      const float scaled[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
      // Layouts 9 to 16 store an identity quaternion, leaving bone 0 only its scale; from 17 on
      // its rotation counts too, and before 9 no pose is stored at all.
      const auto& r0 = v >= 17 ? rotated : v >= 9 ? scaled : identity;
      SkelExpectRows(def->m_BindPoses[0], r0, "bind 0");
      // Bones 1 and 2 neither turn nor scale, so bone 2 ends up with bone 0's rows.
      SkelExpectRows(def->m_ObjectBindPoses[2], r0, "object 2");
      mth::Vector3 expected(0, 0, 0);
      if (v >= 9) {
        // (t2 + t1) x R0 + t0
        const float t[3] = {0, 2, 3};
        // With the scale alone (0, 2, 3) becomes (1, 2, 3); with the rotation too it becomes (-1,
        // 0, 3).
        expected = mth::Vector3(t[0] * r0[0][0] + t[1] * r0[1][0] + t[2] * r0[2][0] + 1,
                                t[0] * r0[0][1] + t[1] * r0[1][1] + t[2] * r0[2][1],
                                t[0] * r0[0][2] + t[1] * r0[1][2] + t[2] * r0[2][2]);
      }
      const mth::Vector3 got = def->m_ObjectBindPoses[2].GetTranslation();
      EXPECT_NEAR(got.x, expected.x, 1e-5f);
      EXPECT_NEAR(got.y, expected.y, 1e-5f);
      EXPECT_NEAR(got.z, expected.z, 1e-5f);
      mth::Matrix44 product;
      product.MultiplyAffine(def->m_ObjectBindPoses[2], def->m_InverseObjectBindPoses[2]);
      SkelExpectRows(product, identity, "pose x inverse");
      EXPECT_NEAR(product.GetTranslation().x, 0.0f, 1e-5f);

      // Slots: the first gives its position and matrix, the second neither.
      ASSERT_TRUE(def->mb_HasSlotGroups);
      ASSERT_EQ(def->m_SlotGroups.size(), 1u);
      ASSERT_EQ(def->m_SlotGroups[0].m_Slots.size(), 2u);
      const script::SkeletonSlot& given = def->m_SlotGroups[0].m_Slots[0];
      const script::SkeletonSlot& bare = def->m_SlotGroups[0].m_Slots[1];
      EXPECT_EQ(given.mu32_Id, 0x53u);
      EXPECT_EQ(given.m_Position.y, 5.0f);
      // The matrix was filled with 0 to 15 row by row, so [3][2] holds 3 x 4 + 2.
      EXPECT_EQ(given.m_Matrix.m[3][2], 14.0f);
      EXPECT_EQ(bare.mu32_Id, 0x50u);
      EXPECT_EQ(bare.m_Position.x, 0.0f);
      EXPECT_TRUE(bare.m_Matrix == mth::Matrix44::Identity());

      ASSERT_EQ(def->m_Sets.size(), v >= 19 ? 1u : 0u);
      if (v >= 19) {
        const script::SkeletonSet& set = def->m_Sets[0];
        EXPECT_EQ(set.m_Name, "legs");
        // Values are spread out by bone rank: the pair (2, 7) fills entry 2 and unlisted bones get
        // 0. Channel ids and ranks cover all the bones.
        EXPECT_EQ(set.m_Values, (std::vector<uint32_t>{0, 0, 7}));
        EXPECT_EQ(set.m_ChannelIds, (std::vector<uint32_t>{0x10, 0x20, 0x30}));
        EXPECT_EQ(set.m_Ranks, (std::vector<int32_t>{0, 1, 2}));
      }
      EXPECT_EQ(def->mb_HasExtra, v >= 8);
      if (v >= 8) {
        EXPECT_EQ(def->m_Extra, (std::vector<uint8_t>{1, 2, 3}));
      }
    }
  }
}

TEST(SkeletonDefinition, TheHeaderVersionDecidesTheVersionWordAndTheSlotIdWidth) {
  // A header of 12 or less reads the layout version from the data; the
  // slot ids follow the header's word even then.
  SkelSpec spec{10, 16};
  auto def = SkelRead(SkelFile(spec, false), 10, false);
  ASSERT_NE(def, nullptr);
  // Names exist only from version 13 on, so this shows that the 16 in the data chose the layout,
  // not the header's 10.
  EXPECT_EQ(def->m_Bones[2].m_Name, "head");
  EXPECT_EQ(def->m_SlotGroups[0].m_Slots[0].mu32_Id, 0x53u);
  // The same data read as if the header had version 21: refused.
  EXPECT_EQ(SkelRead(SkelFile(spec, false), 21, false), nullptr);
  // An empty payload is an empty definition.
  MemoryStream empty(nullptr, 0);
  StreamReader reader(&empty, false);
  std::unique_ptr<script::SkeletonDef> none(script::SkeletonDef::Read(reader, 21, 1));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetBoneCount(), 0u);
  const script::SkeletonSet* added = &none->AddDefaultSet();
  ASSERT_EQ(none->m_Sets.size(), 1u);
  // The returned reference must be the stored element itself, not a copy.
  EXPECT_EQ(added, &none->m_Sets[0]);
  EXPECT_EQ(none->m_Sets[0].m_Name, "No Name");
}

TEST(SkeletonDefinition, InconsistentFilesAreRefused) {
  struct Case {
    const char* what;
    SkelSpec spec;
  };
  std::vector<Case> cases;
  {
    SkelSpec s{21, 21};
    s.bones[1].father = 1;  // its own father
    cases.push_back({"self father", s});
  }
  {
    SkelSpec s{21, 21};
    s.bones[0].father = 2;  // a father after the bone
    cases.push_back({"later father", s});
  }
  {
    SkelSpec s{21, 21};
    // -1 is the mark of a root; other negative ranks do not count as one.
    s.bones[2].father = -2;
    cases.push_back({"negative father", s});
  }
  {
    SkelSpec s{21, 21};
    s.setRank = 3;  // no bone 3
    cases.push_back({"set rank", s});
  }
  {
    SkelSpec s{21, 21};
    s.nameZero = false;
    cases.push_back({"name without zero", s});
  }
  for (const Case& c : cases)
    for (bool big : {false, true}) EXPECT_EQ(SkelRead(SkelFile(c.spec, big), 21, big), nullptr) << c.what << big;

  // A bone count far beyond the data is refused before anything is sized.
  testsupport::ResourceFileWriter w(0, 21);
  // Claims about a billion bones with a single word of data behind the count.
  w.U32(0x40000000).U32(0);
  EXPECT_EQ(SkelRead(w.Build(), 21, false), nullptr);
}

// Cuts three layouts at each payload length and loads each piece as it is, with its last byte
// inverted, and with the top bit of one byte flipped. The last cut is the whole file.
TEST(SkeletonDefinition, DamagedFilesNeverReadPastTheirData) {
  for (const SkelSpec& spec : {SkelSpec{21, 21}, SkelSpec{12, 12}, SkelSpec{9, 9}}) {
    for (bool big : {false, true}) {
      const std::vector<uint8_t> whole = SkelFile(spec, big);
      // Starting at 33 leaves at least one payload byte, which also keeps the modulus cut - 32
      // below from being zero.
      for (size_t cut = 33; cut <= whole.size(); ++cut) {
        for (int flip = 0; flip < 3; ++flip) {
          std::vector<uint8_t> damaged(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
          if (flip == 1) damaged[cut - 1] ^= 0xFF;
          // Moves the flipped byte around the payload as the cut grows: cut 43 gives 301 % 11 = 4,
          // so byte 36.
          if (flip == 2) damaged[32 + (cut * 7) % (cut - 32)] ^= 0x80;
          auto def = SkelRead(damaged, spec.headerVersion, big);
          // Refusal is not demanded, because a changed byte may fall in a float or a filler and
          // leave a loadable file.
          if (def == nullptr) continue;
          // Whatever loads is consistent.
          for (uint32_t i = 0; i < def->GetBoneCount(); ++i)
            EXPECT_LT(def->m_FatherRanks[i], static_cast<int32_t>(i));
          EXPECT_EQ(def->m_ObjectBindPoses.size(), def->GetBoneCount());
        }
      }
    }
  }
}

class SkeletonResourceTest : public scriptdatatest::ScriptFilesTest {};

TEST_F(SkeletonResourceTest, TheLoadCallbackReadsTheResourceAndRefusesWhatItCannotOpen) {
  Serve(0x7200, SkelFile(SkelSpec{21, 21}, false));
  Serve(0x7201, {1, 2, 3});  // shorter than a header
  auto* def = LoadThrough<script::SkeletonDef>(0x7200, &script::SkeletonDef::Load);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->GetBoneCount(), 3u);
  EXPECT_EQ(def->m_Bones[1].m_Name, "spin");
  EXPECT_EQ(LoadThrough<script::SkeletonDef>(0x7201, &script::SkeletonDef::Load), nullptr);
  // No file was served under this key, so the callback has nothing to open.
  EXPECT_EQ(LoadThrough<script::SkeletonDef>(0x7202, &script::SkeletonDef::Load), nullptr);
  // LoadThrough hands back a plain pointer, unlike SkelRead, so the definition is released by
  // hand.
  script::SkeletonDef::Release(def);
}

}  // namespace
