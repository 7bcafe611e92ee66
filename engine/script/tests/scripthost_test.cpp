// The host side of the native script libraries' interface, reached the
// way native code reaches it: through the bound interface pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/big/key.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/interpreter.h"
#include "script/modifier_ai.h"
#include "script/scripthost.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(AIValueTypes_Register());
    world::g_pScriptHost.Set(&host_);
    host = world::g_pScriptHost.Get();
    ASSERT_NE(host, nullptr);
  }
  void TearDown() override {
    world::g_pScriptHost.Set(nullptr);
    AIValueTypes_Shutdown();
  }
  script::ScriptHost host_;
  world::ScriptHostInterface* host = nullptr;
};

TEST_F(ScriptHostTest, BlocksAndOwnersComeFromTheEngine) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const uint64_t before = allocator->GetUsedBytes();
  void* block = host->Alloc(4096);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(allocator->GetUsedBytes(), before + 4096);
  host->Free(block);
  EXPECT_LT(allocator->GetUsedBytes(), before + 4096);
  host->Free(nullptr);

  Gao owner;
  Modifier modifier;
  modifier.mp_Owner = &owner;
  EXPECT_EQ(host->GetModifierOwner(&modifier), &owner);
  EXPECT_EQ(host->GetModifierOwner(nullptr), nullptr);
}

// Names are cut to 63 characters with their terminator, and the whole
// record is cleared first.
TEST_F(ScriptHostTest, NameRecordsHoldAtMost63Characters) {
  const std::string longName(70, 'n');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {nullptr, ""}, {"", ""}, {"Door_01", "Door_01"}, {longName.c_str(), std::string(63, 'n')},
  };
  const uint32_t values[3] = {7, 8, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    world::ScriptNameRecord record;
    std::memset(&record, 0xAB, sizeof(record));
    host->SetName(record, c.name);
    EXPECT_EQ(record.mu32_Word, 0u);
    EXPECT_EQ(std::string(record.m_Text), c.text);
    for (size_t i = c.text.size(); i < sizeof(record.m_Text); ++i) ASSERT_EQ(record.m_Text[i], 0) << i;

    world::ScriptNamedRecord named;
    std::memset(&named, 0xAB, sizeof(named));
    host->SetNamedRecord(named, c.name, values);
    EXPECT_EQ(named.mu32_Key, big::InvalidKey);
    EXPECT_EQ(named.mu32_SecondKey, big::InvalidKey);
    EXPECT_EQ(named.mu32_Zero, 0u);
    EXPECT_EQ(std::string(named.m_Name), c.text);
    EXPECT_EQ(named.m_Name[63], 0);
    EXPECT_EQ(named.mau32_Values[0], 7u);
    EXPECT_EQ(named.mau32_Values[2], 9u);
  }
}

// Native code switches "me" to another modifier and back: the saved record
// holds what ran before; a modifier that is not a script instance lends
// its owner but no variables.
TEST_F(ScriptHostTest, TheContextSwitchesToAModifierAndBack) {
  AIContext* context = AIContext::Get();
  ASSERT_NE(context, nullptr);
  const AIContextSave outer{context->mp_HomeObject, context->m_HomeInstance, context->CurrentFrame().m_Instance};
  Gao home, other;
  Modifier instance, target;
  instance.mu32_Kind = 0;  // a script instance
  instance.mp_Owner = &home;
  target.mp_Owner = &other;
  const auto running = reinterpret_cast<uintptr_t>(&instance);
  context->mp_CurrentObject = context->mp_HomeObject = &home;
  context->m_CurrentInstance = context->m_HomeInstance = running;
  context->CurrentFrame().m_Instance = running;

  world::ScriptContextRecord saved;
  host->SaveContext(saved, &target);
  EXPECT_EQ(saved.mp_HomeObject, &home);
  EXPECT_EQ(saved.m_HomeInstance, running);
  EXPECT_EQ(saved.m_FrameInstance, running);
  EXPECT_EQ(context->mp_HomeObject, &other);
  EXPECT_EQ(context->m_HomeInstance, reinterpret_cast<uintptr_t>(&target));
  EXPECT_EQ(context->CurrentFrame().m_Instance, 0u) << "not a script instance: no variables";

  host->RestoreContext(saved);
  EXPECT_EQ(context->mp_HomeObject, &home);
  EXPECT_EQ(context->mp_CurrentObject, &home);
  EXPECT_EQ(context->m_HomeInstance, running);
  EXPECT_EQ(context->CurrentFrame().m_Instance, running);

  // The instance already running: recorded, nothing switched.
  host->SaveContext(saved, &instance);
  EXPECT_EQ(saved.m_HomeInstance, running);
  EXPECT_EQ(context->mp_HomeObject, &home);
  context->Restore(outer);
}

// A native instance of a test model: it knows nothing but its id.
class WordInstance final : public script::NativeScriptInstance {
 public:
  int32_t GetId() const override { return 5; }
};
class WordModel final : public script::NativeScriptModel {
 public:
  script::NativeScriptInstance* CreateInstance() override { return new WordInstance; }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
};

// List counts and instance words: what the script engine holds for them
// (a dynamic-array value's count, a script instance's native instance),
// and nothing for what is no list or no script instance.
TEST_F(ScriptHostTest, ListCountsAndInstanceWordsComeFromTheScriptEngine) {
  AIDynArray list{0, 3, 12, 0, 0};
  EXPECT_EQ(host->GetListCount(&list), 3u);
  EXPECT_EQ(host->GetListCount(nullptr), 0u);

  WordModel model;
  Gao owner;
  script::Modifier_AI script;
  script.mp_Owner = &owner;
  EXPECT_EQ(host->GetInstanceWord(&script), nullptr) << "no instance made yet";
  script.Bind(&model);
  ASSERT_TRUE(script.CreateInstance());
  ASSERT_NE(script.GetInstance(), nullptr);
  EXPECT_EQ(host->GetInstanceWord(&script), script.GetInstance());
  Modifier other;
  EXPECT_EQ(host->GetInstanceWord(&other), nullptr);
  EXPECT_EQ(host->GetInstanceWord(nullptr), nullptr);

  struct Seen {
    void* word = nullptr;
    int calls = 0;
  } seen;
  auto note = +[](void* word, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->word = word;
    ++s->calls;
  };
  EXPECT_TRUE(host->CallWithInstanceWord(&script, note, &seen));
  EXPECT_EQ(seen.word, script.GetInstance());
  EXPECT_FALSE(host->CallWithInstanceWord(&other, note, &seen));
  EXPECT_FALSE(host->CallWithInstanceWord(&script, nullptr, &seen));
  EXPECT_EQ(seen.calls, 1);
  script.ReleaseInstance();
}

}  // namespace
