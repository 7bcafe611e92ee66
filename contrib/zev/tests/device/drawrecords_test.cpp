// Draw records: reuse and re-creation with the counters, resets, regions,
// command order, and the links that leave instances and packets stale when
// what they use goes away.
#include "device/drawrecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/drawlists.h"

namespace zevtest {
namespace {

using zev::DrawInstance;
using zev::DrawMaterial;
using zev::DrawPacket;

// Records in pools of the test's own; restores the draw stamp and checks
// that every record made was freed.
class DrawRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The draw stamp is shared by the whole process, so it is saved here and put back in TearDown.
    // Any nonzero value would do for the tests: 7 tells a stamped record from one whose stamp was
    // reset to 0.
    m_stamp = zev::GetDrawStamp();
    zev::SetDrawStamp(7);
  }
  void TearDown() override {
    zev::SetDrawStamp(m_stamp);
    // This covers records made in m_pools only. A test that creates pools of its own has to check
    // those itself.
    for (const zev::DrawRecordCounter* counter : {&m_pools.Materials(), &m_pools.Packets(), &m_pools.Instances()}) {
      EXPECT_EQ(counter->mu32_Count, 0u);
      EXPECT_EQ(counter->mu64_Bytes, 0u);
    }
  }
  // Passes no previous record, so each call makes a new material that the test must release. It
  // has room for two entries in each of its five counted regions.
  DrawMaterial* Material(uint32_t commands = 64) {
    return DrawMaterial::Acquire(&m_pools, nullptr, 2, 2, 2, 2, 2, 0, nullptr, commands);
  }

  // Held by value, and gtest builds a new fixture for each test, so the counters start from
  // nothing every time.
  zev::DrawRecordPools m_pools;
  uint32_t m_stamp = 1;
};

TEST_F(DrawRecordsTest, PacketsAreReusedWhileTheyFitAndRemadeWhenTheyDoNot) {
  // Plain auto copies the counter, which makes this a snapshot that later calls do not move.
  const auto before = m_pools.Packets();
  DrawPacket* packet = DrawPacket::Acquire(&m_pools, nullptr, 3, 4, 4);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(packet) % 16, 0u);
  EXPECT_EQ(m_pools.Packets().mu32_Count, before.mu32_Count + 1);
  EXPECT_EQ(m_pools.Packets().mu64_Bytes, before.mu64_Bytes + packet->mu32_Size);
  // The stream, vertex count and stamp are put in so that the reset checks after the reuse have
  // something to clear.
  ASSERT_TRUE(packet->AddStream(nullptr, 32, 0, 0));
  packet->mu32_VertexCount = 99;
  packet->Stamp();

  // 2, 4 and 1 each fit within the 3, 4 and 4 the packet was made with, so the same block comes
  // back. Both names now mean one record, to be freed once.
  DrawPacket* reused = DrawPacket::Acquire(&m_pools, packet, 2, 4, 1);
  ASSERT_EQ(reused, packet);
  EXPECT_EQ(reused->mu8_StreamCapacity, 3);  // keeps its larger capacities
  EXPECT_EQ(reused->mu8_StreamCount, 0);
  EXPECT_EQ(reused->mu32_Stamp, 0u);
  EXPECT_EQ(reused->mu32_VertexCount, 0u);
  // A reset is not a plain zero fill: the last component goes back to 1.
  EXPECT_EQ(reused->mf_Register54[3], 1.0f);

  const uint64_t bytes = m_pools.Packets().mu64_Bytes;
  // Four streams exceed the capacity of three, so a new packet replaces the old one. The count
  // stays at one above the start, not two, because Acquire frees the record it was given; packet
  // and reused must not be touched after this.
  DrawPacket* grown = DrawPacket::Acquire(&m_pools, reused, 4, 4, 4);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(m_pools.Packets().mu32_Count, before.mu32_Count + 1);
  EXPECT_NE(m_pools.Packets().mu64_Bytes, bytes);
  EXPECT_EQ(grown->mu8_StreamCapacity, 4);
  grown->Free();
}

