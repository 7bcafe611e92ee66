// Effect sources: comment removal, the scan of the Shaders folder, keys and
// include expansion; and the three scans that describe one effect.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/effectdescription.h"
#include "device/effectsources.h"
#include "device/shaderdefines.h"
#include "device/shaderfiles.h"
#include "kernel/app/log.h"
#include "shadersupport.h"

namespace zevtest {
namespace {

using namespace zev;

std::string Stripped(std::string text) {
  const uint32_t length = StripComments(text.data());
  return std::string(text.c_str(), length);
}

TEST(EffectSources, CommentRemovalKeepsLineBreaksAndLoneSlashes) {
  EXPECT_EQ(Stripped("a/* x */b // note\nc / d"), "ab \nc / d");
  EXPECT_EQ(Stripped("a //x\r\nb"), "a \r\nb");
  EXPECT_EQ(Stripped("x /* never closed"), "x  never closed");  // only the opener goes
  EXPECT_EQ(Stripped("end // to the end"), "end ");
  EXPECT_EQ(Stripped("a/"), "a/");
  EXPECT_EQ(Stripped("a//b/*c*/"), "a");
}

TEST(EffectSources, NamesAndKeys) {
  char key[kShaderPathSize];
  NormaliseShaderPath("Common/Lights/Point.FXH", key);
  EXPECT_STREQ(key, "common\\lights\\point.fxh");
  bool header = false;
  struct {
    const char* name;
    bool effect;
    bool header;
  } cases[] = {{"a.fx", true, false}, {"a.fxh", true, true},   {"a.FX", false, false},
               {"a.fx.bak", false, false}, {"a.fxhh", false, false}, {"a.fx.fx", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IsEffectFileName(c.name, &header), c.effect) << c.name;
    if (c.effect) {
      EXPECT_EQ(header, c.header) << c.name;
    }
  }
}

class EffectScan : public ShaderFolders {
 protected:
  EffectSourceList m_Sources;
};

TEST_F(EffectScan, FolderScanFilesEffectsAndExpandsIncludesByKey) {
  Write("Shaders/Basic.fx",
        "// basic\n#include \"COMMON/Light.fxh\" tail\nbody\n#include \"common\\none.fxh\"\n#include \"x.h\"\nend");
  Write("Shaders/Common/light.fxh", "light /* c */ code");
  Write("Shaders/Common/Old.fx.bak", "backup");
  Write("Shaders/LOUD.FX", "upper");
  Write("Shaders/plain.fx", "no includes here");
  ASSERT_TRUE(m_Sources.Build((m_Shaders + "/").c_str()));
  ASSERT_EQ(m_Sources.Count(), 3u);
  // Sorted by key without regard to case.
  EXPECT_STREQ(m_Sources.At(0).mp_Key, "basic.fx");
  EXPECT_STREQ(m_Sources.At(1).mp_Key, "common\\light.fxh");
  EXPECT_STREQ(m_Sources.At(2).mp_Key, "plain.fx");
  EXPECT_STREQ(m_Sources.Find("Common/LIGHT.fxh"), "light  code");

  char* expanded = ExpandIncludes(m_Sources, m_Sources.Find("basic.fx"));
  ASSERT_NE(expanded, nullptr);
  EXPECT_STREQ(expanded, "\nlight  code tail\nbody\n// ERROR! Missing included file!\n\n\nend");
  delete[] expanded;
  // A text without includes comes back as an identical copy.
  char* plain = ExpandIncludes(m_Sources, m_Sources.Find("plain.fx"));
  EXPECT_STREQ(plain, "no includes here");
  delete[] plain;
}

TEST_F(EffectScan, IncludeCycleEndsWithAnErrorLine) {
  Write("Shaders/a.fxh", "A\n#include \"b.fxh\"\n");
  Write("Shaders/b.fxh", "B\n#include \"A.fxh\"\n");
  Write("Shaders/loop.fx", "#include \"a.fxh\"\nmain");
  ASSERT_TRUE(m_Sources.Build(m_Shaders.c_str()));
  bool cycle = false;
  char* expanded = ExpandIncludes(m_Sources, m_Sources.Find("loop.fx"), &cycle);
  ASSERT_NE(expanded, nullptr);
  EXPECT_TRUE(cycle);
  const std::string text = expanded;
  delete[] expanded;
  EXPECT_NE(text.find("// ERROR! Include nested too deeply!"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 5), "\nmain");
  // A malformed include ends the text at the directive.
  Write("Shaders/cut.fx", "keep\n#include \"open");
  ASSERT_TRUE(m_Sources.Build(m_Shaders.c_str()));
  char* cut = ExpandIncludes(m_Sources, m_Sources.Find("cut.fx"));
  EXPECT_STREQ(cut, "keep\n");
  delete[] cut;
}

// Runs the expansion on a thread of its own and waits a bounded time: an
// expansion that does not end fails the test instead of hanging the run.
struct BoundedExpansion {
  std::string text;
  bool expanded = false;
  bool cycle = false;
  BoundedExpansion(const EffectSourceList& sources, const char* source) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto* result = this;
    std::thread worker([&sources, source, result, done] {
      char* out = ExpandIncludes(sources, source, &result->cycle);
      result->expanded = out != nullptr;
      if (out) result->text = out;
      delete[] out;
      done->set_value();
    });
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "include expansion did not end\n");
      std::fflush(stderr);
      std::_Exit(1);  // the worker cannot be stopped; nothing else can run
    }
    worker.join();
  }
};

