// The core entry points: the call guard with its deferred destroy, key
// filtering, the render size, frame jumps and values.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/host/playercoreapi.h"
#include "plyx/host/runtime/keyrecord.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordingport.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;
namespace api = plyx::PlayerCoreApi;

// Shared state for the tests below: one host, at most one live handle, and the clip and movie
// bytes a test may add. A test makes its handle through Create or api::Create, and TearDown
// unwinds whatever is left, so a test that destroys its own handle must set the member back to
// null.
class CoreApi : public ::testing::Test {
 protected:
  // A failed ASSERT in here returns from this helper and not from the test that called it.
  void Create(uint32_t flags) {
    handle = api::Create(&host.context, flags);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // The root was created and added by the fixture, so it is taken out of the player's levels and
    // destroyed here, before the handle goes. The player may already be gone after a deferred
    // destroy, and then there is no level list to take it from.
    if (root) {
      if (HostPlayer* player = handle ? handle->Player() : nullptr) player->RemoveLevelRoot(root);
      SpriteInstance::Destroy(root);
    }
    // The handle outlives its player, so this runs even when Player() is null.
    if (handle) api::Destroy(handle);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0) << "every block comes back";
  }
  // A level 0 of three frames.
  SpriteInstance* LoadLevel0() {
    // The bytes go into a member and not a local because the clip is loaded with kBorrow and keeps
    // reading them after this function returns. TearDown destroys the clip while the vector still
    // exists.
    movie = authoring::SwfWriter("UEF", 8, authoring::SwfRect{}, 30 << 8, 3)
                .ShowFrame().ShowFrame().ShowFrame().End().Finish();
    HostPlayer* player = handle->Player();
    root = SpriteInstance::Create(player, 0);
    // A clip that fails to load stays in root, so TearDown still destroys it.
    if (!root || !root->LoadFromMemory(movie.data(), movie.size(), SpriteInstance::kBorrow)) return nullptr;
    player->AddLevelRoot(root);
    // Frames count from 0 on the clip itself, while api::GotoFrame counts from 1.
    root->GotoFrame(0, false);
    return root;
  }

  // Declared first, so it is set up before the other members and torn down after them; its
  // counters are still valid when TearDown reads them.
  testsupport::ScopedPlyxMemHost mem{0};
  testsupport::TestHost host;
  PlayerCoreHandle* handle = nullptr;
  std::vector<uint8_t> movie;
  // Stays null when a test loads through api::LoadMovie; TearDown then leaves that level to the
  // destroy of the handle.
  SpriteInstance* root = nullptr;
};

// Codes 37 and 39 are dropped with no flags set. Bit 0 lets 39 through, bit 29 lets both through,
// and 40 needs neither. Bit 0 also has the opposite effect on 998 and 999: with flags 0, 999 is
// delivered, with flags 1 it is not.
TEST_F(CoreApi, ArrowKeysNeedTheirConfigurationBits) {
  const struct {
    uint32_t flags;
    uint32_t code;
    int32_t delivered;
  } cases[] = {
      {0, 39, 0},       {0, 37, 0},           {0x1, 39, 1},   {1u << 29, 39, 1}, {1u << 29, 37, 1},
      {0, 40, 1},       {0x1, 999, 0},        {0x1, 998, 0},  {0, 999, 1},
  };
  // The flags are given at creation, so each row needs a handle of its own.
  for (const auto& c : cases) {
    handle = api::Create(&host.context, c.flags);
    ASSERT_NE(handle, nullptr);
    KeyRecord key = KeyRecord::Init(handle->Player()->Context());
    key.code = c.code;
    EXPECT_EQ(api::KeyEvent(handle, &key, api::kKeyDown), c.delivered) << c.flags << " key " << c.code;
    // A filtered key must not be left marked as held either, or the movie would see a key down
    // that it was never sent.
    EXPECT_EQ(handle->Player()->Input().IsHeld(static_cast<int32_t>(c.code)), c.delivered == 1);
    // The record was made from the player's context, so it is released while the player still
    // exists.
    key.Release();
    api::Destroy(handle);
    handle = nullptr;
  }
}