TEST_F(DrawRecordsTest, InstancesAreRemadeWhenABlockFlagDiffers) {
  DrawInstance* instance = DrawInstance::Acquire(&m_pools, nullptr, 0, 1, 1, 2, 1, 1, false, false, true);
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->Block80(), nullptr);
  EXPECT_EQ(instance->Block80()->mu32_Words[2], 0xFFFFFFFFu);
  EXPECT_EQ(instance->mu32_Colors[1], 0xFF000000u);
  EXPECT_EQ(instance->mu16_Query, DrawInstance::kNoQuery);
  EXPECT_NE(instance->mu8_BlockFlags & DrawInstance::kWasReset, 0);
  // The fourth count drops from 2 to 1 and the flags are unchanged, so the record still fits and
  // is kept.
  EXPECT_EQ(DrawInstance::Acquire(&m_pools, instance, 0, 1, 1, 1, 1, 1, false, false, true), instance);

  // The counts would fit, so only the second flag, now true, forces the new record. The old
  // instance is gone afterwards. The third flag still asks for the 80-byte block, but only one of
  // the two blocks is given.
  DrawInstance* other = DrawInstance::Acquire(&m_pools, instance, 0, 1, 1, 1, 1, 1, false, true, true);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other->Block32(), nullptr);
  EXPECT_EQ(other->Block80(), nullptr);  // the 32-byte block wins over the 80-byte one
  const float reset32[2][4] = {{0, 0, 0, 0}, {1, 1, 1, 0}};
  EXPECT_EQ(std::memcmp(other->Block32()->m_Vectors, reset32, sizeof(reset32)), 0);
  other->Free();

  // Regions stay inside the block and do not overlap.
  DrawInstance* full = DrawInstance::Acquire(&m_pools, nullptr, 2, 2, 2, 2, 2, 2, true, false, true);
  ASSERT_NE(full, nullptr);
  // Listed in the order the regions lie in the block; a new region has to be entered at its place.
  // The check below is strict, so two regions may not share a start, which is why every count here
  // is 2 rather than 0.
  const uint16_t offsets[] = {full->mu16_RecordOffset, full->mu16_ConstantOffset, full->mu16_ObjectBlockOffset,
                              full->mu16_GroupOffset,  full->mu16_BindingOffset,  full->mu16_StreamOffset,
                              full->mu16_Block80Offset, full->mu16_TextureOffset};
  for (size_t i = 1; i < sizeof(offsets) / sizeof(offsets[0]); ++i) EXPECT_GT(offsets[i], offsets[i - 1]);
  EXPECT_GE(full->mu16_RecordOffset, sizeof(DrawInstance));
  // The loop compares only where regions start, so the end of the last one, two texture bindings
  // long, is checked against the block size here.
  EXPECT_LE(full->mu16_TextureOffset + 2 * sizeof(zev::DrawTextureBinding), full->mu32_Size);
  full->Free();
}