std::vector<std::string>* gEffectLog = nullptr;
void KeepEffectLogLine(const char* text) {
  if (gEffectLog) gEffectLog->push_back(text);
}

// A file that includes itself twice doubled the text at each of 32 levels;
// a file in its own include chain is now refused at once, while a header
// included twice beside itself is still inserted twice.
TEST_F(EffectScan, AFileInItsOwnIncludeChainIsRefusedAndNamed) {
  Write("Shaders/main.fx", "#include \"a.fxh\"");
  Write("Shaders/a.fxh", "#include \"a.fxh\"\n#include \"a.fxh\"");
  Write("Shaders/twice.fx", "#include \"b.fxh\"#include \"b.fxh\"|");
  Write("Shaders/b.fxh", "B");
  ASSERT_TRUE(m_Sources.Build(m_Shaders.c_str()));
  std::vector<std::string> lines;
  gEffectLog = &lines;
  const EngineLogSink previous = APP_SetLogSink(&KeepEffectLogLine);
  const BoundedExpansion looped(m_Sources, m_Sources.Find("main.fx"));
  const BoundedExpansion twice(m_Sources, m_Sources.Find("twice.fx"));
  APP_SetLogSink(previous);
  gEffectLog = nullptr;

  ASSERT_TRUE(looped.expanded);
  EXPECT_TRUE(looped.cycle);
  EXPECT_EQ(looped.text, "// ERROR! Include nested too deeply!\n\n// ERROR! Include nested too deeply!\n");
  ASSERT_EQ(lines.size(), 1u);  // one line for the expansion, naming the file
  EXPECT_NE(lines[0].find("a.fxh"), std::string::npos) << lines[0];
  ASSERT_TRUE(twice.expanded);
  EXPECT_FALSE(twice.cycle);
  EXPECT_EQ(twice.text, "BB|");
}

// Headers that each include the next one twice, without any cycle, double
// the text per level: the expansion stops at its bound instead of running
// on, and the effect is left out with a line naming it.
TEST_F(EffectScan, AnExpansionPastItsBoundFailsAndNamesTheEffect) {
  constexpr int kLevels = 30;  // 2^30 copies of the innermost text
  const std::string inner(4096, 'x');
  Write("Shaders/wide.fx", "#include \"h0.fxh\"");
  for (int level = 0; level < kLevels; ++level) {
    const std::string next = "#include \"h" + std::to_string(level + 1) + ".fxh\"";
    Write("Shaders/h" + std::to_string(level) + ".fxh", next + next);
  }
  Write("Shaders/h" + std::to_string(kLevels) + ".fxh", inner);
  Write("Shaders/small.fx", "#include \"h26.fxh\"");  // 2^4 copies: fits
  ASSERT_TRUE(m_Sources.Build(m_Shaders.c_str()));
  const BoundedExpansion wide(m_Sources, m_Sources.Find("wide.fx"));
  EXPECT_FALSE(wide.expanded);
  const BoundedExpansion small(m_Sources, m_Sources.Find("small.fx"));
  ASSERT_TRUE(small.expanded);
  EXPECT_EQ(small.text, [&] {
    std::string copies;
    for (int i = 0; i < 16; ++i) copies += inner;
    return copies;
  }());

  std::vector<std::string> lines;
  gEffectLog = &lines;
  const EngineLogSink previous = APP_SetLogSink(&KeepEffectLogLine);
  EffectDescription description;
  EXPECT_FALSE(description.AddEffect(m_Sources, "wide.fx"));
  EXPECT_TRUE(description.AddEffect(m_Sources, "small.fx"));
  APP_SetLogSink(previous);
  gEffectLog = nullptr;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("wide.fx cannot be expanded"), std::string::npos) << lines[0];
}