TEST_F(CoreApi, AnEmptyRenderSizeKeepsTheSurface) {
  Create(0x511);
  EXPECT_EQ(handle->config, 0x511u) << "bit 1 is not part of the configuration";
  EXPECT_EQ(api::SetRenderSize(handle, 800, 600), 1);
  // A size with an empty side answers -1, which a caller can tell from the 0 of a refused or null
  // handle. The 800 by 600 set before must survive both attempts.
  EXPECT_EQ(api::SetRenderSize(handle, 800, 0), -1);
  EXPECT_EQ(api::SetRenderSize(handle, 0, 600), -1);
  EXPECT_EQ(handle->surfaceWidth, 800);
  EXPECT_EQ(handle->surfaceHeight, 600);
  EXPECT_EQ(api::SetRenderSize(nullptr, 10, 10), 0);
}

TEST_F(CoreApi, ADestroyInsideACallWaitsForTheOutermostCallToLeave) {
  Create(0x511);
  HostPlayer* player = handle->Player();
  // Raises the call depth by hand, which is how the core looks to a host callback that calls back
  // into it.
  ASSERT_TRUE(player->EnterHostCall()) << "the core is now running a call of the movie";
  EXPECT_TRUE(api::IsInsideCall(handle));
  // Inside: entries are refused, the destroy only marks the player.
  EXPECT_EQ(api::SetRenderSize(handle, 10, 10), 0);
  EXPECT_EQ(api::Destroy(handle), 1) << "the destroy answers the call depth";
  EXPECT_EQ(handle->Player(), player) << "the player lives until the call leaves";
  // The depth falls to 0 here and the pending destroy runs, so the local player pointer must not
  // be used after this line.
  player->LeaveHostCall();
  EXPECT_EQ(handle->Player(), nullptr);
  // Every entry on the handle of the destroyed player fails without touching it.
  EXPECT_EQ(api::SetRenderSize(handle, 10, 10), 0);
  EXPECT_FALSE(api::IsInsideCall(handle));
  api::Touch(handle);
  // Starts at a value other than 0 to show that the failing read still writes its output.
  double number = 1.0;
  EXPECT_EQ(api::GetVariable(handle, u"x", &number, nullptr), 1);
  EXPECT_EQ(number, 0.0);
}

TEST_F(CoreApi, TheOptionSwitchesDeviceCommands) {
  Create(0x511);
  ASSERT_NE(LoadLevel0(), nullptr);
  const char* names[1] = {"absent"};
  // With device commands a call reaches the movie (which has no such
  // function: 6); without them it is refused (0).
  EXPECT_EQ(api::CallFunction(handle, 1, names), 6);
  // The value 2 has its low bit clear, so this switches device commands off, just as 0 would.
  ASSERT_TRUE(api::SetOption(handle, 2)) << "only the low bit counts";
  EXPECT_EQ(api::CallFunction(handle, 1, names), 0);
  EXPECT_EQ(host.context.options & HostContext::kDeviceCommands, 0u) << "the core reads it too";
  ASSERT_TRUE(api::SetOption(handle, 1));
  EXPECT_EQ(api::CallFunction(handle, 1, names), 6);
  EXPECT_EQ(host.context.options & 0x511u, 0x511u) << "other bits untouched";
  HostPlayer* player = handle->Player();
  ASSERT_TRUE(player->EnterHostCall());
  EXPECT_FALSE(api::SetOption(handle, 0)) << "refused inside a call";
  player->LeaveHostCall();
  // The refused call asked for 0. Getting 6 again shows that it changed nothing.
  EXPECT_EQ(api::CallFunction(handle, 1, names), 6);
  EXPECT_FALSE(api::SetOption(nullptr, 1));
}

