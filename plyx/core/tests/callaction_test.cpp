// The Call action: another frame's action blocks run at once, as frame
// code of that frame's clip, before the calling block goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/player/playercore.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

std::vector<uint8_t> Code(const std::string& text) {
  std::vector<uint8_t> code;
  std::string error;
  EXPECT_TRUE(authoring::AssembleText(text, &code, nullptr, &error)) << error;
  return code;
}

// "clip" stops on its first frame; its frame 2 ("fn") has two blocks that
// append "a" and "b" to the clip's log; its frame 3 ("loop") counts in n
// and calls itself.
class CallActionTest : public testsupport::EvalFixture {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    const auto append = [](const char* text) {
      return Code(std::string("push \"log\"\npush \"log\"\nGetVariable\npush \"") + text +
                  "\"\nAdd2\nSetVariable\n");
    };
    SwfWriter clip = SwfWriter::Tags();
    clip.DoAction(Code("Stop\n")).ShowFrame();
    clip.FrameLabel("fn").DoAction(append("a")).DoAction(append("b")).ShowFrame();
    clip.FrameLabel("loop")
        .DoAction(Code("push \"n\"\npush \"n\"\nGetVariable\nIncrement\nSetVariable\npush \"loop\"\nCall\n"))
        .ShowFrame();
    SwfWriter w("UEF", 8, SwfRect{0, 2000, 0, 2000}, 30 << 8, 1);
    w.DefineSprite(1, 3, clip.End().Bytes());
    w.PlaceObject2(SwfPlace::At(1, 1, 0, 0, "clip"));
    w.ShowFrame().End();
    return w.Finish();
  }
  // Empties the clip's log, calls the frame and then appends "c".
  std::string CallAndLog(const std::string& frame) {
    Run("push \"clip.log\", \"\"\nSetVariable\npush \"" + frame +
        "\"\nCall\npush \"clip.log\"\npush \"clip.log\"\nGetVariable\npush \"c\"\nAdd2\nSetVariable\n");
    return Eval(Get("clip.log"));
  }
};

TEST_F(CallActionTest, AnotherFramesBlocksRunBeforeTheCallerGoesOn) {
  const struct {
    const char* frame;
    const char* log;
  } cases[] = {
      {"clip:fn", "abc"},  // by label, both blocks in order, then the caller
      {"clip:FN", "abc"},  // labels ignore case
      {"clip:2", "abc"},   // by number
      {"/clip:2", "abc"},  // by slash path
      {"clip:1", "c"},     // the first frame: its block only stops the clip
      {"clip:9", "c"},     // no such frame
      {"nothing:2", "c"},  // no such clip
  };
  for (const auto& c : cases) EXPECT_EQ(CallAndLog(c.frame), c.log) << c.frame;
  EXPECT_EQ(Eval(Get("clip._currentframe")), "1") << "the clip's playhead stays";
  // A number targets the current clip.
  Run("push \"clip.log\", \"\"\nSetVariable\nsettarget \"clip\"\npush 2\nCall\nsettarget \"\"\n");
  EXPECT_EQ(Eval(Get("clip.log")), "ab");
}

TEST_F(CallActionTest, AFrameThatCallsItselfStopsAtTheRecursionLimit) {
  const std::vector<uint8_t> code =
      Code("push \"clip.n\", 0\nSetVariable\npush \"clip:loop\"\nCall\npush \"after\", 1\nSetVariable\n");
  ASSERT_TRUE(player->QueueActions(root, code.data(), static_cast<int32_t>(code.size())));
  EXPECT_FALSE(player->ExecuteActions(false)) << "the run is aborted";
  const int n = std::stoi(Eval(Get("clip.n")));
  EXPECT_GT(n, 1);
  EXPECT_LE(n, player->MaxRecursion());
  EXPECT_EQ(Eval(Get("after")), "undefined") << "the aborted script does not go on";
  EXPECT_EQ(Eval(Lit("7")), "7") << "later scripts run";
}

}  // namespace
}  // namespace plyx