// ---- the scans of one effect

struct Scanned {
  EffectEntry entry{};
  explicit Scanned(const char* text, const GlobalDefineTables* globals = nullptr) {
    entry.ScanTechniques(text);
    entry.ScanDefines(text, globals);
    entry.ScanBoolConstants(text);
  }
  ~Scanned() { entry.Release(); }
};

TEST(EffectScans, TechniquesWithEntryPointsAndFlags) {
  const char* text =
      "technique Opaque < COMPIL_FLAG_SIGNTEX = F3; COMPIL_FLAG_REGCOUNT = 32; > {\n"
      "  pass p0 { VertexShader = compile vs_3_0 VSMain(); PixelShader = compile ps_3_0 PSMain(); }\n"
      "  COMPIL_FLAG_SIGNTEX = 77;\n}\n"
      "technique DepthOnly { pass p0 { VertexShader = compile vs_3_0 VSDepth(); } }\n"
      "technique NoVertex { pass p0 { VertexShader = compile vs_3_0 pnull(); PixelShader = compile ps_3_0 pnull(); } }\n";
  Scanned s(text);
  ASSERT_EQ(s.entry.m_Techniques.Count(), 3u);
  const TechniqueEntry& opaque = s.entry.m_Techniques[0];
  EXPECT_STREQ(opaque.mp_Name, "Opaque");
  EXPECT_STREQ(opaque.mp_VertexShader, "VSMain");
  EXPECT_STREQ(opaque.mp_PixelShader, "PSMain");
  EXPECT_EQ(opaque.TextureSignature(), 0xF3);  // the flag after VertexShader is ignored
  EXPECT_EQ(opaque.RegisterCount(), 32);
  const TechniqueEntry& depth = s.entry.m_Techniques[1];
  EXPECT_STREQ(depth.mp_VertexShader, "VSDepth");
  // "PixelShader" is searched from the technique on: the next technique's.
  EXPECT_STREQ(depth.mp_PixelShader, "");
  EXPECT_EQ(depth.TextureSignature(), 0);
  EXPECT_STREQ(s.entry.m_Techniques[2].mp_VertexShader, "");
  EXPECT_STREQ(s.entry.m_Techniques[2].mp_PixelShader, "");

  // Without any pixel shader the entry point is empty; a technique without a
  // vertex shader is skipped.
  Scanned lone("technique Lone { VertexShader = compile vs_3_0 V(); }\ntechnique Broken { }");
  ASSERT_EQ(lone.entry.m_Techniques.Count(), 1u);
  EXPECT_STREQ(lone.entry.m_Techniques[0].mp_PixelShader, "");
}

TEST(EffectScans, DefinesAreTestedNamesLessDefinedOnesAndGlobals) {
  GlobalDefineTables globals;
  globals.m_Vertex.m_Records.Append();
  std::strcpy(globals.m_Vertex.m_Records[0].m_Name, "GLOBAL_SKIN");
  std::string text =
      "#define LOCAL_ONE 1\n#ifdef LOCAL_ONE\n#endif\n"
      "#if defined(USE_FOG) && _PC_\n#elif GLOBAL_SKIN\n#endif\n"
      "#ifdef ZED // note\n#endif\n#pragma warning(disable: BAD_NAME)\n#error NOT_A_DEFINE\n"
      "#if MODE==2\n#endif\n";
  for (int i = 0; i < 60; ++i) text += "#ifdef D" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n#endif\n";
  Scanned s(text.c_str(), &globals);
  globals.Free();
  const GrowArray<DefineEntry>& d = s.entry.m_Defines;
  ASSERT_EQ(d.Count(), 63u);
  // Byte-wise order: digits and capitals before lower case.
  EXPECT_STREQ(d[0].mp_Name, "D00");
  EXPECT_STREQ(d[59].mp_Name, "D59");
  EXPECT_STREQ(d[60].mp_Name, "MODE==2");  // written without spaces: one token
  EXPECT_STREQ(d[61].mp_Name, "USE_FOG");
  EXPECT_STREQ(d[62].mp_Name, "ZED");
  EXPECT_EQ(d[51].mu8_Age, 0);
  EXPECT_EQ(d[52].mu8_Age, 1);  // the 53rd define starts inactive
  EXPECT_EQ(d[62].mu8_Age, 1);
}