TEST_F(CoreApi, GotoFrameOutsideTheClipRaisesError13AndStays) {
  Create(0x511);
  SpriteInstance* clip = LoadLevel0();
  ASSERT_NE(clip, nullptr);
  // Frame 2 of the entry point is index 1 of the clip, so the three frames are 1 to 3 here. That
  // makes 0, 4 and -1 the nearest values outside.
  ASSERT_TRUE(api::GotoFrame(handle, clip, 2, false));
  EXPECT_EQ(clip->CurrentFrame(), 1);
  for (int32_t frame : {0, 4, -1}) {
    // Cleared per attempt, so the count below shows exactly one report for each bad frame.
    host.port.ClearCalls();
    EXPECT_FALSE(api::GotoFrame(handle, clip, frame, false)) << frame;
    EXPECT_EQ(clip->CurrentFrame(), 1) << frame;
    const auto errors = host.port.CallsNamed("ReportError");
    ASSERT_EQ(errors.size(), 1u) << frame;
    EXPECT_EQ(errors[0].args[1], 13) << frame;
  }
  // The last frame is still inside the range, and the rejected jumps do not block a later good
  // one.
  EXPECT_TRUE(api::GotoFrame(handle, clip, 3, false));
  EXPECT_EQ(clip->CurrentFrame(), 2);
}

// GetVariable answers a code for the type found and fills the number for numeric members alone.
// The string "3" gives code 2 and 0.0, so text is not converted.
TEST_F(CoreApi, VariablesAndValueTypes) {
  Create(0x511);
  SpriteInstance* clip = LoadLevel0();
  ASSERT_NE(clip, nullptr);
  HostPlayer* player = handle->Player();
  MemContext* ctx = player->Context();
  ScriptValue nullValue;
  nullValue.SetNull();
  clip->Object()->SetMember("n", nullValue, false, 0, false);
  clip->Object()->SetMemberNumber("x", 2.5, false, 0);
  clip->Object()->SetMemberString("s", "3", false);
  const struct {
    const char16_t* name;
    int32_t result;
    double number;
  } cases[] = {{u"n", 4, 0.0}, {u"x", 0, 2.5}, {u"s", 2, 0.0}};
  for (const auto& c : cases) {
    // No row expects -1.0, so a result that was left unwritten would show up.
    double out = -1.0;
    EXPECT_EQ(api::GetVariable(handle, c.name, &out, clip), c.result);
    EXPECT_EQ(out, c.number);
  }

  // The first value is left as constructed and covers type 0. Null is -1 here, although
  // GetVariable answers 4 for it.
  ScriptValue values[7];
  values[1].SetNumber(ctx, 0.5);
  values[2].SetBoolean(true);
  values[3].SetChars(ctx, "text");
  ASSERT_TRUE(values[4].SetNewObject(player, false));
  ASSERT_TRUE(values[5].SetNewArray(player));
  values[6].SetNull();
  const int32_t expected[7] = {0, 1, 2, 3, 4, 5, -1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(PlyxApiValue(player, values[i]).GetType(), expected[i]) << i;
  ScriptValue clipValue;
  clipValue.SetObject(clip->Object());
  EXPECT_EQ(PlyxApiValue(player, clipValue).GetType(), -1) << "a clip is not a plain object";
  clipValue.Clear();
  // The string, object and array were made with the player's context, so they are let go before
  // TearDown destroys the player and counts the blocks.
  for (ScriptValue& v : values) v.Clear();
}

}  // namespace

