// Shader lookups from two threads at once: the unlocked-looking entry and
// the locked one share the recent pairs and the technique tables, so both
// take the shader manager's lock (run under ThreadSanitizer).
#include <atomic>
#include <thread>

#include "device/shadermanager.h"
#include "shadersupport.h"

namespace zevtest {
namespace {

using namespace zev;

class ShaderThreads : public ShaderFolders {};

TEST_F(ShaderThreads, LockedAndPlainLookupsRunSideBySide) {
  std::string source = "float4 VS() : POSITION { return 0; }\nfloat4 PS() : COLOR { return 1; }\n";
  for (int d = 0; d < 6; ++d) source += "#ifdef D" + std::to_string(d) + "\nfloat4 v" + std::to_string(d) + ";\n#endif\n";
  source += "technique T { pass { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";
  Write("Shaders/t.fx", source);
  ShaderManager* manager = Start();
  ASSERT_NE(manager, nullptr);

  std::atomic<int> valid{0};
  auto worker = [&](bool locked, uint32_t first) {
    for (uint32_t i = 0; i < 64; ++i) {
      ShaderKey key;
      key.Set(0, 0, (first + i) % 64, 0, (first * 7 + i) % 64, 0, 0);
      GfxShader* vs = nullptr;
      GfxShader* ps = nullptr;
      if (locked) manager->FindShadersLocked(key, &vs, &ps);
      else manager->FindShaders(key, &vs, &ps);
      if (vs && ps && vs->m_pD3DObject && ps->m_pD3DObject) ++valid;
    }
  };
  std::thread a(worker, false, 0u);
  std::thread b(worker, true, 5u);
  a.join();
  b.join();
  EXPECT_EQ(valid.load(), 128);
  // Every permutation was compiled once, whichever thread asked first.
  EXPECT_EQ(manager->mu32_Compiles, 128u);
}

}  // namespace
}  // namespace zevtest