TEST_F(DrawRecordsTest, CommandsKeepNormalAheadOfLateAndSetOverwritesInPlace) {
  DrawMaterial* material = Material();
  ASSERT_NE(material, nullptr);
  // Each command is two words, a header and one payload word, 8 bytes in all. The payloads 1, 2
  // and 3 give the order of adding, so they show where each command ends up.
  const uint32_t normalA[2] = {zev::DrawCommandStream::MakeHeader(3, 8, false), 1};
  const uint32_t late[2] = {zev::DrawCommandStream::MakeHeader(10, 8, true), 2};
  const uint32_t normalB[2] = {zev::DrawCommandStream::MakeHeader(6, 8, false), 3};
  ASSERT_TRUE(material->AddCommand(normalA));
  ASSERT_TRUE(material->AddCommand(late));
  ASSERT_TRUE(material->AddCommand(normalB));
  EXPECT_EQ(material->m_Commands.mu16_NormalSize, 16);
  EXPECT_EQ(material->m_Commands.mu16_LateSize, 8);
  // Payloads sit at the odd words. The late command was added second at byte 8 and has moved to
  // byte 16, so the words read 1, 3, 2. The pointer looks straight into the stream, so the later
  // check of words[3] sees the overwrite.
  const uint32_t* words = reinterpret_cast<const uint32_t*>(material->m_Commands.mp_Bytes);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[3], 3u);
  EXPECT_EQ(words[5], 2u);

  const uint32_t replaced[2] = {zev::DrawCommandStream::MakeHeader(6, 8, false), 9};
  ASSERT_TRUE(material->SetCommand(replaced));
  EXPECT_EQ(material->m_Commands.mu16_NormalSize, 16);
  EXPECT_EQ(material->m_Commands.mu16_LateSize, 8);
  EXPECT_EQ(words[3], 9u);

  // A reset material reads as fresh.
  const float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Two vectors take all eight floats and fill the capacity. The refused call claims three, 12
  // floats, so it must be turned down before the source is read.
  ASSERT_TRUE(material->SetVertexConstants(20, constants, 2));
  EXPECT_FALSE(material->SetVertexConstants(20, constants, 3));  // beyond its capacity
  material->mu8_Flags = DrawMaterial::kAlphaTested | DrawMaterial::kFlipsCulling;
  material->Finish();
  EXPECT_EQ(material->mu32_Stamp, 7u);
  EXPECT_EQ(material->mu8_Level, 255);
  // The material has a single owner and the request is no larger, so it is reset in place. Several
  // defaults are not zero: the drawable flag, the scalar of 1 and the mask of all ones.
  ASSERT_EQ(DrawMaterial::Acquire(&m_pools, material, 1, 1, 1, 1, 1, 0, nullptr, 32), material);
  EXPECT_EQ(material->m_Commands.UsedBytes(), 0u);
  EXPECT_EQ(material->mu8_VertexCount, 0);
  EXPECT_EQ(material->mu8_Flags, DrawMaterial::kDrawable);
  EXPECT_EQ(material->mf_VertexScalar, 1.0f);
  EXPECT_EQ(material->mu32_Allowed[3], 0xFFFFFFFFu);
  EXPECT_EQ(material->mu32_Stamp, 0u);
  material->Release();
}

TEST_F(DrawRecordsTest, ASharedMaterialIsNotResetUnderItsOtherOwner) {
  DrawMaterial* shared = Material();
  ASSERT_NE(shared, nullptr);
  shared->AddReference();
  const float constants[4] = {1, 2, 3, 4};
  ASSERT_TRUE(shared->SetPixelConstants(3, constants, 1));
  // The request would fit, so the second reference alone prevents reuse. Acquire gives up the
  // caller's reference to the previous material, taking it from 2 to 1, which is why shared is
  // released only once at the end.
  DrawMaterial* own = DrawMaterial::Acquire(&m_pools, shared, 1, 1, 1, 1, 1, 0, nullptr, 16);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, shared);
  EXPECT_EQ(shared->mu8_References, 1);
  EXPECT_EQ(shared->mu8_PixelCount, 1);  // the other owner's material is intact
  own->Release();
  shared->Release();
}