namespace {

TEST_F(CoreApi, SoundKindsKeepTheirFormatCodesIgnoringCase) {
  // Types the host listed before stay in the list the core reads.
  const HostMediaType listed[] = {{1, "image/png"}};
  // Set before Create, so the core starts with a list that belongs to the host and has to carry
  // its entry over.
  host.context.mediaTypes = listed;
  host.context.mediaTypeCount = 1;
  Create(0x511);
  struct Case {
    const char* mime;
    uint32_t code;
  };
  // The whole text has to match apart from case: "audio/x-mfi-" with nothing after the dash is no
  // known kind, although "audio/x-mfi" is. The order matters as well, because the registrations
  // below pick entries by index.
  const Case cases[] = {
      {"audio/x-mfi", 0x10000},          {"AUDIO/X-MFI-NEC", 0x10011},       {"audio/x-mfi-fujitsu", 0x10021},
      {"audio/x-mfi-sony", 0x10031},     {"audio/x-mfi-panasonic", 0x10041}, {"audio/x-mfi-mitsubishi", 0x10061},
      {"audio/x-mfi-sharp", 0x10071},    {"audio/X-Midi", 0x20000},          {"audio/x-cmidi", 0x30000},
      {"application/vnd.smaf-2", 0x40002}, {"application/vnd.smaf-3", 0x40003}, {"application/vnd.SMAF-5", 0x40005},
      {"application/vnd.smaf-7", 0x40007}, {"audio/mp3", 0x50000},         {"audio/x-mfi-", api::kSoundFormatOther},
      {"audio/plyx", api::kSoundFormatOther}, {"", api::kSoundFormatOther},
  };
  std::vector<const char*> mimes;
  for (const Case& c : cases) {
    EXPECT_EQ(api::SoundFormatCode(c.mime), c.code) << c.mime;
    mimes.push_back(c.mime);
  }
  EXPECT_EQ(api::SoundFormatCode(nullptr), api::kSoundFormatOther);

  // A count of 0 and a null list both succeed and register nothing.
  ASSERT_TRUE(api::RegisterSoundKinds(handle, 0, mimes.data(), false));
  ASSERT_TRUE(api::RegisterSoundKinds(handle, 3, nullptr, false));
  uint32_t code = 0;
  EXPECT_FALSE(api::FindSoundKind(handle, "audio/mp3", &code)) << "nothing registered yet";
  ASSERT_TRUE(api::RegisterSoundKinds(handle, 2, mimes.data(), false));
  // Entry 13 is "audio/mp3", registered alone so that it can carry the flag that the first two do
  // not have.
  ASSERT_TRUE(api::RegisterSoundKinds(handle, 1, mimes.data() + 13, true));
  ASSERT_TRUE(api::FindSoundKind(handle, "Audio/X-Mfi-Nec", &code));
  EXPECT_EQ(code, 0x10011u);
  ASSERT_TRUE(api::FindSoundKind(handle, "audio/mp3", &code));
  // The format code 0x50000 with the top bit, 0x80000000, added by the flag.
  EXPECT_EQ(code, 0x80050000u) << "the flag marks kinds the host plays";
  // SoundFormatCode knows this kind, but it was not among the three registered, and the lookup
  // answers for registered kinds only.
  EXPECT_FALSE(api::FindSoundKind(handle, "audio/x-midi", &code));
  EXPECT_FALSE(api::FindSoundKind(handle, "image/png", &code)) << "not a sound kind";

  // The host's own entry stays first, and the sound kinds follow as kind 3 in the order they were
  // registered, with the spelling they were given.
  std::vector<std::pair<int32_t, std::string>> seen;
  for (uint32_t i = 0; i < host.context.mediaTypeCount; ++i) {
    seen.emplace_back(host.context.mediaTypes[i].kind, host.context.mediaTypes[i].text);
  }
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {1, "image/png"}, {3, "audio/x-mfi"}, {3, "AUDIO/X-MFI-NEC"}, {3, "audio/mp3"}};
  EXPECT_EQ(seen, expected);
  EXPECT_NE(host.context.mediaTypes, listed) << "copies: the caller's texts may go";
}

