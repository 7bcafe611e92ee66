// The player implementation and its movie instance: loading, sizes, events
// and the fatal error path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/keyrecord.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/inputstate.h"
#include "tools/plyxauthoring/avmasm.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;
using authoring::SwfWriter;

// Keeps the sizes the player tells its owner, in the order they come. The tests look at the last
// entry, so a size told again by a later load doesn't disturb them.
class SizeOwner final : public PlyxPlayerOwner {
 public:
  // The width sits in the low 16 bits and the height in the high 16, so 800 x 600 arrives as
  // 0x02580320.
  void MovieSizeKnown(uint32_t packed) override { sizes.push_back(packed); }
  std::vector<uint32_t> sizes;
};

// Each read moves on by a second, so a script that loops runs past its
// time limit at the first check.
class SteppingClock final : public PlyxWallClock {
 public:
  int64_t Milliseconds() override { return now += 1000; }
  int64_t now = 0;
};

// An 800 x 600 movie of one frame.
std::vector<uint8_t> Movie(std::vector<uint8_t> actions = {}) {
  // The rectangle is left, right, top, bottom in twips, 20 to a pixel: 16000 / 20 = 800 and 12000
  // / 20 = 600. The frame rate is 8.8 fixed point, so 30 << 8 means 30 frames a second.
  SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  // Limits of 256 calls deep and one second of run time go in ahead of the script. The fatal error
  // tests lean on that one second, and a movie without actions carries neither tag.
  if (!actions.empty()) w.ScriptLimits(256, 1).DoAction(actions);
  return w.ShowFrame().End().Finish();
}

// Holds what a player needs around it and checks at the end that it gave its memory back. The
// player is a bare pointer, deleted by hand, so that the check can run after it is gone and while
// the memory host is still in place.
class Player : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that deletes the player itself must set the pointer to null, which makes this delete
    // do nothing. The count below covers blocks still held by a movie, a pending load or a script
    // value a test forgot to clear.
    delete player;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0) << "every block comes back";
  }
  // Called first in a test, since the pointer is null until then. A failed ASSERT in here leaves
  // only this helper, and the test body would still go on.
  void Make(zev::PlyxHost* host) {
    player = new PlyxApiPlayerImpl(&owner);
    ASSERT_EQ(player->SetHost(host), 0);
  }

  // Declared first, so it is built before the owner and the host and taken down after them.
  testsupport::ScopedPlyxMemHost mem{0};
  SizeOwner owner;
  RecordingHost host;
  PlyxApiPlayerImpl* player = nullptr;
};

// Walks one load and unload. Changes of host and display size are refused between the two, and a
// second unload of the empty player still answers 0.
TEST_F(Player, LoadsTellsTheOwnerTheSizeAndUnloadsTwice) {
  Make(&host);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  ASSERT_NE(player->Movie(), nullptr);
  // The shift binds tighter than the or, so this reads 800 | (600 << 16).
  EXPECT_EQ(owner.sizes.back(), 800u | 600u << 16);
  EXPECT_EQ(player->Movie()->StageWidth(), 800u);
  uint32_t soundCode = 0;
  ASSERT_TRUE(PlayerCoreApi::FindSoundKind(player->Movie()->Core(), "audio/plyx", &soundCode));
  EXPECT_EQ(soundCode, 0x80000000u | PlayerCoreApi::kSoundFormatOther) << "the player's own kind, host-played";
  EXPECT_EQ(player->SetHost(&host), -1) << "no new host while a movie is loaded";
  EXPECT_EQ(player->SetDisplaySize(10, 10), PlyxResult::kNotWhileLoaded);
  EXPECT_EQ(player->Unload(false), 0);
  EXPECT_EQ(player->Movie(), nullptr);
  EXPECT_EQ(player->Unload(false), 0);
  // With the movie gone these answer with a code of their own rather than touching a core that no
  // longer exists.
  EXPECT_EQ(player->Render(), PlyxResult::kNoMovie);
  EXPECT_EQ(player->Advance(0, 0, 0, 1), PlyxResult::kNoMovie);
}

TEST_F(Player, AMovieWhoseHeaderCannotBeReadReportsSizeZeroAndIsRefused) {
  Make(&host);
  // Set to something other than zero, so that the 0 x 0 checked below can't be the display size
  // handed on in place of the header's.
  ASSERT_EQ(player->SetDisplaySize(320, 240), 0);
  // A declared length below the header's minimum: the header check fails
  // and the size told is 0 x 0; the core cannot read a header within the
  // bytes declared either, so the movie would never show a frame.
  const std::vector<uint8_t> movie =
      SwfWriter("UEF", 8, authoring::SwfRect{0, 0, 0, 0}, 30 << 8, 1).ShowFrame().End()
          .ForceDeclaredLength(20).Finish();
  // The owner is told a size although the load fails, so an owner must not take the call as a sign
  // that a movie is there.
  EXPECT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), PlyxResult::kFailed);
  EXPECT_EQ(owner.sizes.back(), 0u);
  EXPECT_EQ(player->Movie(), nullptr);
}

