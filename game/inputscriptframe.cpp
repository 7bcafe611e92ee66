// The input step that plays a test's input script before the engine's own.
#include "inputscriptframe.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "input/inputscript.h"
#include "kernel/com/registry.h"
#include "world/frameservices.h"

namespace morvan {

namespace {

// The script read before start-up, taken by the step when the shell makes
// it.
std::vector<input::testing::InputScriptEvent> g_ScriptRead;

class InputScriptFrame final : public world::InputFrameInterface {
 public:
  InputScriptFrame() : m_Player(std::exchange(g_ScriptRead, {})) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void Update() override {
    m_Player.Play(++m_Frame);
    if (world::InputFrameInterface* engine = EngineStep()) engine->Update();
  }
  void Reset() override {
    if (world::InputFrameInterface* engine = EngineStep()) engine->Reset();
  }

 private:
  // The engine's own input step, bound before this one; asked each time,
  // since the shell may unbind it first.
  static world::InputFrameInterface* EngineStep() {
    com::ClassDescriptor* d = com::FindDescriptor("world::InputFrame");
    return d ? dynamic_cast<world::InputFrameInterface*>(d->m_Instance) : nullptr;
  }

  input::testing::InputScriptPlayer m_Player;
  uint32_t m_Frame = 0;
};

com::ClassDescriptor g_InputScriptDescriptor = com::MakeDescriptor<InputScriptFrame>("morvan::InputScript");

com::ClassDescriptor* InputScriptFrame::GetClassDescriptor() const { return &g_InputScriptDescriptor; }

}  // namespace

bool RegisterInputScript(const char* path) {
  std::string error;
  if (!input::testing::ReadInputScript(path, &g_ScriptRead, &error)) {
    std::fprintf(stderr, "morvan: MORVAN_INPUT_SCRIPT \"%s\": %s\n", path, error.c_str());
    return false;
  }
  com::LinkDescriptor(&g_InputScriptDescriptor);
  return true;
}

}  // namespace morvan
