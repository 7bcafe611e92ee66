/*
 * Checks how configuration text is searched and how the engine settings are filled from it and
 * passed to services. Tests hand over text through Load or a fake resource file and then ask for
 * keys. A lookup scans from the top and applies the directives it passes, so defines and target
 * records outlive the lookup and the order of the expectations matters. The engine tests run
 * APP_ReadEngineConfig, which fills app::g_EngineConfig, and then APP_ProcessConfig, which acts on
 * those values. Recording services registered for the length of a test show what was handed on and
 * in which order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/app/options.h"
#include "kernel/config/configtext.h"
#include "kernel/config/engineconfig.h"
#include "kernel/platform/folders.h"
#include "kernel/spatial/spatialregistry.h"
#include "ksvcsupport.h"
#include "testsupport/resource/resourcetestutil.h"
#include "servicestubs.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

class ConfigText : public ::testing::Test {
 protected:
  // The text, the options, the engine settings and the spatial registry are global. Without this
  // reset, a define list or target set by one test would change the lookups of the next.
  void TearDown() override {
    CFG_Free(0);
    app::g_Options = app::Options{};
    app::g_EngineConfig = app::EngineConfig{};
    SpatialRegistry_Shutdown();
  }
  // The size leaves out the terminator of the string, so a text may end in the middle of a line,
  // as the last line in LookupRules does.
  static void Load(const std::string& text) { CFG_LoadText(text.data(), static_cast<uint32_t>(text.size())); }
};

// Retail appears twice, once nested in PC and once at the top level, because a nested block goes
// by its joined name "PC+Retail" and the other by "Retail" alone.
const char* const kTargets =
    "#begintarget PC\n"
    "InPC = 1\n"
    "  #begintarget Retail\n"
    "  InRetail = 2\n"
    "  #endtarget\n"
    "#endtarget\n"
    "#begintarget ORBIS\n"
    "InOrbis = 3\n"
    "#endtarget\n"
    "#begintarget Retail\n"
    "TopRetail = 4\n"
    "#endtarget\n"
    "Always = 5\n";

// With the target "PC+Retail" both the outer PC block and the nested Retail block apply, since
// "PC" is the beginning of the target and "PC+Retail" is all of it.
TEST_F(ConfigText, TargetBlocksFollowTheTargetText) {
  Load(kTargets);
  CFG_SetTarget("PC+Retail");
  int found = 0;
  EXPECT_EQ(CFG_GetInt("InPC", &found), 1);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(CFG_GetInt("InRetail"), 2);
  // A key in a block that does not apply reads as 0, the same as a stored 0. Only the found flag
  // tells the two apart.
  EXPECT_EQ(CFG_GetInt("InOrbis", &found), 0);
  EXPECT_EQ(found, 0);
  // A top-level Retail block is not at the start of "PC+Retail".
  CFG_GetInt("TopRetail", &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(CFG_GetInt("Always"), 5);
  // The records met so far, by full name.
  uint32_t it = 0;
  // The lookup of "Always" had to pass every block to reach the last line, so all four records are
  // known here, in the order of the text.
  std::string names;
  for (const char* n = CFG_FirstTarget(&it); n; n = CFG_NextTarget(&it)) names += std::string(n) + ",";
  EXPECT_EQ(names, "PC,PC+Retail,ORBIS,Retail,");

  // "Default" selects no target: no target block applies.
  CFG_SetTarget("Default");
  EXPECT_EQ(CFG_GetTarget(), nullptr);
  // With no target selected, null is what compares equal to the current target.
  EXPECT_TRUE(CFG_IsTarget(nullptr));
  for (const char* key : {"InPC", "InRetail", "InOrbis", "TopRetail"}) {
    CFG_GetInt(key, &found);
    EXPECT_EQ(found, 0) << key;
  }
  EXPECT_EQ(CFG_GetInt("Always"), 5);
  CFG_SetTarget("orbis");  // compared without case
  EXPECT_EQ(CFG_GetInt("InOrbis"), 3);
  // The target is kept as it was spelled. Choosing blocks ignores case, but CFG_IsTarget does not,
  // so "ORBIS" fails although the ORBIS block applies.
  EXPECT_TRUE(CFG_IsTarget("orbis"));
  EXPECT_FALSE(CFG_IsTarget("ORBIS"));
}

// The expectations depend on their order: the text changes its own defines, and a lookup that runs
// further down alters what later lookups see.
TEST_F(ConfigText, PreprocessorDirectives) {
  Load("#ifdef NOPE\n"
       "#define LATE\n"
       "Skipped = 1\n"
       "#else\n"
       "Taken = 2\n"
       "#endif\n"
       "#ifdef PC\n"
       "  #ifdef NOPE\n"
       "  Hidden = 3\n"
       "  #else\n"
       "  DeepElse = 4\n"
       "  #endif\n"
       "PlatformPC = 5\n"
       "#endif\n"
       "#ifdef LATE\n"
       "Late = 6\n"
       "#endif\n"
       "#undef PC\n"
       "// Commented = 7\n");
  int found = 0;
  // Each lookup stops at its line, before the "#undef PC" at the end.
  EXPECT_EQ(CFG_GetInt("Taken"), 2);
  EXPECT_EQ(CFG_GetInt("DeepElse"), 4);  // the inner else reopens its block
  EXPECT_EQ(CFG_GetInt("PlatformPC"), 5);
  // A define inside an undefined block still defines its name.
  EXPECT_TRUE(CFG_IsDefined("LATE"));
  // LATE is defined by now, so the block that tests it further down is open.
  EXPECT_EQ(CFG_GetInt("Late"), 6);
  CFG_GetInt("Hidden", &found);
  EXPECT_EQ(found, 0);
  // That lookup ran to the end of the text: the undef took effect and stays.
  EXPECT_FALSE(CFG_IsDefined("PC"));
  // The same key was found above. The new scan starts at the top with PC already undefined, so the
  // whole outer block is skipped.
  CFG_GetInt("PlatformPC", &found);
  EXPECT_EQ(found, 0);
  // The inner else cannot open its lines while the enclosing PC block is closed.
  CFG_GetInt("DeepElse", &found);
  EXPECT_EQ(found, 0);
  CFG_GetInt("Skipped", &found);
  EXPECT_EQ(found, 0);
  CFG_GetInt("Commented", &found);
  EXPECT_EQ(found, 0);
  int inside = -1;
  const char* line = nullptr;
  const char* value = CFG_FindValue("Taken", &inside, &line, nullptr);
  ASSERT_NE(value, nullptr);
  // The line was found inside a conditional block, which this output reports as 1.
  EXPECT_EQ(inside, 1);
  // The line pointer leads into the text and not to a string of its own, so only the length of the
  // key is compared.
  EXPECT_EQ(std::string(line, 5), "Taken");
}

// One text holds a line for each parsing rule. Its last line has no line break on purpose, to
// reach the end of the text while a list is being read.
TEST_F(ConfigText, LookupRules) {
  Load("Zev_TextureMemorySize = 1024\n"
       "Zev_Texture = 7\n"
       "Empty =   \r\n"
       "Empty = 9\n"
       "Name = Some text  // comment\r\n"
       "Neg = -42x\n"
       "Float = -2.25\n"
       "List = 1, 2\n"
       "Hex = 0x1F\n"
       "HexLong = 0xabcdef1234\n"
       "Dec = 31\n"
       "NoEquals here\n"
       "Last = 1 2");
  // The key matches longer names that begin with it: the first line wins.
  EXPECT_EQ(CFG_GetInt("Zev_Texture"), 1024);
  // An empty value ends the lookup, even with a later value.
  int found = 1;
  EXPECT_EQ(CFG_GetString("Empty"), nullptr);
  CFG_GetInt("Empty", &found);
  EXPECT_EQ(found, 0);
  uint32_t length = 0;
  EXPECT_STREQ(CFG_GetString("Name", &length), "Some text  ");
  // The value keeps its two trailing spaces and stops at the comment marks: 9 characters and 2
  // spaces make 11, and the length counts the terminator as well, giving 12.
  EXPECT_EQ(length, 12u);
  EXPECT_STREQ(CFG_GetStringTrimmed("Name"), "Some text");
  // Reading stops at the first character that is not a digit, so the "x" does no harm.
  EXPECT_EQ(CFG_GetInt("Neg"), -42);
  EXPECT_FLOAT_EQ(CFG_GetFloat("Float"), -2.25f);
  int32_t list[4] = {9, 9, 9, 9};
  // The line holds two numbers but four are asked for. More text follows the line, so the missing
  // ones are stored as 0 and counted, which overwrites the 9s.
  EXPECT_EQ(CFG_GetIntList("List", list, 4), 4u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], 0);
  EXPECT_EQ(list[3], 0);
  // The text ends before the line does: only what was read.
  int32_t last[4] = {9, 9, 9, 9};
  EXPECT_EQ(CFG_GetIntList("Last", last, 4), 2u);
  EXPECT_EQ(last[2], 9);
  EXPECT_EQ(CFG_GetKey("Hex", &found), 0x1Fu);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(CFG_GetKey("HexLong"), 0xabcdef12u);  // eight digits at most
  // A value without the 0x prefix gives InvalidKey, yet the key counts as found. An absent key
  // gives 0 and not found, so a caller has to look at both results.
  EXPECT_EQ(CFG_GetKey("Dec", &found), big::InvalidKey);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(CFG_GetKey("Absent", &found), 0u);
  EXPECT_EQ(found, 0);
  // A line without an equals sign is not an entry, even though it begins with the key.
  EXPECT_EQ(CFG_GetString("NoEquals"), nullptr);
  EXPECT_EQ(CFG_FindValue("", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CFG_FindValue(nullptr, nullptr, nullptr, nullptr), nullptr);
}

// Macros are ordinary entries whose key is in angle brackets. The table built from them also holds
// built-in names that the text never sets.
TEST_F(ConfigText, MacroTable) {
  ksvc::FakeBig files;
  // The path has backslashes so that the project path macro below shows them turned into forward
  // slashes.
  files.m_Path = "C:\\Games\\Morvan\\";
  Load("<datapath> = Data/Worlds  \n"
       "<unset> =\n"
       "Path = <datapath>/x <unset> <$exepath$>\n"
       "Odd = < not closed\n");
  EXPECT_STREQ(CFG_FindMacro("<datapath>"), "Data/Worlds");
  // A macro with an empty value counts as missing and takes no place in the table count below.
  EXPECT_EQ(CFG_FindMacro("<unset>"), nullptr);
  // The brackets are part of the name, so the bare word finds nothing.
  EXPECT_EQ(CFG_FindMacro("datapath"), nullptr);
  EXPECT_STREQ(CFG_FindMacro("<$exepath$>"), APP_GetExeFolder());
  EXPECT_STREQ(CFG_FindMacro("<$projectpath$>"), "C:/Games/Morvan/");
  EXPECT_STREQ(CFG_FindMacro("<$currpath$>"), SYS_GetCurrentDirectory());
  // <datapath> and the three built-ins, each once although used twice.
  EXPECT_EQ(CFG_GetMacroCount(), 4u);

  std::string tokens;
  for (const char* t = CFG_FirstMacroToken(); t; t = CFG_NextMacroToken()) tokens += t;
  // Tokens come in text order with repeats: one from each of the first two lines, then three from
  // "Path". The bracket that is never closed gives none.
  EXPECT_EQ(tokens, "<datapath><unset><datapath><unset><$exepath$>");
  // Without a table the lookup reads the key itself.
  CFG_FreeMacroTable();
  EXPECT_STREQ(CFG_FindMacro("<datapath>"), "Data/Worlds");
}

TEST_F(ConfigText, LimitsOfDefinesAndTargets) {
  // The table holds 256 names, D0 to D255. The other 44 are dropped without an error.
  for (int i = 0; i < 300; ++i) CFG_AddDefine(("D" + std::to_string(i)).c_str());
  EXPECT_TRUE(CFG_IsDefined("D255"));
  EXPECT_FALSE(CFG_IsDefined("D256"));
  CFG_RemoveDefine("D0");  // the last one moves into its place
  EXPECT_FALSE(CFG_IsDefined("D0"));
  // Removing D0 freed one place, so the name that was refused before now fits.
  CFG_AddDefine("D256");
  EXPECT_TRUE(CFG_IsDefined("D256"));
  CFG_Free(1);

  // 33 target blocks: the one beyond 32 records is inactive and its end
  // returns to the right block.
  std::string text;
  // These blocks use up all 32 records, so the PC block that follows is the 33rd and Extra the
  // 34th.
  for (int i = 0; i < 32; ++i) text += "#begintarget T" + std::to_string(i) + "\n#endtarget\n";
  text += "#begintarget PC\n#begintarget Extra\nBeyond = 1\n#endtarget\nInPC = 2\n#endtarget\n";
  Load(text);
  CFG_SetTarget("PC");
  int found = 1;
  CFG_GetInt("Beyond", &found);
  EXPECT_EQ(found, 0);
  // "PC" itself was the 33rd record: inactive, so InPC is not found either.
  CFG_GetInt("InPC", &found);
  EXPECT_EQ(found, 0);
  std::string withRoom;
  // With one block fewer, PC takes the 32nd record and only Extra is over the limit. InPC is found
  // only if the end of Extra leads back to PC.
  for (int i = 0; i < 31; ++i) withRoom += "#begintarget T" + std::to_string(i) + "\n#endtarget\n";
  withRoom += "#begintarget PC\n#begintarget Extra\nBeyond = 1\n#endtarget\nInPC = 2\n#endtarget\n";
  Load(withRoom);
  EXPECT_EQ(CFG_GetInt("InPC"), 2);
}

TEST_F(ConfigText, PlatformsAndTargetSelection) {
  EXPECT_STREQ(CFG_CurrentPlatform(), "PC");
  EXPECT_STREQ(CFG_PlatformName(3), "ORBIS");
  EXPECT_STREQ(CFG_PlatformName(6), "Unknown");
  EXPECT_STREQ(CFG_PlatformName(-1), "Unknown");
  // A platform is recognized when the text begins with its name, in either case, so "durango_x"
  // gives 2. "P" is shorter than the name "PC" and matches nothing.
  EXPECT_EQ(CFG_PlatformIndex("durango_x"), 2);
  EXPECT_EQ(CFG_PlatformIndex("P"), -1);
  EXPECT_EQ(CFG_PlatformIndex(nullptr), -1);
  Load("CFG_Target = PC+Final\n");
  // Loading a text defines the name of the current platform, which is what makes "#ifdef PC"
  // blocks work.
  EXPECT_TRUE(CFG_IsDefined("PC"));
  CFG_SelectTargetFromConfig();
  EXPECT_STREQ(CFG_GetTarget(), "PC+Final");
  // Loading again keeps the target.
  Load("X = 1\n");
  EXPECT_STREQ(CFG_GetTarget(), "PC+Final");
  char small[4];
  // Four bytes hold three characters and the terminator, so "long" is cut to "lon" and the result
  // is false. "abc" fits exactly.
  EXPECT_FALSE(CFG_CopyString(small, sizeof(small), "long"));
  EXPECT_STREQ(small, "lon");
  EXPECT_TRUE(CFG_CopyString(small, sizeof(small), "abc"));
}

// The text arrives as a resource from a fake file system, which counts open streams. The count
// must return to 0 after good and bad loads alike.
TEST_F(ConfigText, LoadsTheResourceThroughTheFileSystem) {
  ksvc::FakeBig files;
  const std::string text = "#ifdef PC\nKey = 0x2A\n#endif\n";
  testsupport::ResourceFileWriter good(testsupport::TypeKey("CFG_"), 1);
  good.Bytes(text.data(), text.size());
  files.Add(0x100, good.Build());
  testsupport::ResourceFileWriter lying(testsupport::TypeKey("CFG_"), 1);
  // The header claims 4096 bytes while the payload is only the short text, so the declared size
  // cannot be met.
  lying.Bytes(text.data(), text.size()).DeclarePayloadSize(4096);
  files.Add(0x101, lying.Build());

  CFG_Load(0x100);
  EXPECT_EQ(CFG_GetKey("Key"), 0x2Au);
  EXPECT_EQ(files.OpenStreams(), 0);
  // A payload larger than the file, or no resource: no text, nothing found.
  for (big::Key key : {0x101u, 0x999u}) {
    CFG_Load(key);
    int found = 1;
    EXPECT_EQ(CFG_GetKey("Key", &found), 0u);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(CFG_GetString("Key"), nullptr);
    // The platform define is there even when no text could be loaded.
    EXPECT_TRUE(CFG_IsDefined("PC"));
  }
  EXPECT_EQ(files.OpenStreams(), 0);
}

// The services that the engine keys are handed to, recording what they got.
class ConfigRenderer final : public ksvc::Registered<ConfigRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "configtest::Renderer";
  void SetDefaultFieldOfView(float radians) override { m_FieldsOfView.push_back(radians); }
  void SetTextureBudget(int32_t bytes, int32_t zero) override {
    m_Budget = bytes;
    m_BudgetZero = zero;
  }
  std::vector<float> m_FieldsOfView;
  int32_t m_Budget = 0;
  // It starts at -1 because 0 is the value expected from the call. A call that never came would
  // otherwise look correct.
  int32_t m_BudgetZero = -1;
};
class ConfigWorld final : public ksvc::Registered<ConfigWorld, ksvc::WorldStub> {
 public:
  static constexpr const char* kImplementationName = "configtest::World";
  void SetVerticalCentering(int32_t off) override { m_CenteringOff = off; }
  void SetApplyPass(float step, int32_t maxSteps) override {
    m_ApplyStep = step;
    m_ApplySteps = maxSteps;
  }
  // The fields start at -1 for the same reason: 0 is a result the tests expect.
  int32_t m_CenteringOff = -1;
  float m_ApplyStep = -1.0f;
  int32_t m_ApplySteps = -1;
};
class ConfigScripts final : public ksvc::Registered<ConfigScripts, ksvc::ScriptStub> {
 public:
  static constexpr const char* kImplementationName = "configtest::Scripts";
  // Accepts just the key 0x77 and notes the call, so a test can check both the verdict and its
  // place between freeing and reloading.
  bool IsUniverseValid(big::Key key) override {
    m_Calls.push_back("universe");
    m_Universe = key;
    return key == 0x77;
  }
  void FreeInstances() override { m_Calls.push_back("free"); }
  void ReloadInstances() override { m_Calls.push_back("reload"); }
  std::vector<std::string> m_Calls;
  big::Key m_Universe = 0;
};
class ConfigSound final : public ksvc::Registered<ConfigSound, ksvc::SoundStub> {
 public:
  static constexpr const char* kImplementationName = "configtest::Sound";
  void ReadSettings() override { ++m_Reads; }
  void ApplySettings() override { ++m_Applies; }
  int m_Reads = 0;
  int m_Applies = 0;
};
// Keeps every swap key it is given, including InvalidKey, which is what arrives when the text
// names none.
class SwapKeyLoader final : public restest::FakePreloader {
 public:
  void LoadSwapTable(big::Key key) override { m_SwapKeys.push_back(key); }
  std::vector<big::Key> m_SwapKeys;
};

// Gives the capacity of the single group, or 0 when there is no registry or not exactly one group,
// so a wrong layout fails the comparison instead of reading a missing group.
uint32_t SpatialGroupCapacity() {
  const SpatialRegistryList* registry = SpatialRegistry_Get();
  if (!registry || registry->m_GroupCount != 1) return 0;
  return registry->m_ppGroups[0]->GetCapacity();
}

TEST_F(ConfigText, WithoutServicesTheKeysAreOnlyKept) {
  Load("Zev_VerticalCentering = 0\nZev_DefaultFoVRadian = 1.5\nSCR_Universe = 0x77\nSNP_SizeColmapZDM = 300\n");
  APP_ReadEngineConfig();
  // The setting is stored inverted: centering 0 in the text becomes "off" 1.
  EXPECT_EQ(app::g_EngineConfig.m_VerticalCenteringOff, 1);
  EXPECT_FLOAT_EQ(app::g_EngineConfig.m_DefaultFieldOfView, 1.5f);
  // It starts as true so that the false below must have been written by the call.
  bool valid = true;
  APP_ProcessConfig(&valid);
  EXPECT_FALSE(valid);  // no script engine: no valid universe
  // The size of 300 in the text gives a capacity of 600, twice the value.
  EXPECT_EQ(SpatialGroupCapacity(), 600u);  // the kernel's own registry is always reset
}

// Covers the full path from option strings and text through the settings to the services, then
// loads a second text to show that old values do not linger.
TEST_F(ConfigText, EngineKeysAreReadAndHandedOn) {
  ksvc::ScopedService<ConfigRenderer> renderer("renderer::ServicesInterface");
  ksvc::ScopedService<ConfigWorld> world("WorldManagerInterface");
  ksvc::ScopedService<ConfigScripts> scripts("script::ServicesInterface");
  ksvc::ScopedService<ConfigSound> sound("sound::ServicesInterface");
  ASSERT_TRUE(renderer.Get() && world.Get() && scripts.Get() && sound.Get());
  // The loader must be alive before APP_ProcessConfig runs, since that is where the swap key is
  // handed over.
  SwapKeyLoader loader;
  std::strcpy(app::g_Options.m_CfgDefines, "RETAIL;EXTRA;");
  // EXTRA is in both lists. Undefining wins, so its block stays closed and the setting inside it
  // keeps the default of 500000 checked below.
  std::strcpy(app::g_Options.m_CfgUndefines, "EXTRA;");
  std::strcpy(app::g_Options.m_CfgTarget, "PC");
  Load("CFG_Target = ORBIS\n"
       "#ifdef RETAIL\nSCR_ApplyPassMaxSteps = 8\n#endif\n"
       "#ifdef EXTRA\nSCR_AISeemsToLoopNodeNb = 1\n#endif\n"
       "#begintarget PC\nZev_TextureMemorySize = 65536\n#endtarget\n"
       "SCR_ExportPrepass = whatever\n"
       "Zev_AutoConvertTextureDefault = 258\n"
       "Zev_VerticalCentering = 0\n"
       "Zev_DefaultFoVRadian = 1.5\n"
       "Zev_DefaultFoVDegree = 90\n"
       "SCR_Universe = 0x77\n"
       "SNP_SizeColmapZDM = 300\n");
  CFG_SelectTargetFromConfig();  // replaced by the option's target below
  APP_ReadEngineConfig();
  const app::EngineConfig& e = app::g_EngineConfig;
  EXPECT_STREQ(CFG_GetTarget(), "PC");
  EXPECT_EQ(e.m_ApplyPassMaxSteps, 8);
  EXPECT_EQ(e.m_AISeemsToLoopNodeNb, 500000);
  EXPECT_EQ(e.m_TextureMemorySize, 65536);
  // The value is not a number, yet the setting is 1. The second text lacks the key and gives 0.
  EXPECT_EQ(e.m_ExportPrepass, 1);
  // 258 is 0x102, and its low byte is 2.
  EXPECT_EQ(e.m_AutoConvertTextureDefault, 2);  // the low byte
  EXPECT_EQ(e.m_AutoConvertTextureDisable, 0);
  EXPECT_EQ(e.m_AnisotropyLevel, 7);
  EXPECT_EQ(e.m_PlxLogVerbosityLevel, 2);
  EXPECT_FALSE(e.m_HasSwapKey);
  EXPECT_EQ(sound->m_Reads, 1);
  EXPECT_EQ(world->m_CenteringOff, 1);
  EXPECT_EQ(world->m_ApplyStep, 0.0f);  // absent: one step of the frame time
  EXPECT_EQ(world->m_ApplySteps, 8);
  // Both keys are handed on; degrees are read last and win.
  ASSERT_EQ(renderer->m_FieldsOfView.size(), 2u);
  EXPECT_FLOAT_EQ(renderer->m_FieldsOfView[0], 1.5f);
  // The factor is 1/180 as a float, so 90 degrees become about 1.5708 radians. The expectation
  // multiplies in steps to stay close to the float result.
  EXPECT_FLOAT_EQ(renderer->m_FieldsOfView[1], 90.0f * 0.0055555557f * 3.1415927f);

  bool valid = false;
  APP_ProcessConfig(&valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(scripts->m_Universe, 0x77u);
  // Script instances are freed before the universe is checked and reloaded only after it.
  EXPECT_EQ(scripts->m_Calls, (std::vector<std::string>{"free", "universe", "reload"}));
  EXPECT_EQ(sound->m_Applies, 1);
  EXPECT_EQ(renderer->m_Budget, 65536);
  EXPECT_EQ(renderer->m_BudgetZero, 0);
  // No swap key in the text still means one call to the loader, with InvalidKey.
  EXPECT_EQ(loader.m_SwapKeys, std::vector<big::Key>{big::InvalidKey});
  EXPECT_EQ(SpatialGroupCapacity(), 600u);

  // Without those keys: the defaults; a swap key reaches the loader.
  Load("\nBIG_SwapKey = 0x1234\n");
  APP_ReadEngineConfig();
  APP_ProcessConfig(&valid);
  EXPECT_EQ(world->m_CenteringOff, 0);
  EXPECT_EQ(renderer->m_FieldsOfView.size(), 2u);  // no key: nothing handed on
  EXPECT_EQ(SpatialGroupCapacity(), 2048u);
  EXPECT_EQ(loader.m_SwapKeys.back(), 0x1234u);
  // The flag was true from the first round, so it was written again: without SCR_Universe the
  // universe is not valid.
  EXPECT_FALSE(valid);
  EXPECT_EQ(app::g_EngineConfig.m_ExportPrepass, 0);
  // The earlier 65536 is gone. Reading the settings again puts the default back for an absent key.
  EXPECT_EQ(app::g_EngineConfig.m_TextureMemorySize, 262144);
}

}  // namespace