TEST_F(CoreApi, QueuedVariableSetsRunBetweenFramesOnTheirTarget) {
  Create(0x511);
  api::QueuedValue flag{api::QueuedValue::kBoolean, true};
  // A null target stands for the root clip, so without a loaded level there is nothing to set the
  // variable on.
  ASSERT_FALSE(api::QueueSetVariable(handle, nullptr, u"b", flag, 0)) << "no root clip yet";
  SpriteInstance* clip = LoadLevel0();
  ASSERT_NE(clip, nullptr);
  HostPlayer* player = handle->Player();
  api::QueuedValue number{api::QueuedValue::kNumber, false, 2.5};
  api::QueuedValue text{api::QueuedValue::kString, false, 0.0, u"h\u00e9"};
  api::QueuedValue noText{api::QueuedValue::kString};

  // Between frames each set runs at once.
  ASSERT_TRUE(api::QueueSetVariable(handle, nullptr, u"b", flag, 0));
  ASSERT_TRUE(api::QueueSetVariable(handle, nullptr, u"s", text, 1));
  // A string value without text and a set without a name are refused at the call and never reach
  // the queue.
  EXPECT_FALSE(api::QueueSetVariable(handle, nullptr, u"t", noText, 0));
  EXPECT_FALSE(api::QueueSetVariable(handle, nullptr, nullptr, number, 0));
  // Inside a core call the set waits for the queue; a target that is not
  // there when it runs is skipped.
  ASSERT_TRUE(player->EnterHostCall());
  ASSERT_TRUE(api::QueueSetVariable(handle, nullptr, u"x", number, 0));
  // Queueing succeeds because the path is looked up when the set runs, not when it is queued. The
  // missing clip shows up only as "y" not being set below.
  ASSERT_TRUE(api::QueueSetVariable(handle, "gone", u"y", number, 0));
  EXPECT_EQ(clip->Object()->FindMember("x"), nullptr) << "not before the queue drains";
  // The queue is drained by hand while the call is still open, so the sets take effect here and
  // not on leaving.
  EXPECT_TRUE(player->RunPendingWork());
  player->LeaveHostCall();

  ScriptValue value;
  ASSERT_TRUE(player->GetMemberByName(clip->Object(), "b", &value));
  EXPECT_TRUE(value.Inner().IsTrue());
  ASSERT_TRUE(player->GetMemberByName(clip->Object(), "s", &value));
  EXPECT_STREQ(value.Inner().GetChars(), "h\xc3\xa9") << "UTF-16 stored as UTF-8";
  ASSERT_TRUE(player->GetMemberByName(clip->Object(), "x", &value));
  EXPECT_EQ(value.Inner().GetNumber(), 2.5);
  value.Clear();
  EXPECT_EQ(clip->Object()->FindMember("t"), nullptr);
  EXPECT_EQ(clip->Object()->FindMember("y"), nullptr);
  const PropertySlot* s = clip->Object()->FindMember("s");
  const PropertySlot* b = clip->Object()->FindMember("b");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(b, nullptr);
  // The last argument of QueueSetVariable was 1 for "s" and 0 for "b", and it ends up as this flag
  // on the member's slot.
  EXPECT_NE(s->flags & PropertySlot::kSkipFirstSet, 0u) << "option 1";
  EXPECT_EQ(b->flags & PropertySlot::kSkipFirstSet, 0u);
}

TEST_F(CoreApi, HostInputCountsWhenDispatchedAndAHeldKeysPressesRepeat) {
  Create(0x511);
  ASSERT_NE(LoadLevel0(), nullptr);
  HostPlayer* player = handle->Player();
  // One advance gets the movie started before the input count is taken as the baseline.
  player->Advance(true, false, 0);
  ASSERT_TRUE(player->MovieStarted());
  const uint32_t n = player->UserInputCount();
  KeyRecord key = KeyRecord::Init(player->Context());
  key.code = 65;
  ASSERT_EQ(api::KeyEvent(handle, &key, api::kKeyDown), 1);
  EXPECT_EQ(player->UserInputCount(), n) << "queued input is counted by its dispatch";
  EXPECT_TRUE(player->RunPendingWork());
  EXPECT_EQ(player->UserInputCount(), n + 1);
  // Presses of the held key: the repeat flag from the second on, the key
  // still down for Key.isDown, nothing counted.
  for (bool repeat : {false, true, true}) {
    ASSERT_EQ(api::KeyEvent(handle, &key, api::kKeyPress), 1);
    EXPECT_TRUE(player->RunPendingWork());
    EXPECT_EQ((player->Input().lastFlags & 0x40) != 0, repeat);
    EXPECT_TRUE(player->Input().IsHeld(65));
  }
  ASSERT_EQ(api::KeyEvent(handle, &key, api::kKeyUp), 1);
  EXPECT_FALSE(player->Input().IsHeld(65));
  ASSERT_EQ(api::KeyEvent(handle, &key, api::kKeyPress), 1);
  EXPECT_TRUE(player->Input().IsHeld(65)) << "a press marks its key down again";
  // Four mouse events add two to the count. With the one key down that makes n + 3; the releases,
  // the move and the key presses add nothing.
  for (uint16_t kind : {32, 33, 34, 35}) EXPECT_EQ(api::MouseEvent(handle, 0, 1, 10, 10, kind), 1);
  EXPECT_TRUE(player->RunPendingWork());
  EXPECT_EQ(player->UserInputCount(), n + 3) << "one key down, one press of the mouse, one wheel turn";
  // Once the queue is empty no input is current any more, so neither a kind nor a key record may
  // linger from the last dispatch.
  EXPECT_EQ(player->CurrentInputKind(), 0);
  EXPECT_EQ(player->InputKeyRecord(), nullptr);
  key.Release();
}

