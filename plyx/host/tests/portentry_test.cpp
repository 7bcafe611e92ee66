// The port's entry points: URL requests and host calls through the call
// handler, errors, clocks, the frame timer, easing names and font sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "plyx/core/port/textrequest.h"
#include "plyx/host/fontcache.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/portentry.h"
#include "plyx/host/runtime/plyxclock.h"
#include "plyx/host/runtime/plyxlib.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "win32/system.h"

namespace {

using namespace plyx;

// Its address is what the call handler later gets as the caller, so the tests compare against this
// object and not against the movie.
class NoOwner final : public PlyxPlayerOwner {
 public:
  void MovieSizeKnown(uint32_t) override {}
};

class RecordingHandler final : public PlyxCallHandler {
 public:
  // Copies everything it is handed, because the argument pointers are only borrowed for the call.
  // A new inner vector is added first, so a call with no arguments still counts as one call.
  void OnCall(int32_t* result, void* movie, int32_t argc, const char16_t* const* args, PlyxTextSink*) override {
    calls.emplace_back();
    for (int32_t i = 0; i < argc; ++i) calls.back().emplace_back(args[i]);
    caller = movie;
    // The base class shows the request only while a call runs, so it is copied here. After the
    // call the pointer is null again and a test could no longer read it.
    if (currentRequest) request = *currentRequest;
    *result = answer;
  }
  void OnMessage(int32_t* result, void* movie, int32_t argc, const char16_t* const* args, const char16_t* last,
                 PlyxTextSink* sink) override {
    messages.emplace_back();
    for (int32_t i = 0; i < argc; ++i) messages.back().emplace_back(args[i]);
    // A null last argument is kept as nullopt and not as an empty text, so a test can tell "no
    // argument apart" from "an empty one".
    apart.push_back(last ? std::optional<std::u16string>(last) : std::nullopt);
    caller = movie;
    if (currentRequest) request = *currentRequest;
    // With reply left null the sink is not touched at all, which is how the tests play a handler
    // that answers without any text.
    if (sink && reply) sink->SetText(reply);
    *result = answer;
  }
  std::vector<std::vector<std::u16string>> calls;
  std::vector<std::vector<std::u16string>> messages;
  std::vector<std::optional<std::u16string>> apart;
  const char16_t* reply = nullptr;
  void* caller = nullptr;
  PlyxRequestDescriptor request;
  int32_t answer = 0;
};

// The core's text record: keeps what it is handed, or refuses.
class KeptText final : public TextSink {
 public:
  int32_t AcceptNarrow(const char* value, int32_t length) override {
    // The given length decides how much is copied, so the text needs no terminator. The length
    // must not be negative, as the cast would turn it into a huge size.
    narrow.assign(value, static_cast<size_t>(length));
    ++received;
    return accept;
  }
  int32_t AcceptWide(const char16_t* value, int32_t length) override {
    wide.assign(value, static_cast<size_t>(length));
    ++received;
    return accept;
  }
  std::string narrow;
  std::u16string wide;
  int32_t received = 0;
  // Returned from both accept methods. Setting it to 0 plays a record that refuses, though the
  // text is still stored and counted.
  int32_t accept = 1;
};

class PortEntry : public ::testing::Test {
 protected:
  // The host and the handler are set before the movie is made, and the movie takes its memory from
  // the player. Both are on the heap so that TearDown can end them before it counts blocks.
  void SetUp() override {
    player = new PlyxApiPlayerImpl(&owner);
    player->SetHost(&host);
    player->SetCallHandler(&handler);
    movie = new PlyxMovieInstance(player, player->Memory());
  }
  void TearDown() override {
    // The movie was built on the player and its memory, so it has to go first. Only with both gone
    // can the block count be 0. The fixture's own members are still alive at this point.
    delete movie;
    delete player;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }

