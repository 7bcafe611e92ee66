// The stored GPU blocks of geometric visuals: vertex blocks in both marker
// forms, plain and sorted index-stream blocks of every version, the index
// swap argument, and damaged blocks refused before anything is made.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "coresupport.h"
#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/zev/geometrywriter.h"

namespace {

namespace gt = geotest;

// Each test writes a block as bytes, loads it through the geometry pool and compares the resulting
// chunks, ranges and device buffer memory with what was written. Prepare lays out the block and
// its sentinel in m_Bytes and points the stream and reader at them; the pool then reads from
// m_Reader, and AtSentinel tells whether it consumed exactly the block. The members hold one block
// at a time, so Prepare has to run before each such load. The damaged blocks use streams of their
// own and carry no sentinel.
class GeometryBlocks : public zevcoretest::GeometryPoolOnDevice {
 protected:
  // The bytes of a block written by the test, then a sentinel word.
  template <class Write>
  void Prepare(bool bigEndian, Write write) {
    testsupport::ResourceFileWriter w(0, 0, bigEndian);
    write(w);
    // The four bytes are equal, so the sentinel reads the same in either byte order and a failed
    // check points to a wrong position, not a wrong swap.
    w.U32(0x5E5E5E5Eu);
    m_Bytes = w.Payload();
    // The stream gets a pointer into m_Bytes and is read after this function returns, which is why
    // the bytes live in a member and not in a local.
    m_Stream = std::make_unique<MemoryStream>(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    m_Reader.Init(m_Stream.get(), bigEndian);
  }
  // True when the reader stopped right before the sentinel.
  bool AtSentinel() {
    uint32_t word = 0;
    // The read consumes the sentinel, so this can succeed only once per Prepare. A loader that
    // stops early leaves bytes behind the word it reads here; one that runs past the block makes
    // the read come up short.
    return m_Reader.Read32(&word, "sentinel") == 4 && word == 0x5E5E5E5Eu && m_Stream->IsAtEnd();
  }
  std::vector<uint8_t> ChunkBytes(const zev::IndexChunk* chunk) {
    const uint8_t* bytes = d3d9::testing::BufferMemory(chunk->mp_Buffer->Buffer()).bytes;
    // Copies from the start of the buffer, with no chunk offset as the vertex test adds. Six
    // 2-byte indices give 12 bytes; the count is widened first so the product is not formed in 32
    // bits.
    return std::vector<uint8_t>(bytes, bytes + size_t{chunk->mu32_Count} * chunk->mu32_IndexSize);
  }

  std::vector<uint8_t> m_Bytes;
  std::unique_ptr<MemoryStream> m_Stream;
  StreamReader m_Reader;
};

TEST_F(GeometryBlocks, VertexBlocksInBothMarkerFormsKeepTheirBytesUnswapped) {
  const struct {
    uint32_t marker;
    uint32_t headerWords;
  } cases[] = {{0x00000001u, 2}, {0xC0DE0000u, 2}, {0xC0DE0001u, 5}, {0xC0DE0002u, 6}};
  for (const auto& c : cases) {
    for (bool bigEndian : {false, true}) {
      gt::VertexBlock block;
      block.marker = c.marker;
      block.data = {1, 2, 3, 4, 5, 6, 7, 8};
      Prepare(bigEndian, [&](testsupport::ResourceFileWriter& w) { gt::WriteVertexBlock(w, block); });
      // Starts non-null so that the null seen afterwards must have been written by the loader.
      void* copy = &m_Bytes;
      zev::VertexChunk* chunk = m_Pool.LoadVertexChunk(m_Reader, "User/loadFromBuffer", false, &copy);
      ASSERT_NE(chunk, nullptr) << std::hex << c.marker;
      EXPECT_EQ(copy, nullptr) << "no CPU copy is kept";
      // Checks the written form, not the loader: marker 0xC0DE0001 has 5 header words, so 20 + 8
      // data bytes + 4 for the sentinel make 32.
      EXPECT_EQ(m_Bytes.size(), 4 * c.headerWords + 8 + 4);
      ASSERT_EQ(chunk->mu32_Size, 8u);
      const uint8_t* bytes = d3d9::testing::BufferMemory(chunk->mp_Buffer->Buffer()).bytes + chunk->mu32_Offset;
      EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), block.data);
      EXPECT_TRUE(AtSentinel()) << std::hex << c.marker;
      m_Pool.FreeVertexChunk(chunk);
    }
  }
}