TEST_F(DrawRecordsTest, RangesNumberTheirBindingsAndTheStampCountsThem) {
  DrawPacket* packet = DrawPacket::Acquire(&m_pools, nullptr, 1, 3, 6);
  ASSERT_NE(packet, nullptr);
  // The fourth argument is the number of bindings a range takes. First bindings are running sums:
  // 0, then 0 + 2 = 2, then 2 + 3 = 5, and the total of 6 is what the stamp records.
  ASSERT_TRUE(packet->AddRange(0, 10, 0, 2, 1, 1, 0, 0.5f));
  ASSERT_TRUE(packet->AddRange(30, 10, 0, 3, 1, 0, 1, 0.5f));
  ASSERT_TRUE(packet->AddRange(60, 10, 0, 1, 1, 1, 1, 0.5f));
  EXPECT_EQ(packet->Ranges()[0].mu8_FirstBinding, 0);
  EXPECT_EQ(packet->Ranges()[1].mu8_FirstBinding, 2);
  EXPECT_EQ(packet->Ranges()[2].mu8_FirstBinding, 5);
  // Flags are compared whole: the first range passes only the sixth argument as 1 and gets only
  // kIndexed, the second only the seventh and gets only kNoCulling.
  EXPECT_EQ(packet->Ranges()[0].mu8_Flags, zev::DrawRange::kIndexed);
  EXPECT_EQ(packet->Ranges()[1].mu8_Flags, zev::DrawRange::kNoCulling);
  packet->Stamp();
  EXPECT_EQ(packet->mu8_DirectBindings, 6);
  EXPECT_EQ(packet->mu32_Stamp, 7u);
  packet->Free();
}

TEST_F(DrawRecordsTest, ReleasingAMaterialLeavesItsPacketAndInstancesStale) {
  DrawMaterial* material = Material();
  DrawPacket* packet = DrawPacket::Acquire(&m_pools, nullptr, 1, 1, 2);
  DrawInstance* first = DrawInstance::Acquire(&m_pools, nullptr, 0, 0, 1, 0, 0, 0, false, false, false);
  DrawInstance* second = DrawInstance::Acquire(&m_pools, nullptr, 0, 0, 1, 0, 0, 0, false, false, false);
  ASSERT_TRUE(material && packet && first && second);
  // The links built here are packet to material, both instances to packet, and first to material
  // directly. Second reaches the material only through the packet, so it shows whether a release
  // is passed on.
  ASSERT_TRUE(packet->AddBinding(1, material));
  ASSERT_TRUE(first->SetPacket(packet));
  ASSERT_TRUE(first->SetPacket(packet));  // once in the list
  ASSERT_TRUE(second->SetPacket(packet));
  ASSERT_TRUE(first->AddMaterial(1, material));
  EXPECT_EQ(m_pools.InstanceLists().Length(packet->mu16_Instances), 2u);
  packet->Stamp();
  first->Touch();
  second->Touch();

  // This drops the last reference. The packet loses its binding and its stamp and lets go of both
  // instances, so second goes stale although it never named the material.
  material->Release();
  EXPECT_EQ(packet->mu32_Stamp, 0u);
  EXPECT_EQ(packet->Bindings()[0].mp_Material, nullptr);
  EXPECT_EQ(packet->mu16_Instances, zev::DrawListPool::kEmpty);
  for (DrawInstance* instance : {first, second}) {
    EXPECT_EQ(instance->mp_Packet, nullptr);
    EXPECT_EQ(instance->mu32_Stamp, 0u);
  }
  EXPECT_EQ(first->Bindings()[0].mp_Material, nullptr);

  // An unstamped packet keeps its instances when a material is invalidated;
  // a stamped one lets them go; freeing the packet detaches the rest.
  DrawMaterial* next = Material();
  ASSERT_TRUE(packet->AddBinding(2, next));
  ASSERT_TRUE(second->SetPacket(packet));
  // The packet's stamp is still 0 from the release above, so the invalidation coming from the
  // material stops there and second stays linked.
  next->Finish();
  next->Invalidate();
  EXPECT_EQ(second->mp_Packet, packet);
  packet->Stamp();
  packet->Invalidate();
  EXPECT_EQ(second->mp_Packet, nullptr);
  ASSERT_TRUE(second->SetPacket(packet));
  // Freeing unlinks in both directions. If the packet stayed in the material's list, releasing
  // next afterwards would follow a pointer to freed memory.
  packet->Free();
  EXPECT_EQ(second->mp_Packet, nullptr);
  EXPECT_EQ(next->mu16_Packets, zev::DrawListPool::kEmpty);
  next->Release();
  first->Free();
  second->Free();
}