  // Declared first, so it is set up before the other members and taken down after them.
  testsupport::ScopedPlyxMemHost mem{0};
  NoOwner owner;
  testsupport::RecordingHost host;
  RecordingHandler handler;
  PlyxApiPlayerImpl* player = nullptr;
  PlyxMovieInstance* movie = nullptr;
};

TEST_F(PortEntry, GetUrlPassesFourArgumentsAndTheRequest) {
  PlyxRequestDescriptor request;
  request.request = 5;
  request.kind = PlyxRequestDescriptor::KindOf(33);
  // The handler gets the function name, URL, data and target in that order, while GetURL takes the
  // target before the data. Null data arrives as an empty text at index 2, so the four positions
  // stay fixed.
  EXPECT_EQ(PlyxPort::GetURL(movie, "http://a/b", "_blank", nullptr, request), 1);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0], (std::vector<std::u16string>{u"PlyxGetURL", u"http://a/b", u"", u"_blank"}));
  // The cast to the base class comes first because the comparison is by plain address, and a base
  // part need not start where the whole object does.
  EXPECT_EQ(handler.caller, static_cast<void*>(static_cast<PlyxPlayerOwner*>(&owner)));
  EXPECT_EQ(handler.request.kind, 3u);
  EXPECT_EQ(handler.request.request, 5u);
  EXPECT_EQ(handler.currentRequest, nullptr) << "the request is only in view during the call";
  PlyxPort::GetURL(movie, "u", "t", "a=1", request);
  EXPECT_EQ(handler.calls[1][2], u"a=1");
}

TEST_F(PortEntry, CoreUrlRequestsPassExactlyTheirPostedBytes) {
  // Posted bytes carry no terminator: the handler sees only the three.
  const char posted[4] = {'a', '=', '1', 'X'};
  // The length 3 cuts the posted bytes before the X. Input 16 becomes kind 0, and 9 is the request
  // number that the handler finds in the descriptor.
  movie->GetURL(nullptr, "http://a/", "_self", posted, 3, 16, 9);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0][2], u"a=1");
  EXPECT_EQ(handler.request.kind, 0u);
  EXPECT_EQ(handler.request.request, 9u);
  EXPECT_EQ(handler.request.dataSize, 3u);
}

TEST_F(PortEntry, BrowserUrlsReachTheHandlerWithTheirInput) {
  // Null data with length 0 still fills the data position with an empty text. Input 33 becomes
  // kind 3, by the same mapping as KindOf.
  movie->OpenUrlInWindow(nullptr, "http://a/w.html", "_blank", nullptr, 0, 33, 4);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0], (std::vector<std::u16string>{u"PlyxGetURL", u"http://a/w.html", u"", u"_blank"}));
  EXPECT_EQ(handler.request.kind, 3u) << "a mouse up";
  EXPECT_EQ(handler.request.request, 4u);
  EXPECT_EQ(handler.request.dataSize, 0u);
}

TEST_F(PortEntry, HandlerAnswersBecomeResults) {
  const char16_t* args[] = {u"f"};
  // Zero and the positive answer both count as success. The answer -18 is told apart only by
  // CallHost, which gives -1 for it, while GetURL gives 0 for both negative answers.
  const struct {
    int32_t answer;
    int32_t callHost;
    int32_t getUrl;
  } kCases[] = {{0, 1, 1}, {3, 1, 1}, {-18, -1, 0}, {-5, 0, 0}};
  for (const auto& c : kCases) {
    handler.answer = c.answer;
    EXPECT_EQ(PlyxPort::CallHost(movie, 1, args, nullptr), c.callHost) << c.answer;
    EXPECT_EQ(PlyxPort::GetURL(movie, "u", "", nullptr, PlyxRequestDescriptor{}), c.getUrl) << c.answer;
  }
  // The default handler handles nothing.
  player->SetCallHandler(nullptr);
  // The default handler gives the same -1 as a handler answering -18, so a caller sees no
  // difference between the two.
  EXPECT_EQ(PlyxPort::CallHost(movie, 1, args, nullptr), -1);
}

