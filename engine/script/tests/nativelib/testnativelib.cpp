// A native script library for the library manager's tests. One file
// serves under several names: each name has its own entry, and the entry
// hands the module table the "<name>::Library" object; as the project's
// native code library ("AILib_start") it hands the "AILibrary" object, as
// a compiled model library the "Library_game" object. "broken" hands
// nothing, so its start fails. The object writes what it was told into
// the exchange stream when it is saved: its name, the start mode and what
// it restored, and, once its universe model made an instance, how many
// instances it made, the frame steps they took and the data bytes read;
// with the engine's script host bound, its name as the host copied it and
// the count of a list as the host read it.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/compiledlibrary.h"
#include "script/librarymanager.h"
#include "script/modifier_ai.h"
#include "script/nativecode.h"
#include "script/valuetypes.h"
#include "storage/reflx/chunkstream.h"
#include "world/scripthost.h"

namespace {

template <int N>
struct TestUniverseCounts {
  static inline int s_Made = 0;
  static inline int s_Steps = 0;
  static inline size_t s_Bytes = 0;
};

template <int N>
class TestUniverseInstance final : public script::NativeScriptInstance {
 public:
  void Step(float) override { ++TestUniverseCounts<N>::s_Steps; }
  int32_t GetId() const override { return 7; }
  bool ReadData(data::ChunkReader& reader) override {
    TestUniverseCounts<N>::s_Bytes = reader.GetLimit();
    return true;
  }
};

template <int N>
class TestUniverseModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override {
    ++TestUniverseCounts<N>::s_Made;
    return new TestUniverseInstance<N>();
  }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
};

// The text line model: instances whose id is 77.
class TestLineInstance final : public script::NativeScriptInstance {
 public:
  int32_t GetId() const override { return 77; }
};

class TestLineModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override { return new TestLineInstance; }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
};