TEST_F(GeometryBlocks, PlainBlocksByVersion) {
  for (uint32_t v = 0; v <= 7; ++v) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(v);
      gt::PartTable table;
      table.version = v;
      table.callerWord = 0xCA11;
      table.ranges = {gt::Range{3, 0, 7, 1, 2}, gt::Range{3, 3, 8, 2, 0}};
      gt::Chunk chunk;
      // Alternating the marker with the version mixes the two layouts: version 1 has a value word
      // but no material, version 6 an element but no value word.
      chunk.marker = v % 2 ? 0xC0DE0001u : 0x1u;  // with and without the value word
      chunk.value = 0x7A;
      chunk.stamp = 0x5747;
      chunk.indices = {0, 1, 2, 2, 1, 3};
      table.chunks = {chunk};
      Prepare(bigEndian, [&](testsupport::ResourceFileWriter& w) { gt::WriteIndexBlock(w, table); });
      std::unique_ptr<zev::IndexStreams> streams(m_Pool.LoadIndexStreams(m_Reader, "parts", false));
      ASSERT_NE(streams, nullptr);
      EXPECT_TRUE(AtSentinel());
      EXPECT_FALSE(streams->UpdatesPerInstance());
      EXPECT_EQ(streams->mu32_CallerWord, 0xCA11u);
      ASSERT_EQ(streams->GetRangeCount(), 2u);
      // The second range is the one checked, because a record length wrong for the version would
      // shift its fields while the first could still look right.
      const zev::IndexRange& r = streams->GetRanges()[1];
      EXPECT_EQ(r.mu32_FirstIndex, 3u);
      EXPECT_EQ(r.mu32_IndexCount, 3u);
      EXPECT_EQ(r.mu32_Material, v >= 2 ? 8u : 0xFFFFFFFFu) << "no stored material: -1";
      // The element is stored from version 6 on in plain blocks; older ones must yield 0, not a
      // neighbouring word.
      EXPECT_EQ(r.mu32_Element, v > 5 ? 2u : 0u);
      const zev::IndexChunk* c = streams->GetChunk(0);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->mu32_Count, 6u);
      EXPECT_EQ(c->mu32_Value, v % 2 ? 0x7Au : 0xFFFFFFFFu);
      EXPECT_EQ(c->mu32_Word, 0x5747u) << "the stamp";
    }
  }
}

TEST_F(GeometryBlocks, IndicesAreSwappedAsTheirOwnSizeOnlyWhenAsked) {
  for (uint32_t size : {2u, 4u}) {
    for (bool streamSwaps : {false, true}) {
      // The stream's order and the index swap are varied separately; the expected bytes below
      // depend on swapIndices alone.
      for (bool swapIndices : {false, true}) {
        gt::PartTable table;
        table.ranges = {gt::Range{2, 0, 0, 0}};
        gt::Chunk chunk;
        chunk.indexSize = size;
        chunk.indices = {0x0102, 0x0304};
        table.chunks = {chunk};
        Prepare(streamSwaps, [&](testsupport::ResourceFileWriter& w) { gt::WriteIndexBlock(w, table); });
        std::unique_ptr<zev::IndexStreams> streams(m_Pool.LoadIndexStreams(m_Reader, "parts", swapIndices));
        ASSERT_NE(streams, nullptr);
        const std::vector<uint8_t> bytes = ChunkBytes(streams->GetChunk(0));
        std::vector<uint8_t> expected;
        // Index 0x0102 of size 2 is expected as 02 01 when left alone and as 01 02 when swapped.
        // With size 4 the swapped form is 00 00 01 02, which a swap in 2-byte halves would not
        // give.
        for (uint32_t index : chunk.indices)
          for (uint32_t k = 0; k < size; ++k)
            expected.push_back(static_cast<uint8_t>(index >> (8 * (swapIndices ? size - 1 - k : k))));
        EXPECT_EQ(bytes, expected) << size << " " << streamSwaps << " " << swapIndices;
      }
    }
  }
}