TEST_F(PortEntry, HostCallsPassAtMostSixtyFourArguments) {
  // The vector has its full size from the start. Growing it later could move the strings and leave
  // the pointers collected in args dangling.
  std::vector<std::u16string> texts(70);
  std::vector<const char16_t*> args;
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i] = std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    args.push_back(texts[i].c_str());
  }
  // Arguments 64 to 69 are dropped without an error: the result is still 1. Index 63 holds the
  // letter 63 % 26 = 11, an L, and its neighbours differ, so a shift by one would show.
  EXPECT_EQ(PlyxPort::CallHost(movie, 70, args.data(), nullptr), 1);
  ASSERT_EQ(handler.calls.back().size(), 64u);
  EXPECT_EQ(handler.calls.back()[63], texts[63]);
}

TEST_F(PortEntry, HostCallsWithAnArgumentApartOrATextAnswer) {
  // The last argument travels apart; at most 63 go before it.
  std::vector<std::u16string> texts(70);
  std::vector<const char16_t*> args;
  for (size_t i = 0; i < texts.size(); ++i) {
    texts[i] = u"a" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    args.push_back(texts[i].c_str());
  }
  PlyxRequestDescriptor request;
  request.request = 4;
  // Of three arguments the first two form the list and the third goes apart.
  EXPECT_EQ(PlyxPort::CallHostWithResult(movie, 3, args.data(), &request), 1);
  EXPECT_EQ(handler.messages.back(), (std::vector<std::u16string>{texts[0], texts[1]}));
  EXPECT_EQ(handler.apart.back(), texts[2]);
  EXPECT_EQ(handler.request.request, 4u);
  // With 70 arguments the list takes indexes 0 to 62 and the one apart is still the very last,
  // index 69. Those from 63 to 68 are dropped. Their digits differ (a3 against a9), so taking the
  // 64th by mistake would fail.
  EXPECT_EQ(PlyxPort::CallHostWithResult(movie, 70, args.data(), nullptr), 1);
  EXPECT_EQ(handler.messages.back().size(), 63u);
  EXPECT_EQ(handler.apart.back(), texts[69]);
  // A count of 0 with a null array is allowed. There is then no last argument, and the handler
  // gets null for it.
  EXPECT_EQ(PlyxPort::CallHostWithResult(movie, 0, nullptr, nullptr), 1);
  EXPECT_TRUE(handler.messages.back().empty());
  EXPECT_EQ(handler.apart.back(), std::nullopt);
  EXPECT_TRUE(handler.calls.empty()) << "these calls never reach OnCall";

  // A text answer reaches the record; the code says what happened.
  KeptText kept;
  handler.reply = u"42";
  // Here no argument is split off, so the list may hold the full 64 and the handler's last
  // argument is null.
  EXPECT_EQ(PlyxPort::CallHostForText(movie, 70, args.data(), &kept), 1);
  EXPECT_EQ(handler.messages.back().size(), 64u);
  EXPECT_EQ(handler.apart.back(), std::nullopt);
  EXPECT_EQ(kept.wide, u"42");
  kept.accept = 0;
  EXPECT_EQ(PlyxPort::CallHostForText(movie, 1, args.data(), &kept), 0) << "the record refused the text";
  kept.accept = 1;
  // The record still holds "42" from before, so an empty text afterwards proves that it was handed
  // one and not just left alone.
  handler.reply = nullptr;
  EXPECT_EQ(PlyxPort::CallHostForText(movie, 1, args.data(), &kept), 1);
  EXPECT_EQ(kept.wide, u"") << "no text from the handler is an empty one";

  // The text form returns 16 bits, so the -1 of an unhandled call reads as 0xFFFF there.
  const struct {
    int32_t answer;
    int32_t withResult;
    uint16_t forText;
  } kAnswers[] = {{0, 1, 1}, {-18, -1, 0xFFFF}, {-5, 0, 0}};
  for (const auto& c : kAnswers) {
    handler.answer = c.answer;
    // Reset on each pass because received adds up over calls. The reply is still null, so the one
    // text counted on success is the empty one.
    kept.received = 0;
    EXPECT_EQ(PlyxPort::CallHostWithResult(movie, 2, args.data(), nullptr), c.withResult) << c.answer;
    EXPECT_EQ(PlyxPort::CallHostForText(movie, 2, args.data(), &kept), c.forText) << c.answer;
    EXPECT_EQ(kept.received, c.answer < 0 ? 0 : 1) << "a failed call hands no text on";
  }
  player->SetCallHandler(nullptr);
  EXPECT_EQ(PlyxPort::CallHostForText(movie, 1, args.data(), &kept), 0xFFFF) << "the default handles nothing";
}

