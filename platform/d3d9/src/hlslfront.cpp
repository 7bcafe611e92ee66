/*
 * Turns one HLSL shader into SPIR-V through glslang: parse, link, assign bindings, generate code.
 * A step that fails returns false and, if the caller gave an error string, fills it with the log
 * of that step. glslang is started once per process, and one lock covers the whole compile, so
 * calls from several threads run one after another.
 */
#include "hlslfront.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace d3d9 {

namespace {

std::once_flag g_glslangStarted;
// The front end keeps process-wide tables it builds on first use.
std::mutex g_glslangLock;

}  // namespace

bool CompileHlslToSpirv(const std::string& text, const char* entryPoint, bool vertex, std::vector<uint32_t>* spirv,
                        std::string* error) {
  std::call_once(g_glslangStarted, [] { glslang::InitializeProcess(); });
  // Taken before the shader and program are created, so both are destroyed before it is released.
  std::lock_guard<std::mutex> lock(g_glslangLock);
  const EShLanguage stage = vertex ? EShLangVertex : EShLangFragment;
  const EShMessages messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules |
                                                        EShMsgVulkanRules);
  glslang::TShader shader(stage);
  const char* strings[] = {text.c_str()};
  const int lengths[] = {static_cast<int>(text.size())};
  shader.setStringsWithLengths(strings, lengths, 1);
  shader.setEntryPoint(entryPoint);
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  // Samplers without a register(sN) take free units.
  shader.setAutoMapBindings(true);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    if (error) *error = shader.getInfoLog();
    return false;
  }
  // Declared after the shader so that it is destroyed first; it keeps a pointer to the shader.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages) || !program.mapIO()) {
    if (error) *error = program.getInfoLog();
    return false;
  }
  glslang::SpvOptions options;
  options.generateDebugInfo = false;
  options.disableOptimizer = false;  // HLSL needs the legalisation passes
  options.validate = false;
  spv::SpvBuildLogger logger;
  // GlslangToSpv returns no status, so empty output is the sign of failure, which needs an empty
  // vector to start from.
  spirv->clear();
  glslang::GlslangToSpv(*program.getIntermediate(stage), *spirv, &logger, &options);
  if (spirv->empty()) {
    if (error) *error = "error: " + logger.getAllMessages();
    return false;
  }
  return true;
}

}  // namespace d3d9
