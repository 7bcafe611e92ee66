// The core's transfers run on the host services' loaders: what a loader
// fetched reaches the movie, a failure reaches it as a failure, and every
// loader is given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxlib.h"
#include "tools/plyxauthoring/avmasm.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;

// Answers that one loader will give. The case table fills this struct by position, so the order of
// its fields is part of every row.
struct LoaderPlan {
  int32_t startAnswer = 0;  // 7: runs on and is polled
  int32_t pollsUntilDone = 0;
  bool fails = false;
  bool copyOut = false;     // the bytes only through CopyOut
  // Must not exceed the length of the body, because CopyOut subtracts it in unsigned arithmetic.
  uint32_t shortBy = 0;     // CopyOut delivers fewer bytes than announced
  std::string body;
};

class TestLoader final : public PlyxLoader {
 public:
  explicit TestLoader(const LoaderPlan& plan) : plan_(plan) {}
  // Counts the poll before comparing, so pollsUntilDone 3 answers false, false, true, and 0 is
  // done at the first question.
  bool IsDone() override { return ++polls_ >= plan_.pollsUntilDone; }
  bool HasFailed() override { return plan_.fails; }
  int32_t Start(const char16_t* url) override {
    url_ = std::u16string(url);
    return plan_.startAnswer;
  }
  int32_t CopyOut(uint8_t* buffer, uint32_t size, uint32_t* read) override {
    // The short case has a body of 7 bytes and shortBy 2: GetSize announces 7, 5 are copied, and
    // the answer is still 0, so only the count in read reveals the gap.
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(plan_.body.size()) - plan_.shortBy);
    std::copy(plan_.body.begin(), plan_.body.begin() + n, buffer);
    *read = n;
    return 0;
  }
  int32_t GetSize(uint32_t* size) override {
    *size = static_cast<uint32_t>(plan_.body.size());
    return 0;
  }
  int32_t GetBytes(const uint8_t** bytes) override {
    // Leaves the pointer unset; the answer kCopyOut sends the reader to CopyOut for the bytes.
    if (plan_.copyOut) return kCopyOut;
    *bytes = reinterpret_cast<const uint8_t*>(plan_.body.data());
    return 0;
  }
  const std::u16string& Url() const { return url_; }

 private:
  LoaderPlan plan_;
  int32_t polls_ = 0;
  std::u16string url_;
};

class TestServices final : public PlyxHostServices {
 public:
  PlyxLoader* CreateByteLoader() override {
    if (!hasLoaders) return nullptr;
    ++created;
    auto* loader = new TestLoader(plan);
    // Cleared for each new loader, so the url check at the end of a case can only be met by the
    // loader made last.
    lastUrl.clear();
    last = loader;
    return loader;
  }
  void ReleaseByteLoader(PlyxLoader* loader) override {
    ++released;
    // The url lives in the loader, so it is saved before the delete, and last is reset so that it
    // doesn't dangle.
    if (loader == last) {
      lastUrl = static_cast<TestLoader*>(loader)->Url();
      last = nullptr;
    }
    delete loader;
  }
  LoaderPlan plan;
  bool hasLoaders = true;
  int32_t created = 0;
  int32_t released = 0;
  TestLoader* last = nullptr;
  std::u16string lastUrl;
};

// Frame 1 loads the variables of "v.txt" into level 0.
std::vector<uint8_t> LoadingMovie() {
  using A = authoring::AvmAsm;
  A script;
  // The url is pushed before the target, which leaves the target on top of the stack for GetURL2.
  script.Push({A::Str("v.txt"), A::Str("_level0")}).GetURL2(0x80).End();
  authoring::SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  return w.DoAction(script.Bytes()).ShowFrame().End().Finish();
}

TEST(HostTransfers, LoadedVariablesArriveThroughTheHostsLoaders) {
  struct Case {
    const char* what;
    LoaderPlan plan;
    bool hasLoaders;
    const char* expected;  // the value of a, null when none arrived
  };
  const Case cases[] = {
      {"runs on, done at the third poll", {7, 3, false, false, 0, "a=1&b=two"}, true, "1"},
      {"done at once, bytes copied out", {0, 0, false, true, 0, "a=5"}, true, "5"},
      {"fails while running", {7, 100, true, false, 0, "a=1"}, true, nullptr},
      {"refuses to start", {-1, 0, false, false, 0, "a=1"}, true, nullptr},
      {"empty transfer", {0, 0, false, false, 0, ""}, true, nullptr},
      {"copy comes up short", {0, 0, false, true, 2, "a=12345"}, true, nullptr},
      {"no loader", {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedPlyxMemHost mem{0};
    TestServices services;
    services.plan = c.plan;
    services.hasLoaders = c.hasLoaders;
    // The services object lives on this iteration's stack, so the previous services are remembered
    // here and put back before it goes out of scope.
    PlyxHostServices* previous = PlyxLib::HostServices();
    ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
    {
      // The player has its own block: its destruction may still give loaders back, and the counts
      // below are read only after that.
      PlyxApiPlayerImpl player(nullptr);
      const std::vector<uint8_t> movie = LoadingMovie();
      ASSERT_EQ(player.LoadMovie(movie.data(), static_cast<uint32_t>(movie.size()), 0, false), 0);
      for (int i = 0; i < 6; ++i) ASSERT_GE(player.Advance(33334, 0, 0, 1), 0);
      HostPlayer* core = player.Movie()->Core()->Player();
      auto text = [&](const char* name) {
        ScriptValue value;
        std::string result = "<none>";
        if (core->GetMemberByName(core->FindLevelRoot(0)->Object(), name, &value) && value.GetChars()) {
          result = value.GetChars();
        }
        value.Clear();
        return result;
      };
      EXPECT_EQ(text("a"), c.expected ? c.expected : "<none>");
      if (c.expected && std::string(c.expected) == "1") {
        EXPECT_EQ(text("b"), "two");
      }
      EXPECT_EQ(player.Movie()->OpenTransferCount(), 0u) << "the core closed what it opened";
    }
    // A loader that refuses to start has still been created and has to come back as well; both
    // counts stay 0 only where the services hand out no loader.
    EXPECT_EQ(services.created, c.hasLoaders ? 1 : 0);
    EXPECT_EQ(services.released, services.created) << "every loader given back";
    if (c.hasLoaders) {
      // ReleaseByteLoader fills lastUrl, so it can be checked only once the loader has been given
      // back.
      EXPECT_EQ(services.lastUrl, u"v.txt") << "resolved next to the level-0 movie (it has no url)";
    }
    ASSERT_EQ(PlyxLib::SetHostServices(previous), 0);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
}

}  // namespace
