// Serialized script data objects: the blob chunk (its size with bit 31
// cleared), the reflected part read from it at load and at resolution,
// copies sharing the blob, and the unique pair list.
#include <gtest/gtest.h>

#include <vector>

#include "script/reflectiontypes.h"
#include "script/serializeddata.h"
#include "storage/reflx/chunkstream.h"
#include "storage/reflx/reflection.h"

namespace {

class SerializedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reflx::g_pClassRegistrator.Set(&m_Registry);
    reflx::g_pIdentifiableServices.Set(&m_Services);
    script::RegisterScriptReflectionTypes();
  }
  void TearDown() override {
    reflx::g_pIdentifiableServices.Set(nullptr);
    reflx::g_pClassRegistrator.Set(nullptr);
  }
  // A blob (an object chunk, size bit 31 set) holding a texture reference.
  std::vector<uint8_t> Blob(big::Key key) {
    ai::TextureRef source;
    source.m_key = key;
    data::ChunkWriter writer(false);
    writer.BeginObjectChunk(data::MakeChunkId(0x5E71A1, 0));
    m_Services.WriteObject(&source, writer, ai::TextureRef::kClassId, reflx::kKindSingle, 1);
    writer.EndObjectChunk();
    return writer.GetBytes();
  }

  reflx::ClassRegistrator m_Registry;
  reflx::IdentifiableServices m_Services;
};

TEST_F(SerializedDataTest, TheBlobLoadsItsReflectedPartAndCopiesShareIt) {
  const std::vector<uint8_t> bytes = Blob(0x1234);
  data::ChunkReader reader(bytes.data(), bytes.size(), false);
  ai::TextureRef target;
  ai::SerializedData object(&target);
  ASSERT_TRUE(object.Load(reader));
  EXPECT_EQ(target.m_key, 0x1234u);
  ASSERT_NE(object.GetBlob(), nullptr);
  EXPECT_LT(object.GetBlob()->size(), bytes.size());  // the payload, without the outer header

  // A copy reads the same bytes; resolution reads them again.
  ai::SerializedData copy(object);
  EXPECT_EQ(copy.GetBlob(), object.GetBlob());
  target.m_key = 0;
  ASSERT_TRUE(copy.Resolve());
  EXPECT_EQ(target.m_key, 0x1234u);

  // An empty chunk ends the load; a cut one fails.
  data::ChunkWriter empty(false);
  empty.OpenChunk(data::MakeChunkId(1, 0));
  empty.CloseChunk();
  data::ChunkReader emptyReader(empty.GetBytes().data(), empty.GetBytes().size(), false);
  ai::SerializedData nothing;
  EXPECT_TRUE(nothing.Load(emptyReader));
  EXPECT_EQ(nothing.GetBlob(), nullptr);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    data::ChunkReader cutReader(bytes.data(), cut, false);
    ai::TextureRef scratch;
    ai::SerializedData damaged(&scratch);
    EXPECT_FALSE(damaged.Load(cutReader)) << cut;
  }
}

TEST(SerializedDataPairs, AnObjectKeepsOnePair) {
  ai::SerializedData object;
  int a = 0, b = 0;
  auto [first, added] = object.AddPair(&a, 1);
  EXPECT_TRUE(added);
  EXPECT_EQ(first->mp_Object, &a);
  object.AddPair(&b, 2);
  auto [again, addedAgain] = object.AddPair(&a, 3);
  EXPECT_FALSE(addedAgain);
  EXPECT_EQ(again->mu32_Value, 1u);
  EXPECT_EQ(object.GetPairs().size(), 2u);
}

}  // namespace