// A movie cut anywhere short of its end tag, whether its declared length
// was set to the cut or kept, is refused at the load with a reason, rather
// than reported as started and never showing a frame; the player stays
// empty. Refusals of whole movies name their cause too.
TEST_F(Player, CutAndRefusedMoviesFailTheLoadWithTheirReason) {
  Make(&host);
  SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 3);
  // One shape, placed again at a new depth in each of the three frames, puts tags of several kinds
  // along the file for the cuts to land in.
  w.DefineShape(1, authoring::SwfRect{0, 2000, 0, 1000});
  authoring::AvmAsm setV;  // v = "xxx...": enough bytes that a tenth holds more than the header
  setV.Push({authoring::AvmAsm::Str("v"), authoring::AvmAsm::Str(std::string(100, 'x'))}).Op("SetVariable").End();
  for (uint16_t depth = 1; depth <= 3; ++depth) {
    authoring::SwfPlace place;
    place.depth = depth;
    place.character = 1;
    w.PlaceObject2(place).DoAction(setV.Bytes()).ShowFrame();
  }
  const std::vector<uint8_t> whole = w.End().Finish();
  // Three strings of 100 characters make the file longer than 300 bytes. The 0.1 cut therefore
  // keeps at least 30 bytes, and the 0.99 cut still drops more than three, which takes the
  // two-byte end tag with it.
  for (const double fraction : {0.1, 0.25, 0.5, 0.75, 0.9, 0.99}) {
    for (const bool declareCut : {true, false}) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * fraction));
      if (declareCut) {
        const uint32_t n = static_cast<uint32_t>(cut.size());
        // Bytes 4 to 7 of the header hold the file length, lowest byte first: a cut of 300 bytes
        // writes 0x2C, 0x01, 0, 0. Without this step the header still declares the whole length,
        // which is the other half of the test.
        for (int i = 0; i < 4; ++i) cut[4 + i] = static_cast<uint8_t>(n >> (8 * i));
      }
      SCOPED_TRACE(testing::Message() << fraction << (declareCut ? " declared cut" : " declared whole"));
      EXPECT_EQ(player->LoadMovie(cut.data(), static_cast<uint32_t>(cut.size()), 0, false), PlyxResult::kFailed);
      EXPECT_EQ(player->Movie(), nullptr);
      EXPECT_EQ(player->Advance(0, 0, 0, 1), PlyxResult::kNoMovie);
      // Stops the test on null, since the next check builds a std::string from the pointer.
      ASSERT_NE(player->LoadFailure(), nullptr);
      EXPECT_NE(std::string(player->LoadFailure()).find("damaged or cut short"), std::string::npos)
          << player->LoadFailure();
    }
  }
  ASSERT_EQ(player->LoadMovie(whole.data(), static_cast<uint32_t>(whole.size()), 0, false), 0);
  // A load that succeeds clears the reason left by the failures before it.
  EXPECT_EQ(player->LoadFailure(), nullptr);

  // The codes stay those of the refusal; the reason tells them apart.
  auto withSignature = [&](const char* signature, uint8_t version) {
    // Works on a copy and changes only the three signature bytes and the version after them. The
    // length and the tags stay good, so nothing else can be the cause of the refusal.
    std::vector<uint8_t> bytes = whole;
    std::copy(signature, signature + 3, bytes.begin());
    bytes[3] = version;
    return bytes;
  };
  // The plain FWS movie gets the same kFailed as a damaged one, so only the text of the reason
  // separates the two.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
    const char* reason;
  } refused[] = {
      {"compressed", withSignature("CWS", 8), -2, "compressed (CWS)"},
      {"plain", withSignature("FWS", 8), PlyxResult::kFailed, "FWS signature"},
      {"version 7", withSignature("UEF", 7), -37, "version is not 8"},
  };
  for (const auto& r : refused) {
    // The whole movie loaded above has not been unloaded when the first of these runs, and the
    // answer is still the new file's own refusal.
    EXPECT_EQ(player->LoadMovie(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()), 0, false), r.code) << r.what;
    ASSERT_NE(player->LoadFailure(), nullptr) << r.what;
    EXPECT_NE(std::string(player->LoadFailure()).find(r.reason), std::string::npos) << player->LoadFailure();
    EXPECT_EQ(std::string(player->LoadFailure()).find("out of memory"), std::string::npos) << r.what;
  }
}