TEST_F(GeometryBlocks, SortedBlocksCarryTheStampFromVersion5AndElementsFromVersion7) {
  // The versions straddle both limits: 3 and 4 have neither stamp nor element, 5 and 6 only the
  // stamp, 7 both.
  for (uint32_t v : {3u, 4u, 5u, 6u, 7u}) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(v);
      gt::PartTable table;
      table.sorted = true;
      table.version = v;
      table.stamp = 0x5757;
      table.ranges = {gt::Range{3, 0, 4, 1, 1}, gt::Range{3, 3, 5, 6, 2}};
      // The last index has two different bytes, so a missed or doubled swap would show as 0x0605.
      table.indices = {0, 1, 2, 3, 4, 0x0506};
      Prepare(bigEndian, [&](testsupport::ResourceFileWriter& w) { gt::WriteIndexBlock(w, table); });
      std::unique_ptr<zev::IndexStreams> loaded(m_Pool.LoadIndexStreams(m_Reader, "sorted", false));
      ASSERT_NE(loaded, nullptr);
      EXPECT_TRUE(AtSentinel());
      ASSERT_TRUE(loaded->UpdatesPerInstance());
      // The cast is valid only for a sorted block, which the assertion on UpdatesPerInstance has
      // just established.
      auto* sorted = static_cast<zev::SortedIndexStreams*>(loaded.get());
      ASSERT_EQ(sorted->GetIndexCount(), 6u);
      EXPECT_EQ(sorted->GetIndices()[5], 0x0506) << "the CPU copy swapped with the stream";
      EXPECT_EQ(loaded->GetChunk(0)->mu32_Word, v > 4 ? 0x5757u : 0u);
      EXPECT_EQ(loaded->GetRanges()[1].mu32_Element, v > 6 ? 6u : 0u);
      EXPECT_EQ(loaded->GetRanges()[1].mu32_Material, 5u);
      EXPECT_EQ(loaded->GetRanges()[1].mu32_FirstIndex, 3u);
    }
  }
}

TEST_F(GeometryBlocks, DamagedBlocksAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a case that needs
    // captured data would not convert to it.
    void (*write)(testsupport::ResourceFileWriter&);
  };
  // Some counts are chosen so that a size worked out in 32 bits would wrap and look harmless:
  // 0x40000000 records of 4 bytes, or 0x10000000 of 16, come to 0.
  const Case cases[] = {
      {"vertex size beyond the data", [](testsupport::ResourceFileWriter& w) { w.U32(0xC0DE0000u).U32(4096).U32(1); }},
      {"range count beyond the data", [](testsupport::ResourceFileWriter& w) { w.U32(6).U32(0x40000000u).U32(0).U32(0); }},
      {"chunk count beyond the data", [](testsupport::ResourceFileWriter& w) { w.U32(6).U32(0).U32(0x10000000u).U32(0); }},
      {"chunk indices beyond the data",
       [](testsupport::ResourceFileWriter& w) { w.U32(6).U32(0).U32(1).U32(0).U32(1).U32(0x7FFFFFFFu).U32(2).U32(0); }},
      {"index size 3", [](testsupport::ResourceFileWriter& w) { w.U32(6).U32(0).U32(1).U32(0).U32(1).U32(1).U32(3).U32(0); }},
      {"sorted index count beyond the data",
       [](testsupport::ResourceFileWriter& w) { w.U32(0x1007).U32(0).U32(0x7FFFFFFFu).U32(0); }},
      {"pair count beyond the data",
       [](testsupport::ResourceFileWriter& w) { w.U32(4).U32(1).U32(0).U32(0).U32(3).U32(0).U32(0).U32(0).U32(0x7FFFFFFFu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ResourceFileWriter w(0, 0, false);
    c.write(w);
    m_Bytes = w.Payload();
    MemoryStream stream(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    StreamReader reader(&stream, false);
    // The first letter of the name picks the loader: a vertex case must begin with 'v', and an
    // index case must not.
    if (c.name[0] == 'v') {
      EXPECT_EQ(m_Pool.LoadVertexChunk(reader, "v", false, nullptr), nullptr);
    } else {
      EXPECT_EQ(m_Pool.LoadIndexStreams(reader, "i", false), nullptr);
    }
    // The refused load may have read part of the header, so the skip function starts again from
    // the block's first word and has to refuse the same bytes by itself.
    stream.Seek(0);
    EXPECT_FALSE(c.name[0] == 'v' ? zev::GeometryPool::SkipVertexBlock(reader) : zev::GeometryPool::SkipIndexBlock(reader));
  }
}

}  // namespace