TEST(EffectScans, BoolConstantsAndTheRegistersTheyUse) {
  const char* text =
      "M_DECL_ARRBCONST(bool, Lights, 10, 2);\n"
      "M_DECL_BCONST(bool, UseFog, 3);\n"
      "bool Unused : register(b1);\n"
      "M_DECL_BCONST(type, name, reg);\n"
      "struct Flags {\n  bool Shadow;\n  M_BOOL Wet;\n};\n"
      "M_DECL_BCONST(Flags, Mat, 5);\n"
      "float4 f() { if (Lights[0] && UseFog && Mat.Shadow) return 1; }\n"
      "bool Late : register(b7);\n";
  Scanned s(text);
  const GrowArray<BoolConstantEntry>& b = s.entry.m_BoolConstants;
  // The declaration after the last macro is not reached: the scan ends with
  // the last "M_DECL_BCONST".
  ASSERT_EQ(b.Count(), 5u);
  EXPECT_STREQ(b[0].m_Name, "Lights");
  EXPECT_EQ(b[0].mu8_FirstRegister, 10);
  EXPECT_EQ(b[0].mu8_Count, 2);
  EXPECT_EQ(b[0].ms32_Offset, 0);
  EXPECT_STREQ(b[1].m_Name, "UseFog");
  EXPECT_EQ(b[1].mu8_FirstRegister, 3);
  EXPECT_EQ(b[1].ms32_Offset, static_cast<int32_t>(std::strstr(text, "M_DECL_BCONST(bool") - text));
  EXPECT_STREQ(b[2].m_Name, "Unused");
  EXPECT_EQ(b[2].mu8_FirstRegister, 1);
  EXPECT_EQ(b[2].ms32_Offset, static_cast<int32_t>(std::strstr(text, "bool Unused") - text) - 1);
  EXPECT_STREQ(b[3].m_Name, "Mat.Shadow");
  EXPECT_EQ(b[3].mu8_FirstRegister, 5);
  EXPECT_STREQ(b[4].m_Name, "Mat.Wet");
  EXPECT_EQ(b[4].mu8_FirstRegister, 6);
  // Registers of constants named again: 10 and 11, 3, and 5 (a member name
  // counts one extra); those never mentioned again set nothing.
  EXPECT_EQ(s.entry.mu16_UsedBoolRegisters, (1u << 10) | (1u << 11) | (1u << 3) | (1u << 5));
}

TEST(EffectScans, AStructureHoldingItselfEnds) {
  // Each level names its members one level deeper; the depth guard stops
  // the expansion instead of recursing without end.
  Scanned s("struct Loop {\n  Loop inner;\n  bool flag;\n};\nM_DECL_BCONST(Loop, L, 0);\n");
  const GrowArray<BoolConstantEntry>& b = s.entry.m_BoolConstants;
  ASSERT_GT(b.Count(), 0u);
  ASSERT_LT(b.Count(), 16u);
  EXPECT_EQ(std::string(b[b.Count() - 1].m_Name), "L.flag");
  EXPECT_EQ(std::string(b[0].m_Name).substr(0, 8), "L.inner.");
}

TEST(EffectScans, HexNumbersOfDefineFilesTakeEveryDigit) {
  GlobalDefineTable table;
  table.Reset();
  const std::string longName(70, 'N');
  const std::string text = "SKIN 0x1A\nFOG(0x10) EMPTY 0x\n" + longName + " 0xFFF0000000000040 tail";
  ParseDefineText(text.c_str(), &table);
  ASSERT_EQ(table.m_Records.Count(), 4u);
  EXPECT_EQ(table.m_Records[0].mu64_Mask, 0x1Au);  // every hexadecimal digit counts
  EXPECT_EQ(table.m_Records[1].mu64_Mask, 0x10u);
  EXPECT_EQ(table.m_Records[2].mu64_Mask, 0u);
  EXPECT_EQ(std::string(table.m_Records[3].m_Name), longName.substr(0, 63));
  EXPECT_EQ(table.m_Records[3].mu64_Mask, 0x40u);  // bits 52-63 cleared
  EXPECT_EQ(ParseHex("0Xf3"), 0xF3u);
  EXPECT_EQ(ParseHex("zz"), 0u);
  table.Free();
}

}  // namespace
}  // namespace zevtest