TEST_F(Player, QualityNeedsVertexKind2Or3) {
  // The field is a bit mask with one bit for each kind, so 0x3 leaves out kinds 2 and 3. It is set
  // before Make, so the player never sees this host with more.
  host.supportedFormats = 0x3;  // kinds 0 and 1
  Make(&host);
  EXPECT_FALSE(player->VertexFormat(2));
  // Level 0 is accepted without kinds 2 and 3, while level 5 is not. The refused call leaves the
  // stored level at 0.
  EXPECT_EQ(player->SetQuality(0), 0);
  EXPECT_EQ(player->SetQuality(5), PlyxResult::kNotSupported);
  EXPECT_EQ(player->Quality(), 0u);
  // A level out of range has its own code, apart from one the host can't draw.
  EXPECT_EQ(player->SetQuality(8), PlyxResult::kBadArgument);
  // A level stored with a capable host refuses loads on one that is not.
  RecordingHost capable;
  ASSERT_EQ(player->SetHost(&capable), 0);
  EXPECT_EQ(player->MaxTextureStages(), 8u);
  ASSERT_EQ(player->SetQuality(5), 0);
  // Changing hosts keeps the stored level 5 and is itself accepted. The mismatch only comes out at
  // the next load, which is refused with -1 and leaves no movie.
  ASSERT_EQ(player->SetHost(&host), 0);
  const std::vector<uint8_t> movie = Movie();
  EXPECT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), -1);
  EXPECT_EQ(player->Movie(), nullptr);
}

TEST_F(Player, EachLoadHandsTheSettingsToTheNewCore) {
  Make(&host);
  ASSERT_EQ(player->SetLanguage("fr"), 0);
  player->SetParameter(7);
  ASSERT_EQ(player->SetQuality(6), 0);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  // This core belongs to the loaded movie, so the pointer is good only until that movie is
  // unloaded.
  PlayerCoreHandle* core = player->Movie()->Core();
  EXPECT_STREQ(core->stringSetting, "fr");
  EXPECT_EQ(core->hookSetting, 7u);
  EXPECT_EQ(core->context->qualityBits, 6u);
  // The level reaches the playing movie at once; the language waits for
  // the next load.
  ASSERT_EQ(player->SetQuality(3), 0);
  EXPECT_EQ(core->context->qualityBits, 3u);
  // Refused rather than stored for later: the language read back is still the one set before the
  // load.
  EXPECT_EQ(player->SetLanguage("de"), PlyxResult::kNotWhileLoaded);
  EXPECT_STREQ(player->Language(), "fr");
  // Option 0 takes the device command bit out of the configuration of the core that is already
  // running, with no new load.
  ASSERT_EQ(player->SetCoreOption(0), 0);
  EXPECT_EQ(core->config & PlayerCoreApi::kConfigDeviceCommands, 0u) << "the option reaches the loaded core";
  EXPECT_EQ(player->CoreOption(), 0u);
}

// The rectangle is left, top, right, bottom in the host's coordinates, with the player's position
// added to each edge.
TEST_F(Player, StageRectFollowsClipDisplayOrStage) {
  Make(&host);
  player->SetPosition(10, 20);
  int16_t r[4];
  player->GetStageRect(r);
  EXPECT_EQ(std::vector<int16_t>(r, r + 4), (std::vector<int16_t>{10, 20, 10, 20})) << "empty without a movie";
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  player->GetStageRect(r);
  // 10 + 800 = 810 and 20 + 600 = 620, so the right and bottom edges lie one past the last pixel.
  EXPECT_EQ(std::vector<int16_t>(r, r + 4), (std::vector<int16_t>{10, 20, 810, 620}));
  // The clip is given as edges relative to the position, not as a width and height: right is 10 +
  // 50 = 60 and bottom is 20 + 40 = 60. A width of 50 would have ended at 65.
  player->SetClipRect(5, 5, 50, 40);
  player->GetStageRect(r);
  EXPECT_EQ(std::vector<int16_t>(r, r + 4), (std::vector<int16_t>{15, 25, 60, 60}));
}

TEST_F(Player, RenderSizeAndViewportFallBackOnTheStage) {
  Make(&host);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  PlyxMovieInstance* m = player->Movie();
  // Each side is judged on its own. Zero or anything above 2880 gives the stage's side, not the
  // nearest allowed value: 3000 becomes 800 while the 100 beside it stays, and 2880 is kept where
  // 2881 becomes 600.
  const struct {
    uint32_t w, h, expectW, expectH;
  } sizes[] = {{3000, 100, 800, 100}, {0, 0, 800, 600}, {2880, 2881, 2880, 600}, {320, 240, 320, 240}};
  for (const auto& s : sizes) {
    ASSERT_EQ(m->SetRenderSize(s.w, s.h), 0);
    EXPECT_EQ(m->RenderWidth(), s.expectW) << s.w << "x" << s.h;
    EXPECT_EQ(m->RenderHeight(), s.expectH) << s.w << "x" << s.h;
  }
  int32_t v[4];
  // Left equals right, so the rectangle is empty. The call still succeeds and the viewport becomes
  // the full 800 x 600 stage, not the 320 x 240 render size left by the loop above.
  EXPECT_EQ(player->SetViewport(5, 5, 5, 100), 0);
  m->GetViewport(v);
  EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{0, 0, 800, 600}));
  EXPECT_EQ(player->SetViewport(1, 2, 30, 40), 0);
  m->GetViewport(v);
  EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{1, 2, 30, 40}));
}