template <int N>
class TestNativeLibrary final : public script::NativeLibrary {
 public:
  static const char* Name() { return N == 0 ? "alpha" : "beta"; }
  uint32_t GetKind() const override { return 8; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void Initialise(uint32_t argument) override { m_Start = argument; }
  void Shutdown(uint32_t) override {}
  bool Restore(script::ExchangeStream& stream) override {
    char buffer[256];
    const size_t n = stream.Read(buffer, sizeof(buffer) - 1);
    m_Restored.assign(buffer, n);
    return m_Restored != "refuse";
  }
  void Save(script::ExchangeStream& stream) override {
    std::string text = std::string(Name()) + " start=" + std::to_string(m_Start) + " restored=[" + m_Restored + "]";
    if (TestUniverseCounts<N>::s_Made != 0)
      text += " universe=" + std::to_string(TestUniverseCounts<N>::s_Made) + "/" +
              std::to_string(TestUniverseCounts<N>::s_Steps) + "/" + std::to_string(TestUniverseCounts<N>::s_Bytes);
    // A bound host fills a name record from here, as native code does.
    if (world::ScriptHostInterface* host = world::g_pScriptHost.Get()) {
      world::ScriptNameRecord record;
      host->SetName(record, Name());
      text += std::string(" host=") + record.m_Text;
      // A list of the script engine's, counted through the host.
      const AIDynArray list{0, 4, 16, 0, 0};
      text += " list=" + std::to_string(host->GetListCount(&list));
    }
    stream.Write(text.data(), text.size());
  }
  script::NativeScriptModel* FindModel(const char* className) override {
    static TestUniverseModel<N> model;
    static TestLineModel line;
    if (std::string(Name()) + "::TXDLine" == className) return &line;
    return std::string(Name()) + "::Universe" == className ? &model : nullptr;
  }

 private:
  uint32_t m_Start = 99;
  std::string m_Restored;
};

// The project's native code: one function (key 0x9100) whose entry counts
// its calls, and one model (key 0x9200) whose native instances it counts.
int g_NativeCalls = 0;
int g_NativeInstances = 0;

void* NativeTestMake(Modifier*) {
  ++g_NativeInstances;
  return new int(7);
}

AIResult NativeTestFunction(Modifier*) {
  ++g_NativeCalls;
  return kAIExitDone;
}

// Functions 0x9102 and 0x9103 answer through the engine's script host.
// The first takes the integer result of the call in progress: a negative
// one is made positive, any other n becomes the float n / 2 - 1, whose
// signs it notes (1: at least 0, 2: at most 0). The second answers the
// first variable of the global library 0x9500 (-1 when there is none).
int g_ResultSigns = 0;

AIResult NativeTestResult(Modifier*) {
  world::ScriptHostInterface* host = world::g_pScriptHost.Get();
  if (host == nullptr) return kAIExitAbort;
  const int32_t in = host->GetIntResult();
  if (in < 0) {
    host->SetIntResult(-in);
    return kAIExitDone;
  }
  host->SetFloatResult(static_cast<float>(in) * 0.5f - 1.0f);
  g_ResultSigns = (host->IsFloatResultAtLeastZero() ? 1 : 0) | (host->IsFloatResultAtMostZero() ? 2 : 0);
  return kAIExitDone;
}

AIResult NativeTestGlobal(Modifier*) {
  world::ScriptHostInterface* host = world::g_pScriptHost.Get();
  if (host == nullptr) return kAIExitAbort;
  int32_t first = -1;
  if (const void* values = host->GetGlobalLibraryInstance(0x9500)) std::memcpy(&first, values, 4);
  host->SetIntResult(first);
  return kAIExitDone;
}

// Rule list 0x9300: its first rule's in part holds (answers 1) and its
// exec part counts its runs; its second rule stays interpreted. The
// procedure "Native" of lists whose final word is 0x5151 answers the first
// word of its parameter block plus 10 (-1 without a block).
int g_NativeRuleRuns = 0;
AIResult NativeTestRuleIn(Modifier*) { return 1; }
AIResult NativeTestRuleExec(Modifier*) {
  ++g_NativeRuleRuns;
  return kAIExitDone;
}
AIResult NativeTestProcedure(Modifier*, void* parameters) {
  if (parameters == nullptr) return -1;
  int32_t first = 0;
  std::memcpy(&first, parameters, 4);
  return first + 10;
}

class TestCodeLibrary final : public script::NativeCodeLibrary {
 public:
  uint32_t GetKind() const override { return 9; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void Initialise(uint32_t) override {}
  void Shutdown(uint32_t) override {}
  bool HasCode() override { return true; }
  void Reset() override { g_NativeCalls = 0; }
  script::AINativeEntry GetFunctionEntry(big::Key key) override {
    switch (key) {
      case 0x9100: return NativeTestFunction;
      case 0x9102: return NativeTestResult;
      case 0x9103: return NativeTestGlobal;
      default: return nullptr;
    }
  }
  void GetRuleEntries(big::Key key, uint32_t rank, script::AINativeEntry parts[3]) override {
    if (key != 0x9300 || rank != 0) return;
    parts[0] = NativeTestRuleIn;
    parts[2] = NativeTestRuleExec;
  }
  script::AINativeProcedure GetProcedureEntry(uint32_t final, const char* name) override {
    return final == 0x5151 && std::strcmp(name, "Native") == 0 ? NativeTestProcedure : nullptr;
  }
  script::AINativeCreate GetModelCreate(big::Key key) override { return key == 0x9200 ? NativeTestMake : nullptr; }
  void DestroyInstance(void* instance) override {
    --g_NativeInstances;
    delete static_cast<int*>(instance);
  }
};

com::ClassDescriptor g_CodeDescriptor = com::MakeDescriptor<TestCodeLibrary>("AILibrary");
com::ClassDescriptor* TestCodeLibrary::GetClassDescriptor() const { return &g_CodeDescriptor; }

// A compiled model library ("Library_game"): model "Hero" objects answer
// calls with a + b + their update count.
class TestHero final : public script::NativeScriptObject {
 public:
  int32_t Call(int32_t a, int32_t b) override { return a + b + m_Updates + (m_Booted ? 1000 : 0); }
  void OnBooted() override { m_Booted = true; }
  void Update(float) override { ++m_Updates; }
  int32_t m_Updates = 0;
  bool m_Booted = false;
};

class TestCompiledLibrary final : public script::CompiledLibrary {
 public:
  uint32_t GetKind() const override { return 10; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void Initialise(uint32_t) override {}
  void Shutdown(uint32_t) override {}
  script::NativeScriptObject* CreateObject(const char* modelName, Modifier*) override {
    return std::string(modelName) == "Hero" ? new TestHero : nullptr;
  }
  void DestroyObject(script::NativeScriptObject* object) override { delete object; }
};

com::ClassDescriptor g_CompiledDescriptor = com::MakeDescriptor<TestCompiledLibrary>("Library_game");
com::ClassDescriptor* TestCompiledLibrary::GetClassDescriptor() const { return &g_CompiledDescriptor; }

com::ClassDescriptor g_AlphaDescriptor = com::MakeDescriptor<TestNativeLibrary<0>>("alpha::Library");
com::ClassDescriptor g_BetaDescriptor = com::MakeDescriptor<TestNativeLibrary<1>>("beta::Library");

template <int N>
com::ClassDescriptor* TestNativeLibrary<N>::GetClassDescriptor() const {
  return N == 0 ? &g_AlphaDescriptor : &g_BetaDescriptor;
}

void HandChain(uint32_t version, com::ModuleEntryRecord* record, com::ClassDescriptor* descriptor) {
  if (version != com::kModuleEntryVersion || !record) return;
  if (descriptor) descriptor->m_Next = nullptr;
  record->m_pChainHead = descriptor;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void alpha_Library_start(uint32_t version, com::ModuleEntryRecord* record) {
  HandChain(version, record, &g_AlphaDescriptor);
}

__attribute__((visibility("default"))) void beta_Library_start(uint32_t version, com::ModuleEntryRecord* record) {
  HandChain(version, record, &g_BetaDescriptor);
}

__attribute__((visibility("default"))) void AILib_start(uint32_t version, com::ModuleEntryRecord* record) {
  HandChain(version, record, &g_CodeDescriptor);
}

__attribute__((visibility("default"))) void COM_libraryBootFunction(uint32_t version, com::ModuleEntryRecord* record) {
  HandChain(version, record, &g_CompiledDescriptor);
}

__attribute__((visibility("default"))) int NativeTest_Calls() { return g_NativeCalls; }
__attribute__((visibility("default"))) int NativeTest_Instances() { return g_NativeInstances; }
__attribute__((visibility("default"))) int NativeTest_RuleRuns() { return g_NativeRuleRuns; }
__attribute__((visibility("default"))) int NativeTest_ResultSigns() { return g_ResultSigns; }

__attribute__((visibility("default"))) void broken_Library_start(uint32_t version, com::ModuleEntryRecord* record) {
  HandChain(version, record, nullptr);
}

}