TEST_F(DrawRecordsTest, InstanceRecordsAreWrittenTransposedAndBounded) {
  DrawInstance* instance = DrawInstance::Acquire(&m_pools, nullptr, 2, 0, 0, 1, 0, 0, false, false, false);
  ASSERT_NE(instance, nullptr);
  float matrix[4][4];
  for (int r = 0; r < 4; ++r) {
    // Each element holds its own position, so a transposed read can be recognised: m_Rows[2][3]
    // must be matrix[3][2], 3 * 4 + 2 = 14.
    for (int c = 0; c < 4; ++c) matrix[r][c] = static_cast<float>(r * 4 + c);
  }
  const zev::DrawParameter parameter{0x1122334455667788ull, 0xAB};
  ASSERT_TRUE(instance->AddInstanceRecord(matrix, 5, parameter, nullptr));
  ASSERT_TRUE(instance->AddInstanceRecord(matrix, 6, parameter, nullptr));
  EXPECT_FALSE(instance->AddInstanceRecord(matrix, 7, parameter, nullptr));  // the region holds two
  EXPECT_EQ(instance->mu16_RecordCount, 2);
  const zev::DrawInstanceRecord& record = instance->Records()[1];
  EXPECT_EQ(record.m_Rows[0][1], 4.0f);  // row 0 is the first column
  EXPECT_EQ(record.m_Rows[2][3], 14.0f);
  EXPECT_EQ(record.mu64_Parameter, parameter.mu64_Value);
  EXPECT_EQ(record.mu32_User, 6u);
  instance->SetMatrix(matrix, 9, parameter);
  EXPECT_EQ(instance->m_Rows[1][0], 1.0f);
  EXPECT_EQ(instance->mu32_User, 9u);
  const float constants[4] = {1, 1, 1, 1};
  // Set by hand to show that a successful SetConstants clears it. The following call for two
  // vectors exceeds the capacity of one and also the four floats supplied, so it must fail without
  // reading them.
  instance->mu8_ConstantsChanged = 3;
  ASSERT_TRUE(instance->SetConstants(1, constants));
  EXPECT_EQ(instance->mu8_ConstantsChanged, 0);
  EXPECT_FALSE(instance->SetConstants(2, constants));
  EXPECT_EQ(instance->LockInstances(0), nullptr);
  instance->Free();
}