TEST_F(Player, PointerEventsReachTheInputDispatchInStageTwips) {
  Make(&host);
  player->SetPosition(10, 20);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  HostPlayer* core = player->Movie()->Core()->Player();
  // The position comes off first, then pixels become twips: (110 - 10) * 20 = 2000 and (70 - 20) *
  // 20 = 1000. The last row is the stage's bottom right pixel, 799 * 20 = 15980 and 599 * 20 =
  // 11980, sent as a button press.
  const struct {
    int32_t x, y, kind;
    int32_t stageX, stageY;
  } moves[] = {{10, 20, 0, 0, 0}, {110, 70, 0, 2000, 1000}, {809, 619, 2, 15980, 11980}};
  for (const auto& m : moves) {
    // Success is any result that isn't negative, so the check is not for exactly 0.
    ASSERT_GE(player->MouseEvent(m.x, m.y, m.kind, 0, 1), 0);
    // The event was queued and drained by the zero-time advance after it.
    EXPECT_EQ(core->PendingEventCount(), 0u);
    EXPECT_EQ(core->Input().pointers[0].x, m.stageX) << m.x;
    EXPECT_EQ(core->Input().pointers[0].y, m.stageY) << m.y;
  }
  EXPECT_EQ(core->Input().states[0].buttons[0], 1) << "the last event pressed mouse button 0";
}

TEST_F(Player, KeysReachTheInputDispatchWithTheirTextAndShift) {
  Make(&host);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  HostPlayer* core = player->Movie()->Core()->Player();
  // A reference to the live state, so the checks below see each event's effect without fetching it
  // again.
  const InputState& in = core->Input();
  // The second argument is 1 for a key going down and 0 for one coming up. The held flags show
  // 0x20 after the first, and the release clears the key.
  ASSERT_GE(player->KeyEvent(65, 1, 0), 0);
  EXPECT_EQ(in.heldFlags, 0x20u) << "the dispatch took the key down";
  ASSERT_GE(player->KeyEvent(65, 0, 0), 0);
  EXPECT_EQ(in.lastFlags, 0u);
  EXPECT_FALSE(in.IsHeld(65));

  // The host's backwards tab is a tab with shift; the key's text travels
  // as UTF-8 (a wide e-acute here).
  const struct {
    uint32_t code;
    uint16_t flags;
    int32_t seenKey;
    uint32_t seenFlags;
  } keys[] = {{999, 0, 9, 0x22}, {66, KeyRecord::kShift, 66, 0x22}, {67, 0, 67, 0x20}};
  char16_t wide[2] = {u'\u00e9', 0};
  // Only a core without the four-way keys takes the host's key 999.
  player->Movie()->Core()->config &= ~PlayerCoreApi::kConfigFourWayKeys;
  KeyText text;
  text.chars = wide;
  text.length = 1;
  text.type = KeyText::kWide;
  for (const auto& k : keys) {
    // The record is built by hand and given straight to the core, because the player's own
    // KeyEvent refuses codes above 255 and could not send 999.
    KeyRecord key = KeyRecord::Init(player->Memory());
    key.code = k.code;
    key.flags = k.flags;
    key.text = &text;
    EXPECT_EQ(PlayerCoreApi::KeyEvent(player->Movie()->Core(), &key, PlayerCoreApi::kKeyDown), 1) << k.code;
    key.text = nullptr;  // the test's own
    key.Release();
    // Runs the waiting event work, so that the state read next belongs to this key and not to the
    // one before.
    ASSERT_GE(player->Flush(), 0);
    EXPECT_EQ(in.lastKey, k.seenKey) << k.code;
    EXPECT_EQ(in.heldFlags, k.seenFlags) << k.code;
    // U+00E9 takes two bytes in UTF-8: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    EXPECT_STREQ(in.heldText, "\xc3\xa9") << k.code;
  }
}

