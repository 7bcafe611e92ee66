/*
 * Feeds command lines to APP_ParseCommandLine and checks what it leaves in the global
 * app::g_Options, in the game descriptor list and in the calls made to a renderer. The parser adds
 * to the existing options rather than starting afresh, so the fixture resets them around each
 * test, and a test that parses several times resets them itself where old values would matter. A
 * word that is not an option becomes m_BigName, so many tests check that name to show that an
 * option was consumed completely.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/app/options.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/mem/new.h"
#include "servicestubs.h"

namespace {

// Owns the global descriptor list for the length of one test. The options are reset on the way out
// too, so nothing set here reaches tests outside this fixture.
class OptionText : public ::testing::Test {
 protected:
  void SetUp() override {
    app::g_Options = app::Options{};
    g_pGameDescriptorList = mem::New<GameDescriptorList>();
  }
  void TearDown() override {
    // The list came from mem::New and so goes back through mem::Delete. The pointer is cleared
    // afterwards so that no later code finds a dangling one.
    mem::Delete(g_pGameDescriptorList);
    g_pGameDescriptorList = nullptr;
    app::g_Options = app::Options{};
  }
};

// Compares field by field, as raw memory may differ in padding or behind the end of a string. A
// field that is not listed here is not compared, so a new option has to be added by hand.
bool SameSettings(const app::Options& a, const app::Options& b) {
  return std::strcmp(a.m_BigName, b.m_BigName) == 0 && a.m_TextureMipSkip == b.m_TextureMipSkip &&
         a.m_ShareableSaveGame == b.m_ShareableSaveGame && a.m_ScriptBuildTarget == b.m_ScriptBuildTarget &&
         a.m_Region == b.m_Region && a.m_ShaderLogLevel == b.m_ShaderLogLevel &&
         std::strcmp(a.m_CfgDefines, b.m_CfgDefines) == 0 && std::strcmp(a.m_CfgUndefines, b.m_CfgUndefines) == 0 &&
         std::strcmp(a.m_CfgTarget, b.m_CfgTarget) == 0 && a.m_NoHardwareDevice == b.m_NoHardwareDevice &&
         a.m_FullScreen == b.m_FullScreen && a.m_Width == b.m_Width && a.m_Height == b.m_Height &&
         a.m_VerticalSync == b.m_VerticalSync && a.m_MaxFrameTime == b.m_MaxFrameTime &&
         a.m_ForcedFrameTime == b.m_ForcedFrameTime && a.m_MultisampleCount == b.m_MultisampleCount &&
         a.m_TextureCapture == b.m_TextureCapture && a.m_RenderPath == b.m_RenderPath &&
         a.m_StartWorldKey == b.m_StartWorldKey && a.m_UniverseCheck == b.m_UniverseCheck &&
         a.m_NoSectorRender == b.m_NoSectorRender && a.m_NoSectorApply == b.m_NoSectorApply &&
         a.m_NativeScript == b.m_NativeScript && a.m_SoundFlags == b.m_SoundFlags &&
         a.m_ShowTextProjectorInputs == b.m_ShowTextProjectorInputs && a.m_RagdollMaxCount == b.m_RagdollMaxCount &&
         a.m_FrameLimit == b.m_FrameLimit;
}

TEST_F(OptionText, TheFixedTextNamesDataAndChangesNothingElse) {
  // Starts from the defaults and changes the name alone, so any other listed setting touched by
  // the two switches makes the comparison fail.
  app::Options expected;
  std::strcpy(expected.m_BigName, "Data");
  APP_ParseCommandLine("/linfsz Data /nocpp");
  EXPECT_STREQ(app::g_Options.m_BigName, "Data");
  EXPECT_TRUE(SameSettings(app::g_Options, expected));
}

TEST_F(OptionText, PlainWordsLastOneWinsQuotesKeepBlanks) {
  // The second word replaces the first, and the quotes are dropped while the blanks between them
  // stay. In the next call the missing quote lets the name run to the end of the text.
  APP_ParseCommandLine("First \"My Data Folder\"");
  EXPECT_STREQ(app::g_Options.m_BigName, "My Data Folder");
  APP_ParseCommandLine("\"Unclosed name");
  EXPECT_STREQ(app::g_Options.m_BigName, "Unclosed name");
  // A word longer than the name holds is cut, and the scan goes on after it.
  const std::string longWord(400, 'w');
  APP_ParseCommandLine((longWord + " /fullscreen").c_str());
  EXPECT_EQ(std::strlen(app::g_Options.m_BigName), 255u);
  EXPECT_EQ(app::g_Options.m_FullScreen, 1);
}

TEST_F(OptionText, ValuesOfConsumingOptions) {
  struct Case {
    const char* text;
    // The value -1 means not given: "/res1600" sets the width and leaves the height at -1. Either
    // x or * may separate the two numbers.
    int32_t width, height, vsync;
  } const cases[] = {
      {"/res1600x900", 1600, 900, 0}, {"/res1600", 1600, -1, 0}, {"/res", -1, -1, 0},
      {"/res1280*720", 1280, 720, 0}, {"/vsynch:2", -1, -1, 2},  {"/vsync", -1, -1, 1},
      {"/vsync:0", -1, -1, 0},
  };
  for (const Case& c : cases) {
    // Needed for each case, as the width from one would otherwise still be there in the next.
    app::g_Options = app::Options{};
    APP_ParseCommandLine(c.text);
    EXPECT_EQ(app::g_Options.m_Width, c.width) << c.text;
    EXPECT_EQ(app::g_Options.m_Height, c.height) << c.text;
    EXPECT_EQ(app::g_Options.m_VerticalSync, c.vsync) << c.text;
    // An empty name shows that the digits were consumed with the option and did not turn into a
    // plain word.
    EXPECT_STREQ(app::g_Options.m_BigName, "") << c.text;
  }
  // What follows a consuming option in the same token is a new token.
  APP_ParseCommandLine("/fullscreenData");
  EXPECT_EQ(app::g_Options.m_FullScreen, 1);
  EXPECT_STREQ(app::g_Options.m_BigName, "Data");
}

TEST_F(OptionText, ConfigurationListsAndTheirLimit) {
  APP_ParseCommandLine("/cfg-defineFOO /cfg-defineBAR /cfg-undefBAZ /cfg-targetA /cfg-targetB");
  // Defines and undefines end each entry with a semicolon, while targets are joined by a plus sign
  // with nothing at the end.
  EXPECT_STREQ(app::g_Options.m_CfgDefines, "FOO;BAR;");
  EXPECT_STREQ(app::g_Options.m_CfgUndefines, "BAZ;");
  EXPECT_STREQ(app::g_Options.m_CfgTarget, "A+B");

  // An entry that would not fit in 511 characters is left out whole.
  app::g_Options = app::Options{};
  // The first entry takes 301 characters with its semicolon, and a second would need 602. The
  // short one after it still fits, making 305, so a rejected entry does not close the list.
  const std::string big(300, 'D');
  APP_ParseCommandLine(("/cfg-define" + big + " /cfg-define" + big + " /cfg-defineEND").c_str());
  EXPECT_EQ(std::string(app::g_Options.m_CfgDefines), big + ";END;");
}

TEST_F(OptionText, KeysTimesAndFlags) {
  APP_ParseCommandLine("/wog0x1A2B /maxdtframes:5 /forcedtframes:2 /msaa:4 /renderdeferred /nouniverse");
  EXPECT_EQ(app::g_Options.m_StartWorldKey, 0x1A2Bu);
  // Times are given as a number of frames at 60 per second, so 5 frames are about 0.083 seconds.
  EXPECT_FLOAT_EQ(app::g_Options.m_MaxFrameTime, 5 * 0.016666668f);
  EXPECT_FLOAT_EQ(app::g_Options.m_ForcedFrameTime, 2 * 0.016666668f);
  EXPECT_EQ(app::g_Options.m_MultisampleCount, 4);
  EXPECT_EQ(app::g_Options.m_RenderPath, -1);  // no colon: -1
  EXPECT_EQ(app::g_Options.m_UniverseCheck, 0);

  app::g_Options = app::Options{};
  APP_ParseCommandLine(
      "/render:LightPrePass /msaa /Region:ger /shaderlog:3 /skipmips /forceaitarget:Release /RagdollMaxCount "
      "/nosectorender /nosectoapply /TextureCapture /nodirectXhardware /shareablesavegame /SHOWTPINPUTS");
  // A reference to the global, not a copy: it is only good for these checks, as the reset below
  // changes what it shows.
  const app::Options& o = app::g_Options;
  EXPECT_EQ(o.m_RenderPath, 2);
  // Without a value the number reads as 0, as for /RagdollMaxCount, whereas /skipmips alone gives
  // 2.
  EXPECT_EQ(o.m_MultisampleCount, 0);
  EXPECT_EQ(o.m_Region, 64);
  EXPECT_EQ(o.m_ShaderLogLevel, 3);
  EXPECT_EQ(o.m_TextureMipSkip, 2);
  EXPECT_EQ(o.m_ScriptBuildTarget, app::kScriptRelease);
  EXPECT_EQ(o.m_RagdollMaxCount, 0);
  EXPECT_EQ(o.m_NoSectorRender, 1);
  EXPECT_EQ(o.m_NoSectorApply, 1);
  EXPECT_EQ(o.m_TextureCapture, 1);
  EXPECT_EQ(o.m_NoHardwareDevice, 1);
  EXPECT_EQ(o.m_ShareableSaveGame, 1);
  EXPECT_EQ(o.m_ShowTextProjectorInputs, 1);
  // No option in the long line left anything behind, or it would have ended up here as a name.
  EXPECT_STREQ(o.m_BigName, "");
  EXPECT_EQ(o.m_CorvixDummy, 0);  // off unless asked for

  // The online component's test mode: the later switch wins.
  for (auto [text, dummy] : {std::pair{"/corvixdummy", 1}, {"/corvixdummy /nocorvixdummy", 0},
                             {"/nocorvixdummy /corvixdummy /msaa:2", 1}}) {
    app::g_Options = app::Options{};
    APP_ParseCommandLine(text);
    EXPECT_EQ(app::g_Options.m_CorvixDummy, dummy) << text;
  }
  // The loop resets before each parse and not after, so the result of its last case is still here.
  // It shows that the switches before /msaa:2 took only their own words.
  EXPECT_EQ(app::g_Options.m_MultisampleCount, 2);

  app::g_Options = app::Options{};
  APP_ParseCommandLine("/Region:XX /forceaitarget:bogus /render:sideways /soundnoengine /soundcafedsp /nosound");
  // Unknown values are not errors: region and render path become -1 and the script target is
  // Final. The sound switches add their bits together instead of replacing each other.
  EXPECT_EQ(app::g_Options.m_Region, -1);
  EXPECT_EQ(app::g_Options.m_ScriptBuildTarget, app::kScriptFinal);
  EXPECT_EQ(app::g_Options.m_RenderPath, -1);
  EXPECT_EQ(app::g_Options.m_SoundFlags, app::kSoundNoEngine | app::kSoundNoData | app::kSoundConsoleDsp);
  EXPECT_STREQ(app::g_Options.m_BigName, "");
}

TEST_F(OptionText, ProjectIdSelectsByTheStartOfTheText) {
  // The choice is stored in the descriptor list that the fixture created, not in the options, and
  // is checked by its index there.
  APP_ParseCommandLine("/projectid:flumbits");
  EXPECT_TRUE(g_pGameDescriptorList->IsSelectedIndex(1));
  // The key matches the start of the value; the rest is a new token.
  APP_ParseCommandLine("/projectid:TarskGameX");
  EXPECT_TRUE(g_pGameDescriptorList->IsSelectedIndex(0));
  EXPECT_STREQ(app::g_Options.m_BigName, "X");
}

TEST_F(OptionText, LimitFrameStaysInsideItsToken) {
  APP_ParseCommandLine("/LimitFrame=120 Data");
  EXPECT_EQ(app::g_Options.m_FrameLimit, 120);
  EXPECT_STREQ(app::g_Options.m_BigName, "Data");
  app::g_Options = app::Options{};
  // Without an equals sign the option must not go looking for a number in later words. The 7 is
  // therefore an ordinary word, and as the last one it replaces Data as the name.
  APP_ParseCommandLine("/limitframe Data 7");
  EXPECT_EQ(app::g_Options.m_FrameLimit, -1);
  EXPECT_STREQ(app::g_Options.m_BigName, "7");
  APP_ParseCommandLine("/LimitFrame=");
  EXPECT_EQ(app::g_Options.m_FrameLimit, -1);
  // A number too long for 32 bits saturates.
  APP_ParseCommandLine("/LimitFrame=99999999999999999999");
  EXPECT_EQ(app::g_Options.m_FrameLimit, INT32_MAX);

  // Skips anything that is not a digit, reads 12 and stops the cursor at the first character after
  // it. The second call finds no digits, returns 0 and ends on the terminator, so 0 alone does not
  // tell whether a number was there.
  const char* text = "ab 12cd";
  const char* cursor = text;
  EXPECT_EQ(APP_ReadOptionNumber(&cursor), 12);
  EXPECT_STREQ(cursor, "cd");
  EXPECT_EQ(APP_ReadOptionNumber(&cursor), 0);
  EXPECT_EQ(*cursor, 0);
}

// Records the argument of each call in order, with one list per method, so the tests can check how
// often and with what value the parser reached the renderer.
class WhiteAmbientRenderer final : public ksvc::Registered<WhiteAmbientRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "optionstest::Renderer";
  void SetWhiteAmbient(int32_t on) override { m_Calls.push_back(on); }
  void SetHighResShadows(int32_t on) override { m_ShadowCalls.push_back(on); }
  std::vector<int32_t> m_Calls;
  std::vector<int32_t> m_ShadowCalls;
};

TEST_F(OptionText, WhiteAmbientReachesTheRendererWhenThereIsOne) {
  APP_ParseCommandLine("/whiteambiant");  // no renderer: the word is consumed all the same
  EXPECT_EQ(app::g_Options.m_BigName[0], 0);
  // Created only after the first parse, which had to run with no renderer present.
  ksvc::ScopedService<WhiteAmbientRenderer> renderer("renderer::ServicesInterface");
  ASSERT_NE(renderer.Get(), nullptr);
  APP_ParseCommandLine("/whiteambiant /linfsz Data");
  // One element with the value 1: the switch was passed on once, and the earlier parse was not
  // saved up and delivered late.
  EXPECT_EQ(renderer->m_Calls, std::vector<int32_t>{1});
  EXPECT_STREQ(app::g_Options.m_BigName, "Data");
}

TEST_F(OptionText, HighResolutionShadowsReachTheRendererAndParsingGoesOn) {
  APP_ParseCommandLine("/hiresshadowbuffer");  // no renderer: consumed all the same
  EXPECT_EQ(app::g_Options.m_BigName[0], 0);
  ksvc::ScopedService<WhiteAmbientRenderer> renderer("renderer::ServicesInterface");
  ASSERT_NE(renderer.Get(), nullptr);
  APP_ParseCommandLine("/hiresshadowbuffer /whiteambiant Data");
  // Each switch reaches its own method exactly once, and the name after them is still read.
  EXPECT_EQ(renderer->m_ShadowCalls, std::vector<int32_t>{1});
  EXPECT_EQ(renderer->m_Calls, std::vector<int32_t>{1});
  EXPECT_STREQ(app::g_Options.m_BigName, "Data");
}

}  // namespace
