/*
 * Builds small movies in memory with SwfWriter and checks how they are recognised, loaded and read
 * tag by tag. The signature tests call the byte-level predicates directly; the others load a
 * SpriteInstance through the fixture and step it with ProcessTag or ReadUntilFrame. The line drawn
 * throughout is between a movie still arriving, whose declared length exceeds the bytes given and
 * which waits, and a complete one, where the same shortage is damage. Frame numbers start at 0,
 * and -1 means no frame has been shown yet.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plyx/core/movie/moviesignature.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/movie/tagreader.h"
#include "plyx/core/player/playercore.h"
#include "plyx/host/runtime/plyxstr.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using testsupport::Counts;
using authoring::SwfWriter;
using Bytes = std::vector<uint8_t>;

class MovieTest : public testsupport::PlayerFixture {
 protected:
  // The movie was created with the fixture's player, so it goes before the base tear-down runs.
  void TearDown() override {
    SpriteInstance::Destroy(movie);
    PlayerFixture::TearDown();
  }
  // Loads bytes into a fresh level-0 root, borrowing the caller's buffer
  // so that the sanitizer sees any read outside it.
  bool Load(const Bytes& bytes, int32_t mode = SpriteInstance::kBorrow, int32_t level = 0) {
    // Each load replaces the previous movie, so pointers obtained from it, such as characters or
    // queued actions, must not be kept across calls. The first call passes the initial null
    // pointer.
    SpriteInstance::Destroy(movie);
    movie = SpriteInstance::Create(player, level);
    EXPECT_NE(movie, nullptr);
    // In borrow mode the movie reads straight from this vector, which must stay alive and
    // unchanged while tags are processed.
    return movie->LoadFromMemory(bytes.data(), bytes.size(), mode);
  }
  size_t Count(const QueuedActions* q) {
    size_t n = 0;
    for (; q; q = q->next) ++n;
    return n;
  }

  // Owned by the fixture and null until the first Load.
  SpriteInstance* movie = nullptr;
};

TEST(MovieSignature, PrefixTestsIgnoreCaseButTheEngineSignatureIsExact) {
  const struct {
    const char* bytes;
    bool plain, compressed, movieOrXml, data;
  } cases[] = {
      {"FWS\x08", true, false, true, false},  {"fws\x08", true, false, true, false},
      {"CwS\x08", false, true, false, false}, {"<?xm", false, false, true, false},
      {"UEF\x08", false, false, false, true}, {"abcd", false, false, false, true},
  };
  // The four answers are not exclusive opposites: a plain movie also counts as movie-or-XML, and
  // the engine's own UEF signature counts as data.
  for (const auto& c : cases) {
    const auto* b = reinterpret_cast<const uint8_t*>(c.bytes);
    EXPECT_EQ(IsPlainMovie(b, 4), c.plain) << c.bytes;
    EXPECT_EQ(IsCompressedMovie(b, 4), c.compressed) << c.bytes;
    EXPECT_EQ(IsMovieOrXml(b, 4), c.movieOrXml) << c.bytes;
    EXPECT_EQ(IsPlainData(b, 4), c.data) << c.bytes;
  }
  const auto* two = reinterpret_cast<const uint8_t*>("FW");
  EXPECT_FALSE(IsPlainMovie(two, 2)) << "needs three bytes";
  EXPECT_FALSE(IsPlainData(reinterpret_cast<const uint8_t*>("abc"), 3)) << "needs four bytes";
  // The version is the fourth byte, so three bytes yield 0 instead of a read past the end.
  EXPECT_EQ(MovieVersionOfBytes(reinterpret_cast<const uint8_t*>("UEF\x09"), 4), 9);
  EXPECT_EQ(MovieVersionOfBytes(reinterpret_cast<const uint8_t*>("UEF"), 3), 0);

  const Bytes good = SwfWriter().ShowFrame().End().Finish();
  EXPECT_TRUE(IsEngineMovie(good.data(), good.size()));
  for (const char* sig : {"uef", "FWS", "fws"}) {
    const Bytes other = SwfWriter(sig).ShowFrame().End().Finish();
    EXPECT_FALSE(IsEngineMovie(other.data(), other.size())) << sig;
  }
}

// The rate is 8.8 fixed point, so 0x7800 is 120 frames per second, the highest accepted; 0x7801 is
// refused. At the low end 2 passes while 1 and 0 fail, and a frame count of 0 fails at any rate.
TEST(MovieSignature, PlausibilityAndTheLengthRules) {
  const struct {
    uint16_t rate;
    uint16_t frames;
    bool plausible;
  } cases[] = {{1, 1, false}, {2, 1, true}, {0x7800, 1, true}, {0x7801, 1, false}, {30 << 8, 0, false}, {0, 1, false}};
  for (const auto& c : cases) {
    const Bytes m = SwfWriter("UEF", 8, {}, c.rate, c.frames).ShowFrame().End().Finish();
    // Skips the signature, version and declared length, which take 8 bytes, so the test starts at
    // the frame rectangle.
    EXPECT_EQ(IsHeaderPlausible(m.data() + 8, m.size() - 8), c.plausible) << c.rate << " " << c.frames;
    EXPECT_EQ(IsEngineMovie(m.data(), m.size()), c.plausible) << "a complete buffer is tested";
    // The same bytes as the start of a longer movie are taken as they are.
    EXPECT_TRUE(IsEngineMovie(m.data(), m.size() - 1)) << "a partial buffer is not tested";
  }
  // A header cut short cannot be plausible.
  const Bytes m = SwfWriter().Finish();
  EXPECT_FALSE(IsHeaderPlausible(m.data() + 8, 3));

  // Complete buffers of declared length 20 and 21 (padding after the header).
  SwfWriter::Rect empty{0, 0, 0, 0};
  // Pins the boundary: with equally empty headers, a complete movie of 20 bytes is refused and one
  // of 21 accepted.
  for (uint32_t length : {20u, 21u}) {
    SwfWriter w("UEF", 8, empty);
    Bytes b = w.Finish();
    b.resize(length, 0);
    // Rewrites the declared length in bytes 4 to 7, lowest byte first, to match the padded size.
    // Without it the buffer would not count as complete.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    EXPECT_EQ(IsEngineMovie(b.data(), b.size()), length == 21) << length;
  }
  Bytes tiny = SwfWriter().Finish();
  tiny[4] = 7;
  tiny[5] = tiny[6] = tiny[7] = 0;
  EXPECT_FALSE(IsEngineMovie(tiny.data(), tiny.size())) << "a declared length below 8";
}

TEST_F(MovieTest, LoadReadsTheHeaderAndTellsTheHostTheInterval) {
  SwfWriter::Rect frame{0, 11000, 0, 8000};
  const Bytes bytes = SwfWriter("UEF", 8, frame, 30 << 8, 3).ShowFrame().End().Finish();
  ASSERT_TRUE(Load(bytes, 1));
  EXPECT_TRUE(movie->OwnsData()) << "copy mode";
  EXPECT_NE(movie->Reader().data, bytes.data());
  EXPECT_EQ(movie->ErrorState(), 0);
  EXPECT_TRUE(movie->HeaderParsed());
  EXPECT_EQ(movie->FrameSize().xmax, 11000);
  EXPECT_EQ(movie->FrameSize().ymax, 8000);
  // The header's 8.8 rate is widened to 16.16, so 30 << 8 is reported as 30 << 16. The interval is
  // 1000 / 30, cut down to 33 ms.
  EXPECT_EQ(movie->FrameRate(), 30 << 16);
  EXPECT_EQ(movie->FrameIntervalMs(), 33);
  EXPECT_EQ(movie->FrameCount(), 3);
  // All declared bytes are present, so the marker value is returned and not the count of 3.
  EXPECT_EQ(movie->FramesLoaded(), SpriteInstance::kFramesAllLoaded);
  EXPECT_EQ(movie->CurrentFrame(), -1);
  const auto calls = host.port.CallsNamed("SetFrameInterval");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[1], 33);

  // Another level does not set the host's timer; rate 0 gives 1 ms.
  host.port.ClearCalls();
  // Rate 0 is implausible, so the movie is still arriving here.
  const Bytes zero = SwfWriter("UEF", 8, frame, 0, 3).ShowFrame().ForceDeclaredLength(400).Finish();
  // The load succeeds although the error state is already -1, so a true result alone does not mean
  // that the header was accepted. The false declared length of 400 gets the movie past the check
  // made on complete buffers.
  ASSERT_TRUE(Load(zero, SpriteInstance::kBorrow, 1));
  EXPECT_TRUE(movie->HeaderParsed());
  EXPECT_EQ(movie->FrameRate(), 0);
  EXPECT_EQ(movie->FrameIntervalMs(), 1);
  EXPECT_EQ(movie->ErrorState(), -1) << "the header proves implausible once 21 bytes are present";
  EXPECT_FALSE(movie->OwnsData());
  EXPECT_TRUE(host.port.CallsNamed("SetFrameInterval").empty());

  // Only the exact engine signature loads from memory.
  for (const char* sig : {"FWS", "fws", "UEf"}) {
    EXPECT_FALSE(Load(SwfWriter(sig).ShowFrame().End().Finish())) << sig;
    EXPECT_EQ(movie->ErrorState(), -1);
  }
  // A compressed movie fails the player.
  EXPECT_FALSE(Load(SwfWriter("CWS").ShowFrame().End().Finish()));
  EXPECT_EQ(movie->ErrorState(), -1);
  EXPECT_TRUE(player->IsDead());
}

TEST_F(MovieTest, AMovieDeclaringMoreThanItHoldsIsReadOnlyAsFarAsGiven) {
  const Bytes full = SwfWriter().ShowFrame().ShowFrame().DoAction({1, 2, 3}).ShowFrame().End().Finish();
  // Given: the header and the first two frames; declared: all of it plus
  // much more.
  Bytes part = SwfWriter().ShowFrame().ShowFrame().ForceDeclaredLength(100000).Finish();
  // A tag header starts with a two-byte word, so this lone byte cannot be decoded and the reader
  // has to wait in front of it.
  part.push_back(0x03);  // the first byte of the next tag header
  for (int32_t mode : {SpriteInstance::kBorrow, 1}) {
    ASSERT_TRUE(Load(part, mode));
    EXPECT_EQ(movie->DeclaredLength(), 100000);
    EXPECT_EQ(movie->LengthPresent(), static_cast<int32_t>(part.size()));
    EXPECT_EQ(movie->Reader().upperLimit, static_cast<int32_t>(part.size()));
    // Loading already scans the tags that have arrived and counts their frames, without moving the
    // current frame.
    EXPECT_EQ(movie->FramesLoaded(), 2);
    EXPECT_EQ(movie->ReadUntilFrame(5), SpriteInstance::kWait) << "the rest has not arrived";
    EXPECT_EQ(movie->CurrentFrame(), 1);
    // The position stays before the incomplete header, so a later attempt can read the tag from
    // its start.
    EXPECT_EQ(movie->Reader().position, static_cast<int32_t>(part.size()) - 1) << "left at the tag start";
  }
  (void)full;

  // Declared lengths near 2^32 are refused before anything is copied.
  const Bytes huge = SwfWriter().ShowFrame().ForceDeclaredLength(0xFFFFFFF0u).Finish();
  EXPECT_FALSE(Load(huge, 1));
  EXPECT_EQ(movie->ErrorState(), -1);
  // Pins the limit: a declared length of INT_MAX - 1 is refused and INT_MAX - 2 is accepted,
  // though only a few bytes are given in either case.
  const Bytes limit = SwfWriter().ShowFrame().ForceDeclaredLength(INT_MAX - 1).Finish();
  EXPECT_FALSE(Load(limit, 1));
  const Bytes fine = SwfWriter().ShowFrame().ForceDeclaredLength(INT_MAX - 2).Finish();
  EXPECT_TRUE(Load(fine, 1));
}

TEST_F(MovieTest, TagHeadersWaitAtTheTagStartAndRefuseNegativeLengths) {
  // A long-form header cut inside its length word, then inside its body.
  const Bytes whole = SwfWriter().Tag(12, {7, 7, 7}, true).ShowFrame().End().Finish();
  // Counts back from the end: 2 bytes for End, 2 for ShowFrame and 9 for the long-form tag, which
  // is a 2-byte word, a 4-byte length and 3 body bytes.
  const size_t tagStart = whole.size() - 2 - 2 - 9;
  // The cuts fall inside the header word, right after it, inside the length and after one body
  // byte. The declared length stays that of the whole movie, so each cut looks like a movie still
  // arriving.
  for (size_t keep : {tagStart + 1, tagStart + 2, tagStart + 5, tagStart + 7}) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(keep));
    for (int i = 0; i < 4; ++i) cut[4 + i] = whole[4 + i];
    ASSERT_TRUE(Load(cut)) << keep;
    EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kWait) << keep;
    EXPECT_EQ(movie->Reader().position, static_cast<int32_t>(tagStart)) << keep;
  }
  ASSERT_TRUE(Load(whole));
  // The calls take one tag each: the unhandled tag 12, ShowFrame, then End. Only the call after
  // End reports kEndReached.
  EXPECT_EQ(movie->ProcessTag(), 0);
  EXPECT_EQ(movie->ProcessTag(), 0);
  EXPECT_EQ(movie->CurrentFrame(), 0);
  EXPECT_EQ(movie->ProcessTag(), 0);
  EXPECT_TRUE(movie->EndReached());
  EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kEndReached);

  const Bytes negative = SwfWriter().TagWithLength(12, -5, {1, 2, 3, 4}).End().Finish();
  // Loading this complete movie succeeds; the negative length is found only when the tag is
  // processed. Following it would move the reader backwards.
  ASSERT_TRUE(Load(negative));
  EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kBad);
  // In a movie still arriving, the frame scan aborts the scripts instead.
  Bytes arriving = SwfWriter().ShowFrame().TagWithLength(12, -5, {1, 2, 3, 4}).ForceDeclaredLength(5000).Finish();
  ASSERT_TRUE(Load(arriving));
  EXPECT_EQ(movie->FramesLoaded(), 1);
  EXPECT_TRUE(player->ScriptsAborted());
  // A body beyond a complete movie's end is damage, not a wait.
  const Bytes beyond = SwfWriter().TagWithLength(12, 500, {1, 2, 3, 4}).Finish();
  // Here the declared length equals the bytes given, so a 500-byte body can never arrive and the
  // result is kBad, not kWait.
  ASSERT_TRUE(Load(beyond));
  EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kBad);
  EXPECT_EQ(movie->ErrorState(), -1);
}

// The movie repeats a shape id, a font name with the same style, a background colour and a
// sprite's init action, so each first-one-wins rule has a loser to ignore.
TEST_F(MovieTest, DictionaryKeepsFirstDefinitionsAndQueuesInitActionsOnce) {
  SwfWriter w;
  w.DefineShape(3, {0, 100, 0, 50})
      .DefineShape(3, {0, 900, 0, 900})
      .DefineShape(67, {-20, 20, -40, 40})
      .DefineFont2(10, 0x01, "Arial")
      .DefineFont2(11, 0x01, "ARIAL")
      .DefineFont2(12, 0x02, "Arial")
      .DefineSprite(5, 1, {0x40, 0x00, 0x00, 0x00})
      .DefineSound(8)
      .StartSound(8, 0x0F)
      .SetBackgroundColor(10, 20, 30)
      .DoInitAction(5, {0x07, 0x00})
      .DoAction({0x06, 0x00})
      .FrameLabel("first")
      .ShowFrame()
      .SetBackgroundColor(200, 200, 200)
      .DoInitAction(5, {0x07, 0x00})
      .ShowFrame()
      .End();
  const Bytes bytes = w.Finish();
  ASSERT_TRUE(Load(bytes));
  EXPECT_EQ(movie->ReadUntilFrame(0), 0);
  EXPECT_STREQ(movie->CurrentLabel(), "first");
  // Asking for a frame past the last one reads through the End tag and leaves the current frame at
  // the last shown, 1.
  EXPECT_EQ(movie->ReadUntilFrame(5), SpriteInstance::kEndReached);
  EXPECT_EQ(movie->CurrentFrame(), 1);

  const CharacterDef* shape = movie->FindCharacter(3);
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->kind, kCharShape);
  EXPECT_EQ(shape->bounds.xmax, 100) << "the first definition of an id stays";
  const CharacterDef* negative = movie->FindCharacter(67);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->bounds.xmin, -20);
  EXPECT_EQ(negative->bounds.ymax, 40);
  EXPECT_EQ(movie->FindCharacter(4), nullptr);

  EXPECT_EQ(movie->FindFont(" !Arial"), nullptr) << "keys carry the style byte";
  // A font key is one byte of 32 plus the style flags, followed by the name, so style 1 gives
  // "!arial". The name matches in either case, but the style byte must agree.
  const char boldKey[] = {static_cast<char>(32 + 1), 'a', 'r', 'i', 'a', 'l', 0};
  const char italicKey[] = {static_cast<char>(32 + 2), 'A', 'r', 'i', 'a', 'l', 0};
  ASSERT_NE(movie->FindFont(boldKey), nullptr);
  EXPECT_EQ(movie->FindFont(boldKey)->id, 10) << "the first of two fonts with equal name and style";
  EXPECT_EQ(movie->FindFont(italicKey)->id, 12);
  EXPECT_EQ(movie->FindCharacter(11)->kind, kCharFont) << "the second font is still a character";
  // The losing font keeps its id in the dictionary but gets no key, so a lookup by name cannot
  // return it.
  EXPECT_EQ(movie->FindCharacter(11)->fontKey, nullptr);
  EXPECT_EQ(movie->FindCharacter(10)->words[2], 1u) << "language 0 is stored as 1";

  EXPECT_EQ(Count(movie->InitActions()), 1u) << "init actions of one sprite are queued once";
  // Only the two code bytes are counted; the sprite id in front of them is not part of the queued
  // code.
  EXPECT_EQ(movie->InitActions()->length, 2);
  EXPECT_EQ(Count(movie->Actions()), 1u);
  // Red is in the lowest byte, then green, then blue. The mask leaves the top byte out of the
  // comparison.
  EXPECT_EQ(movie->BackgroundColor() & 0xFFFFFF, 10u | (20u << 8) | (30u << 16)) << "the first colour wins";
  EXPECT_TRUE(host.port.CallsNamed("ReportError").empty()) << "a DefineSound sound starts nothing";

  // A rewind resets the frame position but not the record of sprites whose init actions were
  // queued. Nothing empties the action queue here, so the second pass adds to the first entry and
  // gives 2.
  movie->Rewind();
  EXPECT_EQ(movie->CurrentFrame(), -1);
  EXPECT_EQ(movie->ReadUntilFrame(5), SpriteInstance::kEndReached);
  EXPECT_EQ(Count(movie->InitActions()), 1u) << "not again after a rewind";
  EXPECT_EQ(Count(movie->Actions()), 2u) << "frame actions run every time";
}

TEST_F(MovieTest, ScriptLimitsOnlyLowerAndStreamedSoundIsReported) {
  const Bytes bytes = SwfWriter()
                          .ScriptLimits(300, 200)
                          .ShowFrame()
                          .ScriptLimits(100, 10)
                          .ShowFrame()
                          .Tag(18, {0, 0, 4, 0})
                          .Tag(18, {0, 0, 0, 0})
                          .End()
                          .Finish();
  ASSERT_TRUE(Load(bytes));
  movie->ReadUntilFrame(0);
  // The tag asks for 300 levels and 200 seconds, but the limits stay at 256 and 120000 ms. The
  // second tag is below both, so 100 levels and 10 seconds take effect.
  EXPECT_EQ(player->MaxRecursion(), 256);
  EXPECT_EQ(player->ScriptTimeoutMs(), 120000);
  movie->ReadUntilFrame(1);
  EXPECT_EQ(player->MaxRecursion(), 100);
  EXPECT_EQ(player->ScriptTimeoutMs(), 10000);
  movie->ReadUntilFrame(5);
  const auto errors = host.port.CallsNamed("ReportError");
  // The sample count is in the third and fourth body bytes: 4 in the first stream head and 0 in
  // the second, so just the first is reported.
  ASSERT_EQ(errors.size(), 1u) << "only a stream head with samples";
  EXPECT_EQ(errors[0].args[1], 7);
}

TEST_F(MovieTest, HostHoldsAndBlocksRetryTheTag) {
  const Bytes bytes = SwfWriter().ShowFrame().Tag(57, {0}).End().Finish();
  ASSERT_TRUE(Load(bytes));
  // Replies are used up in the order queued, so the first attempt is blocked and the second goes
  // through. A blocked tag must have no effect, which is why the frame is still -1 in between.
  host.port.Reply("HostBlocksMovie", 1);
  host.port.Reply("HostBlocksMovie", 0);
  EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kWait);
  EXPECT_EQ(movie->CurrentFrame(), -1);
  EXPECT_EQ(movie->ProcessTag(), 0);
  EXPECT_EQ(movie->CurrentFrame(), 0);
  host.port.Reply("HostHoldsMovie", 1);
  host.port.Reply("HostHoldsMovie", 0);
  // Taken before the held attempt, to show that the import tag is not consumed and the next call
  // retries it.
  const int32_t at = movie->Reader().position;
  EXPECT_EQ(movie->ProcessTag(), SpriteInstance::kWait) << "an import held by the host";
  EXPECT_EQ(movie->Reader().position, at);
  EXPECT_EQ(movie->ProcessTag(), 0);
  // A library movie is never blocked.
  host.port.Reply("HostBlocksMovie", 1);
  // The block queued just before would make an ordinary movie wait; with the library flag set, the
  // End tag is processed at once.
  movie->SetLibrary(true);
  EXPECT_EQ(movie->ProcessTag(), 0);
  EXPECT_TRUE(movie->EndReached());
}

// Damaged movies: every mutation and cut of a movie with many tag kinds is
// read to its end in the caller's exact-size buffer; the sanitizer catches
// any read outside it, and every dictionary entry lies inside it.
TEST_F(MovieTest, DamagedMoviesNeverReadOutsideTheirBytes) {
  SwfWriter w;
  w.DefineShape(1, {0, 100, 0, 100})
      .DefineFont2(2, 0, "Font")
      .DefineSprite(3, 1, {0x40, 0, 0, 0})
      .DefineSound(4)
      .StartSound(4, 0x0F)
      .DoInitAction(3, {0x07, 0})
      .FrameLabel("label")
      .DoAction({0x96, 0x02, 0x00, 0x07, 0x01})
      .ScriptLimits(100, 10)
      .Tag(34, {6, 0, 1, 0, 0})
      .Tag(37, {7, 0, 0x10, 0, 0})
      .Tag(46, {8, 0, 0x10, 0x10})
      .Tag(20, {9, 0, 1, 2, 3}, true)
      .Tag(17, {6, 0, 9})
      .Tag(249, {2, 0, 0, 0})
      .ExportAssets({{3, "clip"}, {1, "shape"}})
      .Tag(247, {10, 0, 'a', 0})
      .Tag(248, {11, 0, 1, 2})
      .Tag(250, {12, 0, 0x10, 2, 0, 0, 0, 0, 1, 2, 3, 4, 255, 5, 6, 7, 8})
      .ShowFrame()
      .End();
  const Bytes good = w.Finish();
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(1234);
  // Accepts any outcome of a damaged movie except a reach outside its bytes. It relies on borrow
  // mode: the dictionary's pointers can be compared with the vector only because no copy was made.
  auto check = [&](const Bytes& damaged) {
    const bool loaded = Load(damaged);
    // Refusing the movie is a valid result and leaves nothing to read.
    if (!loaded) return;
    // Stops at the first wait, error or end. The cap of 64 bounds the loop whatever tags the
    // damage creates.
    for (int i = 0; i < 64 && movie->ProcessTag() == 0; ++i) {
    }
    EXPECT_LE(movie->Reader().position, static_cast<int32_t>(damaged.size()));
    // The movie defines ids up to 12; the few beyond catch some ids changed by damage.
    for (uint16_t id = 0; id < 16; ++id) {
      const CharacterDef* def = movie->FindCharacter(id);
      if (!def || !def->data) continue;
      EXPECT_GE(def->data, damaged.data());
      EXPECT_GE(def->dataLength, 0);
      // An entry may end exactly at the end of the buffer, hence less-or-equal.
      EXPECT_LE(def->data + def->dataLength, damaged.data() + damaged.size()) << "entry " << id;
    }
    for (const QueuedActions* q = movie->Actions(); q; q = q->next)
      EXPECT_LE(q->code + q->length, damaged.data() + damaged.size());
    for (const char* name : {"clip", "shape"}) {
      // Damage may remove or rename an export, so a failed lookup is fine, but one that is found
      // must carry the requested name apart from case.
      if (const CharacterDef* def = movie->FindExport(name)) {
        EXPECT_EQ(PlyxStr::CompareNoCase(def->exportName, name), 0);
      }
    }
  };
  // Runs from an empty buffer up to and including the full size, so the undamaged movie passes
  // through the same checks. Cuts keep the original declared length if those bytes survive.
  for (size_t keep = 0; keep <= good.size(); ++keep) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(keep));
    check(cut);
  }
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      // Leaves the first 8 bytes alone, so the signature stays valid and the damage reaches the
      // header fields and tags.
      const size_t at = 8 + random() % (damaged.size() - 8);
      damaged[at] = static_cast<uint8_t>(random());
    }
    // The new size is at least 8 and below the old one, so the length bytes written below always
    // exist.
    if (round % 3 == 0) damaged.resize(8 + random() % (damaged.size() - 8));
    if (round % 5 == 0) {
      // Declared length larger or smaller than the buffer.
      const uint32_t declared = static_cast<uint32_t>(damaged.size()) + (random() % 64) - 32;
      for (int i = 0; i < 4; ++i) damaged[4 + i] = static_cast<uint8_t>(declared >> (8 * i));
    }
    check(damaged);
  }
}

}  // namespace
}  // namespace plyx