TEST_F(Player, EventsCheckTheirArguments) {
  Make(&host);
  player->SetPosition(10, 20);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  // 0 and 256 are the first values outside the accepted codes on either side. A bad down or up
  // value gets a different code, kFailed.
  EXPECT_EQ(player->KeyEvent(0, 1, 0), PlyxResult::kBadArgument);
  EXPECT_EQ(player->KeyEvent(256, 1, 0), PlyxResult::kBadArgument);
  EXPECT_EQ(player->KeyEvent(65, 2, 0), PlyxResult::kFailed);
  EXPECT_GE(player->KeyEvent(65, 1, 0), 0);
  EXPECT_GE(player->KeyEvent(65, 0, 0x2), 0);
  // With the position at 10, 20 the stage covers x from 10 to 809 and y from 20 to 619. The rows
  // try both corners, then one step outside on three sides, then a bad button, click count and
  // kind. An expected 0 stands for any result that isn't negative.
  const struct {
    int32_t x, y, kind, button, clicks, expected;
  } mouse[] = {
      {10, 20, 2, 0, 1, 0},   {809, 619, 0, 0, 0, 0},  {810, 300, 0, 0, 0, -21}, {300, 620, 0, 0, 0, -21},
      {9, 300, 0, 0, 0, -21}, {300, 300, 0, 4, 0, -12}, {300, 300, 0, 0, 3, -12}, {300, 300, 7, 0, 0, -1},
  };
  for (const auto& e : mouse) {
    const int32_t result = player->MouseEvent(e.x, e.y, e.kind, e.button, e.clicks);
    if (e.expected == 0) {
      EXPECT_GE(result, 0) << e.x << "," << e.y;
    } else {
      EXPECT_EQ(result, e.expected) << e.x << "," << e.y << " kind " << e.kind;
    }
  }
  // 63 arguments reach the core (which finds no such function), 64 do not.
  std::vector<std::u16string> texts(64, u"arg");
  // These point into the strings of texts, which must not be resized or destroyed while the calls
  // use them.
  std::vector<const char16_t*> args;
  for (const auto& t : texts) args.push_back(t.c_str());
  EXPECT_EQ(player->CallFunction(u"missing", 63, args.data()), PlyxResult::kNotFound);
  EXPECT_EQ(player->CallFunction(u"missing", 64, args.data()), PlyxResult::kBadArgument);
  EXPECT_EQ(player->CallFunction(nullptr, 0, nullptr), PlyxResult::kBadArgument);
  // A null inside the count refuses the call. The count of 6 is the smallest that takes in index
  // 5.
  args[5] = nullptr;
  EXPECT_EQ(player->CallFunction(u"missing", 6, args.data()), PlyxResult::kBadArgument);
}

TEST_F(Player, VariablesAreSetAsTextAndReadAsNumbers) {
  Make(&host);
  const std::vector<uint8_t> movie = Movie();
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  PlyxMovieInstance* m = player->Movie();
  EXPECT_GE(m->SetVariable(u"greeting", u"hello", nullptr), 0);
  // Starts at -1 so that the zero written on a failed conversion shows. Text that isn't a number
  // gives kWrongType, and a name never set gives kFailed.
  double out = -1.0;
  EXPECT_EQ(m->GetVariableNumber(u"greeting", nullptr, &out), PlyxResult::kWrongType);
  EXPECT_EQ(out, 0.0);
  EXPECT_EQ(m->GetVariableNumber(u"nothing", nullptr, &out), PlyxResult::kFailed) << "no such variable";
  EXPECT_EQ(m->SetVariable(nullptr, u"x", nullptr), PlyxResult::kBadArgument);
}

// A clock that races ahead on every read: whatever times itself by it
// and not by the host's advances shows at once.
class RacingClock final : public PlyxWallClock {
 public:
  // Moves a quarter of a second on each read, far more than the 10 ms interval, so an interval
  // timed by this clock would fire during the advances of zero time.
  int64_t Milliseconds() override { return now += 250; }
  int64_t now = 0;
};