TEST_F(PortEntry, TextsCrossBetweenByteAndWideForms) {
  KeptText kept;
  // The byte 0xE9 followed by z is not valid UTF-8, so a decoder could not give this result. The z
  // also ends the hex escape, as it is no hex digit.
  EXPECT_EQ(PlyxPort::SendNarrowText("a\xE9z", &kept), 1);
  EXPECT_EQ(kept.wide, (std::u16string{u'a', char16_t(0xE9), u'z'})) << "each byte widened, not decoded";
  // U+0141 loses its high byte and becomes 0x41, a plain A. The narrowing is lossy and reports no
  // error.
  EXPECT_EQ(PlyxPort::SendWideText(u"a\u0141\u00E9", &kept), 1);
  EXPECT_EQ(kept.narrow, (std::string{'a', char(0x41), char(0xE9)})) << "each unit narrowed to its low byte";
  // Null is sent on as an empty text and counts as success, in both directions.
  EXPECT_EQ(PlyxPort::SendNarrowText(nullptr, &kept), 1);
  EXPECT_EQ(kept.wide, u"");
  EXPECT_EQ(PlyxPort::SendWideText(nullptr, &kept), 1);
  EXPECT_EQ(kept.narrow, "");
  kept.accept = 0;
  EXPECT_EQ(PlyxPort::SendNarrowText("x", &kept), 0) << "a record that did not store the text is no success";
  EXPECT_EQ(PlyxPort::SendWideText(u"x", &kept), 0);
}

class KeyTranslator final : public PlyxTranslator {
 public:
  // Knows only the key MENU. For other keys it sets no text and answers -1.
  void Translate(int32_t* result, const char16_t* key, int32_t, const char16_t* const*, PlyxTextSink* sink) override {
    keys.emplace_back(key);
    if (sink && std::u16string(key) == u"MENU") sink->SetText(u"Menu");
    *result = std::u16string(key) == u"MENU" ? 0 : -1;
  }
  std::vector<std::u16string> keys;
};

TEST_F(PortEntry, TranslateHandsTheTranslatorsTextToTheRecord) {
  KeptText kept;
  // Only the given length of the key is translated.
  EXPECT_EQ(PlyxPort::Translate(movie, u"MENU_START", 10, &kept), 1);
  // With no translator set, the default wraps the key in braces behind a fixed prefix, and an
  // empty key still gets the wrapping.
  EXPECT_EQ(kept.wide, u"{PLYXLOC:MENU_START}");
  EXPECT_EQ(PlyxPort::Translate(movie, u"MENU_START", 0, &kept), 1);
  EXPECT_EQ(kept.wide, u"{PLYXLOC:}");
  KeyTranslator translator;
  player->SetTranslator(&translator);
  // The translator reads its key up to the terminator, so the port must cut MENU_START to its
  // first four units before handing it on.
  EXPECT_EQ(PlyxPort::Translate(movie, u"MENU_START", 4, &kept), 1);
  EXPECT_EQ(kept.wide, u"Menu");
  // The translator answers -1 here, yet the result is 1: it tells whether the record took the
  // text, not whether the key was known.
  EXPECT_EQ(PlyxPort::Translate(movie, u"OTHER", 5, &kept), 1);
  EXPECT_EQ(kept.wide, u"") << "no text from the translator is an empty one";
  EXPECT_EQ(translator.keys, (std::vector<std::u16string>{u"MENU", u"OTHER"}));
  kept.accept = 0;
  EXPECT_EQ(PlyxPort::Translate(movie, u"MENU", 4, &kept), 0);
  // The translator is a local and ends with the test body, before TearDown deletes the player, so
  // the player must let go of it here.
  player->SetTranslator(nullptr);
}