TEST_F(CoreApi, ConfigurationBit0x10TimesKeyHoldsOnThePortClock) {
  const struct {
    uint16_t kind;
    uint32_t code;
    int64_t clock;
    int32_t pressMs, heldMs;  // expected with the bit
  } steps[] = {
      {api::kKeyDown, 65, 1000, 1000, 0},   // a new key starts a hold
      {api::kKeyPress, 65, 1300, 1000, 300},  // its repeats measure it
      {api::kKeyDown, 65, 1450, 1000, 450},
      {api::kKeyDown, 66, 1500, 1500, 450},   // another key starts a new one
      {api::kKeyPress, 65, 1600, 1500, 450},  // a press of another key measures nothing
      {api::kKeyUp, 66, 1800, 1500, 300},     // a release measures
      {api::kKeyDown, 67, 0x7FFFFFF0, 0x7FFFFFF0, 300},
      {api::kKeyUp, 67, 0x80000010, 0x7FFFFFF0, 0x20},  // the clock wraps in 31 bits
  };
  // The second pass runs the same steps without the bit, and both times must then stay 0.
  for (uint32_t config : {0x10u, 0x0u}) {
    Create(config);
    host.port.useClock = true;
    KeyRecord key = KeyRecord::Init(handle->Player()->Context());
    // The steps share one handle and build on each other. Key 65 goes down at 1000, so its repeat
    // at 1450 measures 450. Key 66 at 1500 moves the start but keeps the 450 until its release at
    // 1800 gives 300. For key 67 the difference is taken in 31 bits: 0x80000010 less 0x7FFFFFF0 is
    // 0x20.
    for (const auto& s : steps) {
      host.port.clockMs = s.clock;
      key.code = s.code;
      ASSERT_EQ(api::KeyEvent(handle, &key, s.kind), 1);
      EXPECT_EQ(handle->keyPressMs, config ? s.pressMs : 0) << config << " at " << s.clock;
      EXPECT_EQ(handle->keyHeldMs, config ? s.heldMs : 0) << config << " at " << s.clock;
    }
    key.Release();
    // Destroyed inside the loop because the next pass creates a new handle on the same host.
    api::Destroy(handle);
    handle = nullptr;
  }
}