// The movie's intervals keep the time its host hands it in each advance,
// whatever the wall clock does meanwhile.
TEST_F(Player, IntervalsFireByTheTimeTheHostAdvancesThePlayer) {
  Make(&host);
  RacingClock clock;
  player->SetWallClock(&clock);
  std::vector<uint8_t> code;
  std::string error;
  // The script sets calls to 0, then runs setInterval with a function that adds 1 to calls, every
  // 10 ms. Arguments are pushed last one first: the 10, then the function, then the count 2 and
  // the name. The Pop drops the interval's id.
  ASSERT_TRUE(authoring::AssembleText(
      "push \"calls\", 0\nSetVariable\n"
      "push 10\nfunction \"\" tickEnd\n"
      "push \"calls\"\npush \"calls\"\nGetVariable\npush 1\nAdd2\nSetVariable\n"
      "tickEnd:\npush 2, \"setInterval\"\nCallFunction\nPop\nEnd\n",
      &code, nullptr, &error))
      << error;
  const std::vector<uint8_t> movie = Movie(code);
  ASSERT_GE(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  auto calls = [&] {
    double n = -1;
    player->Movie()->GetVariableNumber(u"calls", nullptr, &n);
    return n;
  };
  for (int i = 0; i < 5; ++i) player->Advance(0, 0, 0, 1);
  EXPECT_EQ(calls(), 0) << "no host time passed";
  // The first argument is in microseconds, so 10000 is one whole interval and three advances give
  // three calls.
  for (int i = 0; i < 3; ++i) player->Advance(10000, 0, 0, 1);
  EXPECT_EQ(calls(), 3);
  // Half an interval each: four advances add 20 ms, which is two more calls and five in all. Time
  // left over from one advance has to carry into the next for this to hold.
  for (int i = 0; i < 4; ++i) player->Advance(5000, 0, 0, 1);
  EXPECT_EQ(calls(), 5) << "one call in each 10 ms of host time";
}

TEST_F(Player, AFatalCoreErrorDuringAdvanceDisablesThePlayer) {
  Make(&host);
  // Each read is worth the script's whole one-second limit, so the loop ends without the test
  // waiting for real time.
  SteppingClock clock;
  player->SetWallClock(&clock);
  // A frame script that jumps to itself for ever: the time limit ends it
  // with the core's fatal error.
  const std::vector<uint8_t> loop = {0x99, 0x02, 0x00, 0xFB, 0xFF, 0x00};
  const std::vector<uint8_t> movie = Movie(loop);
  // Loading runs the first frame's script, so the fatal error is already the result of LoadMovie
  // and no Advance is needed.
  EXPECT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), PlyxResult::kFatal);
  EXPECT_FALSE(player->Enabled());
  EXPECT_EQ(player->Movie(), nullptr) << "a failed settling advance unloads the movie";
}

TEST_F(Player, AfterAFatalAdvanceEveryForwardedOperationIsRefused) {
  Make(&host);
  SteppingClock clock;
  player->SetWallClock(&clock);
  // The loop runs on the second frame, after the load settled.
  SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 3);
  // Two ShowFrame tags stand before the loop, so the load's own advance does not reach it and the
  // load can succeed.
  w.ScriptLimits(256, 1).ShowFrame().ShowFrame().DoAction({0x99, 0x02, 0x00, 0xFB, 0xFF, 0x00}).ShowFrame().End();
  const std::vector<uint8_t> movie = w.Finish();
  ASSERT_GE(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  int32_t result = 0;
  // 40000 microseconds is a little more than one frame at 30 a second (about 33333), so each round
  // can move the movie on. The limit of five keeps the test from hanging if the error never comes.
  for (int frame = 0; frame < 5 && result != PlyxResult::kFatal; ++frame) result = player->Advance(40000, 0, 0, 1);
  EXPECT_EQ(result, PlyxResult::kFatal);
  // The fatal code is given once, by the advance that met the error. The calls after it get
  // kDisabled.
  EXPECT_EQ(player->Advance(40000, 0, 0, 1), PlyxResult::kDisabled);
  EXPECT_EQ(player->Render(), PlyxResult::kDisabled);
  EXPECT_EQ(player->KeyEvent(65, 1, 0), PlyxResult::kDisabled);
  EXPECT_EQ(player->MouseEvent(1, 1, 0, 0, 0), PlyxResult::kDisabled);
}

}  // namespace

namespace {

// A URL load whose state the test sets; it notes when it is freed.
class TestUrlLoad final : public PlyxPendingLoad {
 public:
  // Takes the test's own reference, which the test gives back with Release. Until then the object
  // outlives the player's letting go of it, and its counters can still be read.
  explicit TestUrlLoad(bool* freed) : freed_(freed) { AddRef(); }
  // Sets the flag before the object goes, since the tests can't look at the object afterwards. It
  // deletes itself, so it must be made with new.
  void Destroy() override {
    *freed_ = true;
    delete this;
  }
  int32_t Poll() override {
    // Counted so that a test can tell which calls asked about the download.
    ++polls;
    return state;
  }
  const uint8_t* Bytes() const override { return bytes.data(); }
  uint32_t Size() const override { return static_cast<uint32_t>(bytes.size()); }

  int32_t state = kRunning;
  int32_t polls = 0;
  std::vector<uint8_t> bytes;