TEST(PortEntryKinds, RequestKindsAndErrorCodes) {
  // Inputs between and outside the listed groups, such as 18 and 0, fall to kind 7.
  const uint32_t kKinds[][2] = {{16, 0}, {17, 1}, {32, 2}, {33, 3}, {34, 4}, {35, 5}, {64, 6}, {0, 7}, {18, 7}};
  for (const auto& k : kKinds) EXPECT_EQ(PlyxRequestDescriptor::KindOf(k[0]), k[1]) << k[0];
  // The kinds without a code of their own, such as 5 and 12, give -1. 0x10001 gives the same -2 as
  // 1, so bit 16 does not count.
  const int32_t kErrors[][2] = {{1, -2},   {2, -7},  {3, -8},   {4, -30},    {6, -10},     {7, -32},
                                {8, -11},  {9, -3},  {10, -37}, {11, -4},    {13, -29},    {254, 3},
                                {5, -1},   {12, -1}, {14, -1},  {253, -1},   {255, -1},    {0x10001, -2}};
  for (const auto& e : kErrors) EXPECT_EQ(PlyxMovieInstance::ResultOfCoreKind(e[0]), e[1]) << e[0];
}

TEST_F(PortEntry, ErrorKindZeroKeepsThePendingCode) {
  PlyxPort::SetErrorFromCoreKind(movie, 9);
  // Kind 0 means no new error, so the -3 from kind 9 stays. A later non-zero kind replaces it: the
  // newest error wins.
  PlyxPort::SetErrorFromCoreKind(movie, 0);
  EXPECT_EQ(movie->PendingError(), -3);
  PlyxPort::SetErrorFromCoreKind(movie, 254);
  EXPECT_EQ(movie->PendingError(), 3);
}

TEST(PortEntryClock, MillisecondsTruncateMicroseconds) {
  // At a million counts a second one count is one microsecond, and 1999999 / 1000 is cut to 1999,
  // not rounded to 2000. Counter and clock are shared by the whole process, so both are put back
  // at the end.
  win32::SetPerformanceCounterForTesting(1000000, 1999999);
  PlyxClock::ResetForTesting();
  EXPECT_EQ(PlyxPort::GetMicroseconds(), 1999999u);
  EXPECT_EQ(PlyxPort::GetMilliseconds(), 1999u);
  win32::ClearPerformanceCounterForTesting();
  PlyxClock::ResetForTesting();
}

TEST(PortEntryTimer, HostHearsOnlyOfChangedOrResetIntervals) {
  struct Timer final : PlyxHostTimer {
    // Adds the flags to the interval, so a single number checks both: any flag other than 0 would
    // make the recorded value differ.
    void SetInterval(uint64_t us, uint32_t flags) override { sets.push_back(us + flags); }
    std::vector<uint64_t> sets;
  } host;
  PlyxFrameTimer timer;
  PlyxPort::SetTimerInterval(timer, &host, 0);  // first request: reset is set
  PlyxPort::SetTimerInterval(timer, &host, 0);
  PlyxPort::SetTimerInterval(timer, &host, 33);
  PlyxPort::SetTimerInterval(timer, &host, 33);
  // Setting reset makes the next request go out even though 33 ms is already the stored interval.
  // That accounts for the second 33000 in the expected list.
  timer.reset = true;
  PlyxPort::SetTimerInterval(timer, &host, 33);
  EXPECT_EQ(host.sets, (std::vector<uint64_t>{0, 33000, 33000}));
  PlyxPort::SetTimerInterval(timer, nullptr, 40);  // no host timer: stored only
  EXPECT_EQ(timer.intervalUs, 40000u);
}

