#include "hlsltranslate.h"

#include <spirv_cross_c.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hlslfront.h"
#include "hlslsource.h"
#include "spirvlayout.h"

namespace d3d9 {

namespace hlslxl {

constexpr uint32_t kVertexFloatRegisters = 256;
constexpr uint32_t kPixelFloatRegisters = 224;

void KeepError(void* user, const char* message) {
  std::string* error = static_cast<std::string*>(user);
  if (error->empty()) *error = std::string("error: ") + message;
}

// Owns one SPIRV-Cross context.
class CrossContext {
 public:
  CrossContext() { spvc_context_create(&m_context); }
  ~CrossContext() {
    if (m_context) spvc_context_destroy(m_context);
  }
  CrossContext(const CrossContext&) = delete;
  CrossContext& operator=(const CrossContext&) = delete;
  spvc_context Get() const { return m_context; }

 private:
  spvc_context m_context = nullptr;
};

std::vector<spvc_reflected_resource> ResourceList(spvc_resources resources, spvc_resource_type type) {
  const spvc_reflected_resource* list = nullptr;
  size_t count = 0;
  if (spvc_resources_get_resource_list_for_type(resources, type, &list, &count) != SPVC_SUCCESS) return {};
  return std::vector<spvc_reflected_resource>(list, list + count);
}

std::string Semantic(spvc_compiler compiler, SpvId id) {
  const char* s = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationUserSemantic);
  return CanonicalSemantic(s ? s : "");
}

// Names stage variables, blocks and samplers after the contract; samplers
// go to the constant table.
void NameResources(spvc_compiler compiler, bool vertex, const std::vector<ShaderConstant>& fixedSamplers,
                   std::vector<ShaderConstant>* table) {
  spvc_resources resources = nullptr;
  if (spvc_compiler_create_shader_resources(compiler, &resources) != SPVC_SUCCESS) return;
  for (const spvc_reflected_resource& r : ResourceList(resources, SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
    spvc_compiler_set_name(compiler, r.id, ((vertex ? "in_" : "v_") + Semantic(compiler, r.id)).c_str());
    // Vertex inputs are bound by name; varyings link by name.
    spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
  }
  for (const spvc_reflected_resource& r : ResourceList(resources, SPVC_RESOURCE_TYPE_STAGE_OUTPUT)) {
    const std::string semantic = Semantic(compiler, r.id);
    if (vertex) {
      spvc_compiler_set_name(compiler, r.id, ("v_" + semantic).c_str());
      spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
      continue;
    }
    spvc_compiler_set_name(compiler, r.id, ("out_" + semantic).c_str());
    if (semantic.rfind("COLOR", 0) == 0) {
      spvc_compiler_set_decoration(compiler, r.id, SpvDecorationLocation,
                                   static_cast<unsigned>(std::atoi(semantic.c_str() + 5)));
    } else {
      spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationLocation);
    }
  }
  const std::string stage = vertex ? "tarsk_vs_" : "tarsk_ps_";
  for (const spvc_reflected_resource& r : ResourceList(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
    const char* name = spvc_compiler_get_name(compiler, r.base_type_id);
    std::string block = name ? name : "";
    if (block == "$Global") {
      block = stage + "c";
      // The block has no instance name, so its members share one namespace
      // with the other stage's at link time: they take the block's name
      // before their own.
      spvc_type type = spvc_compiler_get_type_handle(compiler, r.base_type_id);
      const unsigned members = spvc_type_get_num_member_types(type);
      for (unsigned m = 0; m < members; ++m) {
        const char* member = spvc_compiler_get_member_name(compiler, r.base_type_id, m);
        spvc_compiler_set_member_name(compiler, r.base_type_id, m, (block + "_" + (member ? member : "")).c_str());
      }
    }
    spvc_compiler_set_name(compiler, r.base_type_id, block.c_str());
    spvc_compiler_set_name(compiler, r.id, (block + "_regs").c_str());
    spvc_compiler_unset_decoration(compiler, r.id, SpvDecorationBinding);
  }
  // Samplers keep their register(sN); the others take the first free units.
  struct Sampler {
    spvc_reflected_resource resource;
    uint32_t count;
    int unit;
  };
  std::vector<Sampler> samplers;
  std::vector<bool> taken;
  auto take = [&taken](uint32_t first, uint32_t count) {
    if (taken.size() < first + count) taken.resize(first + count, false);
    for (uint32_t u = first; u < first + count; ++u) taken[u] = true;
  };
  for (const spvc_reflected_resource& r : ResourceList(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) {
    Sampler s{r, 1, -1};
    spvc_type type = spvc_compiler_get_type_handle(compiler, r.type_id);
    if (spvc_type_get_num_array_dimensions(type) == 1) s.count = spvc_type_get_array_dimension(type, 0);
    for (const ShaderConstant& f : fixedSamplers) {
      if (r.name && f.name == r.name) s.unit = static_cast<int>(f.index);
    }
    if (s.unit >= 0) take(static_cast<uint32_t>(s.unit), s.count);
    samplers.push_back(s);
  }
  for (Sampler& s : samplers) {
    for (uint32_t first = 0; s.unit < 0; ++first) {
      bool free = true;
      for (uint32_t u = first; u < first + s.count && free; ++u) free = u >= taken.size() || !taken[u];
      if (free) s.unit = static_cast<int>(first);
    }
    take(static_cast<uint32_t>(s.unit), s.count);
    const uint32_t unit = static_cast<uint32_t>(s.unit);
    table->push_back({s.resource.name ? s.resource.name : "", ShaderRegisterSet::Sampler, unit, s.count});
    spvc_compiler_set_name(compiler, s.resource.id, ((vertex ? "tarsk_vs" : "tarsk_s") + std::to_string(unit)).c_str());
    spvc_compiler_unset_decoration(compiler, s.resource.id, SpvDecorationBinding);
  }
}

bool SpirvToGlsl(std::vector<uint32_t> spirv, bool vertex, const std::vector<ShaderConstant>& fixedSamplers,
                 std::string* glsl, std::vector<ShaderConstant>* table, std::string* error) {
  CrossContext context;
  if (!context.Get()) return false;
  spvc_context_set_error_callback(context.Get(), KeepError, error);
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_compiler_options options = nullptr;
  if (spvc_context_parse_spirv(context.Get(), spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
      spvc_context_create_compiler(context.Get(), SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                   &compiler) != SPVC_SUCCESS ||
      spvc_compiler_create_compiler_options(compiler, &options) != SPVC_SUCCESS) {
    return false;
  }
  spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
  spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
  spvc_compiler_install_compiler_options(compiler, options);
  NameResources(compiler, vertex, fixedSamplers, table);
  const char* source = nullptr;
  if (spvc_compiler_compile(compiler, &source) != SPVC_SUCCESS || !source) return false;
  *glsl = source;
  return true;
}

// The offset a block member line declares; -1 when it has none.
long MemberOffset(const std::string& line) {
  const size_t at = line.find("offset = ");
  return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 9, nullptr, 10);
}

// GLSL wants the members of a block with offsets in rising order; the
// register layout gave them in declaration order. The layout put the
// members the stage never reads past the register file: they are left out,
// so the block ends at the last register the stage reads (the rasteriser
// copies a block's whole bound range at every draw that changed it). A
// block left with no member goes as a whole.
void TidyBlockMembers(std::string* glsl, const std::string& block, uint32_t registers) {
  const std::string head = "uniform " + block + "\n{\n";
  const size_t at = glsl->find(head);
  if (at == std::string::npos) return;
  const size_t first = at + head.size();
  const size_t end = glsl->find("\n}", first);
  if (end == std::string::npos) return;
  std::vector<std::string> lines;
  for (size_t p = first; p <= end;) {
    const size_t n = glsl->find('\n', p);
    lines.push_back(glsl->substr(p, n - p));
    p = n + 1;
  }
  for (const std::string& line : lines) {
    if (MemberOffset(line) < 0) return;
  }
  const long fileBytes = 16L * registers;
  std::erase_if(lines, [fileBytes](const std::string& line) { return MemberOffset(line) >= fileBytes; });
  if (lines.empty()) {
    // From the start of the "layout(...) uniform" line to the end of the
    // "} name;" line; nothing refers to the block's instance.
    const size_t declaration = glsl->rfind('\n', at) + 1;
    const size_t close = glsl->find('\n', end + 2);
    glsl->erase(declaration, (close == std::string::npos ? glsl->size() : close + 1) - declaration);
    return;
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return MemberOffset(a) < MemberOffset(b); });
  std::string body;
  for (const std::string& line : lines) body += line + "\n";
  glsl->replace(first, end + 1 - first, body);
}

// Replaces the declaration "in <type> <name>;" by a definition of the name.
void DefineInput(std::string* glsl, const std::string& name, const std::string& value) {
  const size_t at = glsl->find(" " + name + ";\n");
  if (at == std::string::npos) return;
  const size_t line = glsl->rfind('\n', at) + 1;
  if (glsl->compare(line, 3, "in ") != 0) return;
  const std::string type = glsl->substr(line + 3, at - line - 3);
  glsl->replace(line, at + name.size() + 2 - line, "#define " + name + " " + type + "(" + value + ")\n");
}

const char kVertexEpilogue[] =
    "\nvoid main()\n"
    "{\n"
    "    tarsk_main();\n"
    "#ifdef TARSK_D3D_EXTRAS\n"
    "    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(gl_Position, tarsk_clip_planes[i]);\n"
    "#endif\n"
    "    gl_Position.xy += tarsk_pos_fixup.xy * gl_Position.w;\n"
    "}\n";

// Comparison functions 1 never .. 8 always on 8-bit values; 0 (unset) passes.
const char kPixelEpilogue[] =
    "\nvoid main()\n"
    "{\n"
    "    tarsk_main();\n"
    "#ifdef TARSK_D3D_EXTRAS\n"
    "    int f = int(tarsk_alpha_test.x);\n"
    "    float a = floor(clamp(out_COLOR0.a, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    float r = floor(clamp(tarsk_alpha_test.y, 0.0, 1.0) * 255.0 + 0.5);\n"
    "    bool pass = f == 1 ? false : f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r :\n"
    "                f == 6 ? a != r : f == 7 ? a >= r : true;\n"
    "    if (!pass) discard;\n"
    "#endif\n"
    "}\n";

// The Direct3D 9 parts the stage runs after the shader: clip planes and the
// position fix, or the alpha test. Clip planes and the alpha test cost
// every vertex and pixel, so they are compiled in only for draws that use
// them (with TARSK_D3D_EXTRAS defined).
bool AddEpilogue(std::string* glsl, bool vertex) {
  const size_t at = glsl->find("\nvoid main()\n");
  if (at == std::string::npos) return false;
  std::string declarations;
  if (vertex) {
    declarations = "\nuniform vec4 tarsk_pos_fixup;\nuniform vec4 tarsk_clip_planes[6];\nout float gl_ClipDistance[6];\n";
  } else if (glsl->find("out vec4 out_COLOR0;") != std::string::npos) {
    declarations = "\nuniform vec4 tarsk_alpha_test;\n";
  } else {
    return true;
  }
  glsl->replace(at, 13, declarations + "\nvoid tarsk_main()\n");
  *glsl += vertex ? kVertexEpilogue : kPixelEpilogue;
  return true;
}

bool ByRegister(const ShaderConstant& a, const ShaderConstant& b) {
  if (a.set != b.set) return a.set < b.set;
  if (a.index != b.index) return a.index < b.index;
  return a.name < b.name;
}

}  // namespace hlslxl

bool TranslateHlsl(const std::string& preprocessed, const char* entryPoint, DWORD version, ShaderProgramText* program,
                   std::string* error) {
  using namespace hlslxl;
  const bool vertex = (version & 0xFFFF0000u) == 0xFFFE0000u;
  HlslSource source;
  if (!PrepareHlslSource(preprocessed, vertex, &source, error)) return false;
  std::vector<uint32_t> spirv;
  if (!CompileHlslToSpirv(source.text, entryPoint, vertex, &spirv, error)) return false;
  ShaderProgramText out;
  out.version = version;
  if (!LayOutFloatConstants(&spirv, source.floatRegisters, vertex ? kVertexFloatRegisters : kPixelFloatRegisters,
                            &out.constants, error)) {
    return false;
  }
  MarkBuiltInSemantics(&spirv, vertex);
  std::string message;
  if (!SpirvToGlsl(std::move(spirv), vertex, source.samplerRegisters, &out.glsl, &out.constants, &message)) {
    if (error) *error = message.empty() ? "error: the SPIR-V could not be written as GLSL" : message;
    return false;
  }
  TidyBlockMembers(&out.glsl, vertex ? "tarsk_vs_c" : "tarsk_ps_c",
                   vertex ? kVertexFloatRegisters : kPixelFloatRegisters);
  if (!vertex) {
    DefineInput(&out.glsl, "v_VPOS0", "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 0.0)");
    DefineInput(&out.glsl, "v_VFACE0", "gl_FrontFacing ? 1.0 : -1.0");
  }
  if (!AddEpilogue(&out.glsl, vertex)) {
    if (error) *error = "error: the GLSL has no main function";
    return false;
  }
  for (const ShaderConstant& c : source.registerFiles) out.constants.push_back(c);
  std::sort(out.constants.begin(), out.constants.end(), ByRegister);
  *program = std::move(out);
  return true;
}

}  // namespace d3d9