// Two owners (two renderers) link their records in pools of their own: the
// counts are each owner's, and an owner that goes before its records
// leaves them linked and freeable, and the other owner's untouched.
TEST_F(DrawRecordsTest, EachOwnersRecordsLinkInItsOwnPoolsAndOutliveTheOwner) {
  // These pools are given up with Abandon. TearDown looks only at m_pools, so LiveRecords stands
  // in for its check here.
  zev::DrawRecordPools* pools[2] = {zev::DrawRecordPools::Create(), zev::DrawRecordPools::Create()};
  ASSERT_TRUE(pools[0] && pools[1]);
  DrawMaterial* materials[2];
  DrawPacket* packets[2];
  DrawInstance* instances[2];
  for (int i = 0; i < 2; ++i) {
    materials[i] = DrawMaterial::Acquire(pools[i], nullptr, 1, 1, 1, 0, 0, 0, nullptr, 16);
    packets[i] = DrawPacket::Acquire(pools[i], nullptr, 1, 1, 1);
    instances[i] = DrawInstance::Acquire(pools[i], nullptr, 0, 1, 1, 0, 0, 0, false, false, false);
    ASSERT_TRUE(materials[i] && packets[i] && instances[i]);
    EXPECT_EQ(materials[i]->mp_Pools, pools[i]);
    ASSERT_TRUE(packets[i]->AddBinding(1, materials[i]));
    ASSERT_TRUE(instances[i]->SetPacket(packets[i]));
    ASSERT_TRUE(instances[i]->AddMaterial(1, materials[i]));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pools[i]->LiveRecords(), 3u);
    // With one instance per owner, the byte total must equal that record's size; a shared counter
    // would show both.
    EXPECT_EQ(pools[i]->Instances().mu64_Bytes, instances[i]->mu32_Size);
    EXPECT_EQ(pools[i]->InstanceLists().Length(packets[i]->mu16_Instances), 1u);
    EXPECT_EQ(pools[i]->PacketLists().Length(materials[i]->mu16_Packets), 1u);
  }
  // A reused record stays in its pools, whoever reuses it; one remade
  // without pools named goes in previous's.
  EXPECT_EQ(DrawPacket::Acquire(pools[0], packets[1], 1, 1, 1), packets[1]);
  EXPECT_EQ(packets[1]->mp_Pools, pools[1]);
  // Two streams do not fit a packet made for one, so it is remade and the old one freed. The array
  // entry has to be replaced, and the binding and instance link added again, before the steps
  // below.
  DrawPacket* remade = DrawPacket::Acquire(nullptr, packets[1], 2, 1, 1);
  ASSERT_NE(remade, nullptr);
  EXPECT_EQ(remade->mp_Pools, pools[1]);
  packets[1] = remade;
  ASSERT_TRUE(packets[1]->AddBinding(1, materials[1]));
  ASSERT_TRUE(instances[1]->SetPacket(packets[1]));
  // No pools at all: no record.
  EXPECT_EQ(DrawPacket::Acquire(nullptr, nullptr, 1, 1, 1), nullptr);

  // The second owner goes first; its records still unlink and free.
  zev::DrawRecordPools::Abandon(pools[1]);
  materials[1]->Release();
  EXPECT_EQ(instances[1]->Bindings()[0].mp_Material, nullptr);
  EXPECT_EQ(packets[1]->Bindings()[0].mp_Material, nullptr);
  packets[1]->Free();
  EXPECT_EQ(instances[1]->mp_Packet, nullptr);
  // Remaking the last record of a gone owner without pools makes none.
  EXPECT_EQ(DrawInstance::Acquire(nullptr, instances[1], 0, 2, 2, 0, 0, 0, false, false, false), nullptr);

  // The first owner's links are whole.
  EXPECT_EQ(pools[0]->LiveRecords(), 3u);
  EXPECT_EQ(pools[0]->InstanceLists().Length(packets[0]->mu16_Instances), 1u);
  EXPECT_TRUE(pools[0]->InstanceLists().Contains(materials[0]->mu16_Instances, instances[0]));
  materials[0]->Release();
  EXPECT_EQ(packets[0]->Bindings()[0].mp_Material, nullptr);
  packets[0]->Free();
  EXPECT_EQ(instances[0]->mp_Packet, nullptr);
  instances[0]->Free();
  EXPECT_EQ(pools[0]->LiveRecords(), 0u);
  // Comes last, after the live count has been read, since the pools may not be used once
  // abandoned.
  zev::DrawRecordPools::Abandon(pools[0]);
}

TEST_F(DrawRecordsTest, OversizedRequestsAreRefused) {
  // A count of 256 does not fit in 8 bits and would wrap to 0. An instance record takes at least
  // 60 bytes, so 2000 of them need 120000, beyond what the 16-bit region offsets can reach.
  // TearDown then shows that refused requests leave nothing counted.
  EXPECT_EQ(DrawMaterial::Acquire(&m_pools, nullptr, 1, 1, 1, 1, 1, 0, nullptr, 0xFFFF), nullptr);
  EXPECT_EQ(DrawMaterial::Acquire(&m_pools, nullptr, 256, 1, 1, 1, 1, 0, nullptr, 16), nullptr);
  EXPECT_EQ(DrawInstance::Acquire(&m_pools, nullptr, 2000, 0, 0, 0, 0, 0, false, false, false), nullptr);
}

}  // namespace
}  // namespace zevtest