TEST(PortEntryNames, PlatformAndEasingNames) {
  char buffer[PlyxPort::kPlatformNameMax + 1];
  // Filled with x so that a name written without its terminator would fail the string comparison.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(PlyxPort::GetPlatformName(buffer), 1);
  EXPECT_STREQ(buffer, "PC");
  EXPECT_EQ(PlyxPort::EaseKindFromName("EaseNone"), 0);
  EXPECT_EQ(PlyxPort::EaseKindFromName("EaseBounceInOut"), 12);
  EXPECT_EQ(PlyxPort::EaseKindFromName("EaseBezier"), 13);
  // Names match by exact case. An unknown name and a null one both give 14, one past the last
  // easing.
  EXPECT_EQ(PlyxPort::EaseKindFromName("easenone"), 14);
  EXPECT_EQ(PlyxPort::EaseKindFromName(nullptr), 14);
}

TEST(PortEntryFonts, SizesBelowOnePixelMeasureNothing) {
  testsupport::ScopedPlyxMemHost mem{0};
  struct Font final : PlyxFont {
    // With a nominal size of 1, a font's numbers are simply multiplied by the pixel size, which
    // keeps the expected values easy to work out.
    uint16_t NominalSize() override { return 1; }
    int32_t Metrics(int16_t* x, int16_t* y) override {
      *x = 3;
      *y = 2;
      return 0;
    }
    int32_t RenderGlyph(PlyxGlyphImage*, uint16_t) override { return -1; }
    void ReleaseGlyph(uint16_t) override {}
    int32_t Advance(uint16_t, int32_t* advance) override {
      *advance = 1;
      return 0;
    }
  };
  struct Services final : PlyxHostServices {
    PlyxFont* CreateFont(const char*, uint32_t, int32_t) override { return new Font; }
    void ReleaseFont(PlyxFont* font) override { delete font; }
  } services;
  ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
  MemContext memory;
  {
    PlyxFontCache cache(&memory);
    cache.SetTypeface("Arial", 0);
    // Start at -1 so that the zeros checked below must have been written by MeasureFont.
    int32_t first = -1, second = -1;
    // 20 twips make a pixel, so 19 fall short of one and the size is cut to 0. The advance is then
    // 0.
    EXPECT_EQ(PlyxPort::GetGlyphAdvance(&cache, 19, 1.0f, 'A'), 0);
    PlyxPort::MeasureFont(&cache, 19, 1.0f, &first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    // 40 twips are 2 pixels; at scale 1.5 they are 3.
    EXPECT_EQ(PlyxPort::GetGlyphAdvance(&cache, 40, 1.5f, 'A'), 3);
    PlyxPort::MeasureFont(&cache, 40, 1.0f, &first, &second);
    // The font's 3 times 2 pixels, turned back into twips by 20, gives 120. The second value is 2
    // * 2 * 20 = 80.
    EXPECT_EQ(first, 3 * 2 * 20);
    EXPECT_EQ(second, 2 * 2 * 20);
    // One font for 3 pixels and one for 2. The sizes below a pixel made none, and measuring at 2
    // pixels did not reuse the 3-pixel font.
    EXPECT_EQ(cache.FontCount(), 2u);
  }
  int32_t a = 1, b = 1, c = 1;
  PlyxPort::GetDefaultFontMetrics(&a, &b, &c);
  EXPECT_EQ(a + b + c, 0);
}

}  // namespace
