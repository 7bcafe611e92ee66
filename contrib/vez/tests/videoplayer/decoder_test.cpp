/*
 * Checks the buffered file and the Bink decoder from below and from above. The first tests drive a
 * MemoryFile directly and count raw reads and seeks, which shows when the block buffer answers a
 * read by itself. The fixture tests queue extracts on a Player, step it with Update, and then look
 * at the logger's lines, the renderer's planes and the decoder's state. They end by destroying the
 * player and expecting no live allocation from the hook.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "videoplayerdoubles.h"

namespace {

using namespace videoplayer;
using testsupport::video::ZvidSpec;
using vptest::MemoryFile;
using vptest::RecordingRenderer;

// The factor 7 is odd, so the 256 bytes of a block all differ, and i / 256 shifts the pattern by
// one per block: byte 0 is 0 and byte 256 is 1793 mod 256 = 1. Data taken from the wrong block
// therefore fails the comparison.
std::vector<uint8_t> CountingBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

TEST(VideoBufferedFile, ReadsFromBlocksWithOneRawReadPerMiss) {
  MemoryFile file(CountingBytes(1000), 256, 64);
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.GetSize(), 1000u);
  std::vector<uint8_t> out(400);
  int64_t count = -1;

  // The clamped position is the end of the file, so the read succeeds with a count of 0 and never
  // reaches the raw source.
  file.Seek(5000);
  EXPECT_EQ(file.GetPosition(), 1000u) << "seeks stop at the size";
  EXPECT_TRUE(file.Read(out.data(), 10, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(file.m_RawReads, 0);

  file.Seek(0);
  EXPECT_TRUE(file.Read(out.data(), 100, &count));
  EXPECT_EQ(count, 100);
  EXPECT_EQ(file.m_RawReads, 1);
  // 100..300 crosses the block 0..256: the rest comes from one more read.
  EXPECT_TRUE(file.Read(out.data() + 100, 200, &count));
  EXPECT_EQ(count, 200);
  EXPECT_EQ(file.m_RawReads, 2);
  EXPECT_EQ(file.m_RawSeeks, 0) << "sequential reading never seeks";
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 300, file.m_Bytes.begin()));

  // Backward inside the buffered block 256..512: no raw access.
  file.Seek(260);
  EXPECT_TRUE(file.Read(out.data(), 10, &count));
  EXPECT_EQ(file.m_RawReads, 2);
  EXPECT_EQ(file.m_RawSeeks, 0);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, file.m_Bytes.begin() + 260));

  // Back to an earlier block: one aligned seek and one read.
  file.Seek(70);
  EXPECT_TRUE(file.Read(out.data(), 4, &count));
  EXPECT_EQ(file.m_RawSeeks, 1);
  EXPECT_EQ(file.m_RawReads, 3);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4, file.m_Bytes.begin() + 70));
  EXPECT_FALSE(file.HasError());
}

TEST(VideoBufferedFile, AShortLastBlockWarnsAndStillReturnsItsBytes) {
  MemoryFile file(CountingBytes(1000), 256, 64);
  // The file still reports 1000 bytes, so 232 are wanted from offset 768, but the source ends at
  // 900 and gives 900 - 768 = 132.
  file.m_RawEnd = 900;  // the source holds less than its size says
  ASSERT_TRUE(file.Open());
  file.Seek(768);
  std::vector<uint8_t> out(232);
  int64_t count = -1;
  // The warning goes to standard output, not through the logger hook, so it has to be captured
  // around the read.
  testing::internal::CaptureStdout();
  const bool ok = file.Read(out.data(), 232, &count);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ(count, 132);
  EXPECT_NE(printed.find("Warning. Read 132 bytes instead of 232 bytes.\n"), std::string::npos) << printed;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 132, file.m_Bytes.begin() + 768));
}

class VideoDecoder : public vptest::VideoPlayerTest {};

TEST_F(VideoDecoder, WithoutAffinityThreadZeroIsUsedAndDecodingPastTheEndOffersNothingNew) {
  RecordingRenderer renderer;
  Player* player = Player::Create();
  player->SetRenderer(&renderer);
  ZvidSpec spec;
  spec.frames = 3;
  // Passing false leaves the decoder without an affinity, which is what triggers the message and
  // the fallback to thread 0.
  ExtractDesc desc = ClipExtract(spec, false);
  auto* decoder = static_cast<Decoder_Bink*>(desc.decoder);
  player->QueueExtract(desc);
  player->Play();
  for (int32_t i = 0; i < 3; ++i) player->Update();
  EXPECT_EQ(m_Logger->Count("E SetDecoderAffinity() not called before opening the decoder, defaulted to thread 0."), 1);
  EXPECT_EQ(decoder->GetThread(), 0);
  EXPECT_EQ(Decoder_Bink_Base::GetStartedThreads(), 1u);
  EXPECT_TRUE(renderer.ShowsFrame(2));
  EXPECT_FALSE(decoder->HasNewFrame());
  // Frames run from 0 to 2, so a target of 7 is past the end: the call succeeds but stays on frame
  // 2.
  EXPECT_TRUE(decoder->DecodeTo(7));
  EXPECT_FALSE(decoder->HasNewFrame());
  EXPECT_EQ(decoder->GetCurrentFrame(), 2);
  Player::Destroy(player);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

// A decode that runs into a damaged frame fails the extract, which is
// reported and left; an IO mode 2 file without an IO open function cannot open.
TEST_F(VideoDecoder, ReadErrorsAndAMissingIOFunctionFailTheExtract) {
  RecordingRenderer renderer;
  Player* player = Player::Create();
  player->SetRenderer(&renderer);
  ZvidSpec spec;
  spec.frames = 3;
  // Frames 0 and 1 are intact, so two updates work and the third meets the damaged frame 2.
  player->QueueExtract(ExtractOver(testsupport::video::WriteZvidTruncatedLastFrame(spec)));
  player->Play();
  player->Update();
  player->Update();
  EXPECT_TRUE(renderer.ShowsFrame(1));
  player->Update();
  EXPECT_EQ(m_Logger->Count("E Cannot decode the frame 2."), 1);
  EXPECT_EQ(m_Logger->Count("E Video finished with error: clip.zvid"), 1);
  EXPECT_TRUE(player->IsFinished());
  EXPECT_FALSE(renderer.HasFrame()) << "the failed extract's frame resources are released";
  player->ClearQueue();

  ExtractDesc desc = ClipExtract(spec);
  // The file keeps reporting mode 2 but hands out a null open function.
  static_cast<MemoryFile*>(desc.file)->m_GiveOpen = false;
  player->QueueExtract(desc);
  player->Update();
  EXPECT_EQ(m_Logger->Count("E Cannot open video clip.zvid."), 1);
  // The logger keeps its lines for the whole test, so this count includes the first extract's
  // failure.
  EXPECT_EQ(m_Logger->Count("E Video finished with error: clip.zvid"), 2);
  EXPECT_FALSE(player->IsCurrentOpen());
  Player::Destroy(player);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

}  // namespace

namespace {

// A decoder the player does not own outlives the player: destroying the
// player lets it go (closed, no longer pointing at the freed extract).
TEST_F(VideoDecoder, ADecoderNotOwnedOutlivesThePlayer) {
  RecordingRenderer renderer;
  Player* player = Player::Create();
  player->SetRenderer(&renderer);
  ZvidSpec spec;
  spec.frames = 4;
  ExtractDesc desc = ClipExtract(spec);
  // The file stays owned by the player; only the decoder is left for the test to release, without
  // which the live count could not reach 0.
  desc.ownsDecoder = false;
  auto* decoder = static_cast<Decoder_Bink*>(desc.decoder);
  player->QueueExtract(desc);
  player->Play();
  player->Update();
  ASSERT_NE(decoder->GetHandle(), nullptr);
  Player::Destroy(player);
  EXPECT_EQ(decoder->GetHandle(), nullptr);
  EXPECT_EQ(decoder->m_pOwner, nullptr);
  ReleaseObject(decoder);
  EXPECT_EQ(m_Allocator->m_Live, 0);
}

}  // namespace
