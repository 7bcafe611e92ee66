#pragma once
// A started engine on the manual device with a clock the test drives,
// descriptors made in memory and registered with the engine (freed with
// it), and a switch-variables file the test fills.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "enginefixture.h"
#include "kernel/mem/new.h"
#include "kernel/time/timer.h"
#include "slib/mixdescriptors.h"
#include "slib/recordalloc.h"
#include "slib/sounddescriptor.h"

namespace slibtest {

inline int64_t g_StartedEngineClock = 0;

class StartedEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    m_SavedStep = g_FrameTimer.m_FrameStep;
    g_StartedEngineClock = 1000;
    TIM_SetCounterSource([] { return g_StartedEngineClock; }, 1000);
    TIM_Init();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
  void TearDown() override {
    slib::DestroyEngine();
    mem::Delete(m_pVariables);
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
    g_FrameTimer.m_FrameStep = m_SavedStep;
    EngineTest::TearDown();
  }
  void Frames(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Engine()->Update(1, 1.0f / 60.0f);
  }
  // A blank sound of that many seconds, registered under a new key.
  slib::SoundDescriptor* Blank(float seconds) {
    auto* d = static_cast<slib::BlankDescriptor*>(slib::CreateDescriptor(slib::BlankDescriptor::kKind));
    d->m_Duration = seconds;
    return Register(d);
  }
  slib::SoundDescriptor* Register(slib::SoundDescriptor* d) {
    d->m_Key = 0xB000 + ++m_Keys;
    Engine()->RegisterDescriptor(d);
    return d;
  }
  // Switch variables: id -> {global word, allowed values}.
  struct Variable {
    uint16_t id;
    uint32_t global;
    std::vector<uint8_t> values;
  };
  void SetVariables(std::initializer_list<Variable> variables) {
    m_pVariables = mem::New<slib::SwitchSetDescriptor>();
    m_pVariables->m_VariableCount = static_cast<uint16_t>(variables.size());
    m_pVariables->m_ppVariables = slib::AllocZeroed<slib::SwitchDefinition*>(m_pVariables->m_VariableCount);
    uint32_t i = 0;
    for (const Variable& v : variables) {
      auto* def = mem::New<slib::SwitchDefinition>();
      def->variableId = v.id;
      def->word = v.global;
      def->valueCount = static_cast<uint8_t>(v.values.size());
      def->values = slib::AllocZeroed<uint8_t>(def->valueCount);
      for (uint32_t k = 0; k < v.values.size(); ++k) def->values[k] = v.values[k];
      m_pVariables->m_ppVariables[i++] = def;
    }
    Engine()->SetSwitchVariables(m_pVariables);
  }

  slib::SwitchSetDescriptor* m_pVariables = nullptr;
  float m_SavedStep = 0.0f;
  uint32_t m_Keys = 0;
};

}  // namespace slibtest