TEST_F(CoreApi, StringAndWordSettingsAndTheQualityBits) {
  Create(0x511);
  ASSERT_TRUE(api::SetStringSetting(handle, "fr"));
  // Replacing a setting must free the text it held before, or the block count in TearDown would
  // not come back to 0.
  ASSERT_TRUE(api::SetStringSetting(handle, "de-AT"));
  EXPECT_STREQ(handle->stringSetting, "de-AT");
  ASSERT_TRUE(api::SetHookSetting(handle, 0x1234));
  EXPECT_EQ(handle->hookSetting, 0x1234u);
  HostPlayer* player = handle->Player();
  ASSERT_TRUE(player->EnterHostCall());
  EXPECT_FALSE(api::SetStringSetting(handle, "en")) << "refused inside a call";
  EXPECT_FALSE(api::SetHookSetting(handle, 7));
  player->LeaveHostCall();
  EXPECT_STREQ(handle->stringSetting, "de-AT");
  EXPECT_EQ(handle->hookSetting, 0x1234u);
  ASSERT_TRUE(api::SetStringSetting(handle, nullptr));
  EXPECT_EQ(handle->stringSetting, nullptr);
  ASSERT_TRUE(api::SetStringSetting(handle, "it")) << "freed with the handle";

  // Levels 0, 6 and 7 are stored as they are, while 9 ends up as 1.
  const struct {
    uint32_t level;
    uint32_t bits;
  } levels[] = {{6, 6}, {0, 0}, {7, 7}, {9, 1}};
  for (const auto& c : levels) {
    ASSERT_TRUE(api::SetQuality(handle, c.level));
    EXPECT_EQ(host.context.qualityBits, c.bits) << c.level;
  }
  EXPECT_FALSE(api::SetQuality(nullptr, 1));
  EXPECT_FALSE(api::SetStringSetting(nullptr, "x"));
  EXPECT_FALSE(api::SetHookSetting(nullptr, 1));
}

TEST_F(CoreApi, TheQueryOfTheMoviesUrlBecomesVariablesOfItsRoot) {
  Create(0x511);
  movie = authoring::SwfWriter("UEF", 8, authoring::SwfRect{}, 30 << 8, 1).ShowFrame().End().Finish();
  // The query is split at "&" before its escapes are decoded, so the "%26" in title becomes part
  // of the value and does not start a third variable. A "+" becomes a space.
  ASSERT_EQ(api::LoadMovie(handle, "menu.swf?lang=fr&title=a%26b+c", movie.data(), static_cast<uint32_t>(movie.size())), 1);
  HostPlayer* player = handle->Player();
  SpriteInstance* level0 = player->FindLevelRoot(0);
  ASSERT_NE(level0, nullptr);
  for (const auto& [name, value] : {std::pair{"lang", "fr"}, std::pair{"title", "a&b c"}}) {
    ScriptValue v;
    EXPECT_TRUE(player->GetMemberByName(level0->Object(), name, &v)) << name;
    EXPECT_STREQ(v.GetChars(), value) << name;
    v.Clear();
  }
}

// Runs without the fixture, since a null handle needs no host. The failure value differs by entry:
// Status, Advance, Render and GetVariable answer 1, while the others with a result answer 0 or
// false.
TEST(CoreApiWithoutPlayer, EveryEntryAnswersItsFailureValue) {
  using namespace plyx;
  namespace api = plyx::PlayerCoreApi;
  KeyRecord key;
  key.code = 65;
  double number = 7.0;
  // Both start at 1 to show that GetStageSize writes zeros even without a player.
  int32_t w = 1, h = 1;
  const char* names[2] = {"f", "a"};
  const uint8_t bytes[32] = {'U', 'E', 'F', 8, 32};
  EXPECT_EQ(api::Destroy(nullptr), 0);
  api::Touch(nullptr);
  EXPECT_FALSE(api::IsInsideCall(nullptr));
  EXPECT_EQ(api::LoadMovie(nullptr, "", bytes, sizeof(bytes)), 0);
  api::GetStageSize(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(api::Status(nullptr), 1);
  EXPECT_EQ(api::Advance(nullptr, false), 1);
  EXPECT_EQ(api::Render(nullptr), 1);
  EXPECT_EQ(api::MouseEvent(nullptr, 0, 1, 5, 5, 32), 0);
  EXPECT_EQ(api::CallFunction(nullptr, 2, names), 0);
  EXPECT_EQ(api::SetRenderSize(nullptr, 10, 10), 0);
  EXPECT_EQ(api::KeyEvent(nullptr, &key, api::kKeyDown), 0);
  EXPECT_FALSE(api::GotoFrame(nullptr, nullptr, 1, false));
  EXPECT_EQ(api::GetVariable(nullptr, u"n", &number, nullptr), 1);
  EXPECT_EQ(number, 0.0);
  EXPECT_FALSE(api::DeletePath(nullptr, 2, names));
}

}  // namespace