 private:
  bool* freed_;
};

TEST_F(Player, APendingUrlLoadHoldsBackLoadsAndOperationsUntilItIsDone) {
  Make(&host);
  const std::vector<uint8_t> first = Movie();
  ASSERT_EQ(player->LoadMovie(first.data(), static_cast<uint32_t>(first.size()), 0, false), 0);
  bool freed = false;
  auto* load = new TestUrlLoad(&freed);
  // 6400 / 20 = 320 and 4800 / 20 = 240, unlike the 800 x 600 of the first movie, so the stage
  // width tells which of the two is loaded.
  load->bytes = SwfWriter("UEF", 8, authoring::SwfRect{0, 6400, 0, 4800}, 30 << 8, 1).ShowFrame().End().Finish();
  player->SetPendingLoad(load);
  // A new load meets kNotWhileLoaded, while the operations below meet kUrlLoadPending.
  EXPECT_EQ(player->LoadMovie(first.data(), static_cast<uint32_t>(first.size()), 0, false),
            PlyxResult::kNotWhileLoaded);
  const char16_t* none[1] = {nullptr};
  // The six calls run from left to right while the list is built, before the loop checks the first
  // code. That is why the poll count is read only after the loop.
  for (int32_t code : {player->Render(), player->KeyEvent(65, 1, 0), player->MouseEvent(1, 1, 0, 0, 0),
                       player->CallFunction(u"f", 0, none), player->SetViewport(0, 0, 10, 10),
                       player->Advance(1000, 0, 0, 1)}) {
    EXPECT_EQ(code, PlyxResult::kUrlLoadPending);
  }
  EXPECT_EQ(load->polls, 1) << "only the advance polls";
  EXPECT_EQ(player->Movie()->StageWidth(), 800u) << "the old movie stays while the download runs";

  load->state = PlyxPendingLoad::kDone;
  // One advance does it all: it polls, sees the download done, replaces the old movie and lets go
  // of the pending load.
  ASSERT_EQ(player->Advance(1000, 0, 0, 1), 0) << "the finished download is loaded, forced";
  EXPECT_FALSE(player->HasPendingLoad());
  ASSERT_NE(player->Movie(), nullptr);
  EXPECT_EQ(player->Movie()->StageWidth(), 320u);
  EXPECT_EQ(owner.sizes.back(), 320u | 240u << 16);
  // Gives up the test's reference. The movie holds another one, because it reads from the load's
  // bytes, so the object is freed only by the Unload below.
  load->Release();
  EXPECT_FALSE(freed) << "the movie keeps the bytes it was made from";
  EXPECT_GE(player->Render(), 0);
  ASSERT_EQ(player->Unload(false), 0);
  EXPECT_TRUE(freed);
}

TEST_F(Player, AFailedOrDroppedUrlLoadLeavesThePlayerEmpty) {
  Make(&host);
  bool freed = false;
  auto* load = new TestUrlLoad(&freed);
  player->SetPendingLoad(load);
  // True keeps a pending load through the unload and false drops it. Dropping is not freeing here,
  // since the test's reference lets the same object be set again below.
  EXPECT_EQ(player->Unload(true), 0);
  EXPECT_TRUE(player->HasPendingLoad()) << "kept when asked";
  EXPECT_EQ(player->Unload(false), 0);
  EXPECT_FALSE(player->HasPendingLoad());

  player->SetPendingLoad(load);
  load->state = PlyxPendingLoad::kFailed;
  // The failed poll drops the load, so the second advance has nothing to ask and the count stays
  // at 1.
  EXPECT_EQ(player->Advance(1000, 0, 0, 1), PlyxResult::kNoMovie);
  EXPECT_FALSE(player->HasPendingLoad());
  EXPECT_EQ(player->Advance(1000, 0, 0, 1), PlyxResult::kNoMovie);
  EXPECT_EQ(load->polls, 1);
  load->Release();
  EXPECT_TRUE(freed);

  // A load still pending when the player goes is released with it.
  bool lastFreed = false;
  auto* last = new TestUrlLoad(&lastFreed);
  player->SetPendingLoad(last);
  // Leaves the player with the only reference, so the flag can be set by nothing but the player's
  // end.
  last->Release();
  delete player;
  // Keeps TearDown from deleting the player a second time.
  player = nullptr;
  EXPECT_TRUE(lastFreed);
}

}  // namespace

