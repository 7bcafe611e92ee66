#pragma once
// A player fixture that runs assembler text (testsupport/plyx/avmtext.h) on
// a level-0 root clip and reads the results back as text, with short forms
// that build the code of common expressions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/avmexpr.h"
#include "tools/plyxauthoring/avmtext.h"
#include "testsupport/plyx/heldvalue.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx::testsupport {

class EvalFixture : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    MovieContext* context = player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1,
                                                                   SecurityManager::kReuse);
    ASSERT_NE(context, nullptr);
    player->SetCurrentContext(context);
    root = LoadLevel0(LevelMovie());
    ASSERT_NE(root, nullptr);
  }

  // The level-0 movie: one empty frame unless a test needs more.
  virtual std::vector<uint8_t> LevelMovie() {
    authoring::SwfWriter w("UEF", 8, authoring::SwfRect{}, 30 << 8, 1);
    w.ShowFrame().End();
    return w.Finish();
  }

  // Assembles the text and runs it on the level root.
  void Run(const std::string& text) {
    std::vector<uint8_t> code;
    std::string error;
    ASSERT_TRUE(authoring::AssembleText(text, &code, nullptr, &error)) << error;
    blocks.push_back(code);
    ASSERT_TRUE(player->QueueActions(root, blocks.back().data(), static_cast<int32_t>(code.size())));
    ASSERT_TRUE(player->ExecuteActions(false));
  }
  // Runs "result = <expression code>" and answers the result as text.
  std::string Eval(const std::string& expression) {
    Run("push \"result\"\n" + expression + "\nSetVariable\n");
    HeldValue v;
    if (!player->GetMemberByName(root->Object(), "result", &v)) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }

  // A table of expressions and the texts they must give.
  struct Case {
    const char* what;
    std::string code;
    const char* expected;
  };
  void ExpectEach(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }

  SpriteInstance* root = nullptr;
  std::vector<std::vector<uint8_t>> blocks;
};

}  // namespace plyx::testsupport