namespace {

TEST_F(Player, FlushRunsTheWorkWaitingBetweenFrames) {
  using A = authoring::AvmAsm;
  Make(&host);
  bool freed = false;
  auto* load = new TestUrlLoad(&freed);
  player->SetPendingLoad(load);
  // Flush answers like the other operations, with the pending load first and the missing movie
  // once that is gone.
  EXPECT_EQ(player->Flush(), PlyxResult::kUrlLoadPending);
  // Setting null makes the player let go of the load. The Release after it then gives back the
  // last reference.
  player->SetPendingLoad(nullptr);
  load->Release();
  EXPECT_EQ(player->Flush(), PlyxResult::kNoMovie);

  // go = function () { getURL("FSCommand:hello", ""); }: the host call
  // queues the request, which waits for the next frame or a flush.
  A script;
  A::Label end = script.NewLabel();
  // The frame script only defines go, and its body ends at the label. No request is queued by the
  // load, so the count of 1 below comes from the call alone.
  script.DefineFunction("go", {}, end).GetURL("FSCommand:hello", "").Bind(end).End();
  ASSERT_EQ(script.Error(), "");
  const std::vector<uint8_t> movie = Movie(script.Bytes());
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  HostPlayer* core = player->Movie()->Core()->Player();
  const char16_t* none[1] = {nullptr};
  ASSERT_GE(player->CallFunction(u"go", 0, none), 0);
  ASSERT_EQ(core->QueuedRequestCount(), 1u);
  EXPECT_GE(player->Flush(), 0);
  EXPECT_EQ(core->QueuedRequestCount(), 0u) << "taken without a frame passing";
  // The movie's clock still stands at 0: neither the load nor the flush passed any time.
  EXPECT_EQ(player->Movie()->Clock(), 0u);
}

// Answers device commands with a text through the message operation.
class DeviceAnswers final : public PlyxCallHandler {
 public:
  // Copies the arguments into its own strings, so the tests can read them after the call. The
  // reply goes into the sink whatever the answer is, which lets a test show that a refused text is
  // not stored.
  void OnMessage(int32_t* result, void*, int32_t argc, const char16_t* const* args, const char16_t* last,
                 PlyxTextSink* sink) override {
    seen.emplace_back();
    for (int32_t i = 0; i < argc; ++i) seen.back().emplace_back(args[i]);
    apart = last != nullptr;
    if (sink) sink->SetText(reply);
    *result = answer;
  }
  std::vector<std::vector<std::u16string>> seen;
  // Only a pointer, so the text behind it must stay alive and unchanged until the call that uses
  // it is over.
  const char16_t* reply = u"";
  int32_t answer = 0;
  bool apart = false;
};

TEST_F(Player, DeviceCommandsTheHostAnswersReachTheCallHandler) {
  using A = authoring::AvmAsm;
  Make(&host);
  DeviceAnswers handler;
  player->SetCallHandler(&handler);
  // go = function () { r = FSCommand2("get", "net\u00E9", "out"); }
  A script;
  A::Label end = script.NewLabel();
  // The pushes run backwards: the name r waits at the bottom for SetVariable, then come the output
  // name, the argument, the command and the count of 3 on top. FSCommand2 takes the count and
  // those three and leaves its result above r.
  script.DefineFunction("go", {}, end)
      .Push({A::Str("r"), A::Str("out"), A::Str("net\xC3\xA9"), A::Str("get"), A::Int(3)})
      .FSCommand2()
      .Op("SetVariable")
      .Bind(end)
      .End();
  ASSERT_EQ(script.Error(), "");
  const std::vector<uint8_t> movie = Movie(script.Bytes());
  ASSERT_EQ(player->LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
  HostPlayer* core = player->Movie()->Core()->Player();
  SpriteInstance* root = core->FirstLevelRoot();
  ASSERT_NE(root, nullptr);
  auto var = [&](const char* name) {
    ScriptValue v;
    std::string text = "<none>";
    if (core->GetMemberByName(root->Object(), name, &v)) {
      char* t = core->ValueToString(v);
      text = t ? t : "?";
      if (t) PlyxMem::FreeEntry(t);
    }
    v.Clear();
    return text;
  };
  const char16_t* none[1] = {nullptr};

  // The order matters: the first row stores the carrier text, and the other two expect to find it
  // unchanged although the handler offered "no".
  const struct {
    int32_t answer;
    const char16_t* reply;
    const char* result;
    const char* out;
  } kCases[] = {
      {0, u"Carrier \u00C5", "1", "Carrier \xC3\x85"},  // handled: the text is stored as UTF-8
      {-18, u"no", "-1", "Carrier \xC3\x85"},            // not handled: 0xFFFF reaches the script as -1
      {-3, u"no", "0", "Carrier \xC3\x85"},              // failed: nothing stored
  };
  for (const auto& c : kCases) {
    handler.answer = c.answer;
    handler.reply = c.reply;
    ASSERT_GE(player->CallFunction(u"go", 0, none), 0);
    // The handler sees just the middle argument; neither the command name nor the output name is
    // in its list.
    EXPECT_EQ(handler.seen.back(), (std::vector<std::u16string>{u"net\u00E9"})) << "the output name stays home";
    EXPECT_FALSE(handler.apart);
    EXPECT_EQ(var("r"), c.result) << c.answer;
    EXPECT_EQ(var("out"), c.out) << c.answer;
  }
  // A long answer is cut to the result buffer on a character boundary.
  handler.answer = 0;
  // 126 bytes of x and two characters of two bytes each make 130. The first accented one would end
  // at byte 128, past the 127 there is room for, so it is dropped whole and 126 remain.
  std::u16string longReply(126, u'x');
  longReply += u"\u00E9\u00E9";
  handler.reply = longReply.c_str();
  ASSERT_GE(player->CallFunction(u"go", 0, none), 0);
  EXPECT_EQ(var("out"), std::string(126, 'x')) << "127 bytes would split the first \u00E9";
}

}  // namespace
