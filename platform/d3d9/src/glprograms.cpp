// Stage compiling and program linking.
#include "glprograms.h"

#include <cstdio>
#include <cstring>

#include "glapi.h"
#include "glcontext.h"
#include "gltextures.h"

namespace d3d9::detail {

namespace {

// Compiles GLSL stages, links them in pairs and records what a draw needs to feed the program.
// GlLinkProgram takes two compiled shaders, fixes the fragment outputs, then asks the driver for
// the active inputs, constant blocks and uniform locations. ParseInput turns input names back into
// Direct3D usages through this table. Successful creations and deletions are matched in
// GlCountObject.
constexpr const char* kSemanticNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                          "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                          "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};

// "in_TEXCOORD3" -> usage and index; false for other names.
bool ParseInput(const char* name, GlAttribute* out) {
  if (std::strncmp(name, "in_", 3) != 0) return false;
  name += 3;
  // The position in the table is the D3DDECLUSAGE value, so its order must not change:
  // "in_TEXCOORD3" gives usage 5, index 3.
  for (BYTE usage = 0; usage < sizeof(kSemanticNames) / sizeof(kSemanticNames[0]); ++usage) {
    const size_t length = std::strlen(kSemanticNames[usage]);
    if (std::strncmp(name, kSemanticNames[usage], length) != 0) continue;
    const char* digits = name + length;
    // A digit must follow the name at once, which keeps POSITION from matching "in_POSITIONT0";
    // the loop goes on to POSITIONT.
    if (*digits < '0' || *digits > '9') continue;
    unsigned index = 0;
    while (*digits >= '0' && *digits <= '9') index = index * 10 + static_cast<unsigned>(*digits++ - '0');
    if (*digits != 0 || index > 255) continue;
    out->usage = usage;
    out->usageIndex = static_cast<BYTE>(index);
    return true;
  }
  return false;
}

}  // namespace

uint32_t GlCompileStage(bool vertex, const char* glsl, bool extras) {
  const GLuint shader = glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  // The switch goes right after the version line, which must come first.
  const char* newline = std::strchr(glsl, '\n');
  const char* defineExtras = "#define TARSK_D3D_EXTRAS 1\n";
  if (extras && newline) {
    const char* parts[3] = {glsl, defineExtras, newline + 1};
    // The first part is cut just after its newline; -1 marks the other two as null-terminated.
    const GLint lengths[3] = {static_cast<GLint>(newline + 1 - glsl), -1, -1};
    glShaderSource(shader, 3, parts, lengths);
  } else {
    glShaderSource(shader, 1, &glsl, nullptr);
  }
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    char message[1024] = {};
    glGetShaderInfoLog(shader, sizeof(message) - 1, nullptr, message);
    DeviceLog("d3d9: the driver refused a %s shader: %s", vertex ? "vertex" : "pixel", message);
    glDeleteShader(shader);
    return 0;
  }
  // Counted only on success: a refused shader is deleted above and returned as 0, which
  // GlDeleteStage ignores.
  GlCountObject(1);
  return shader;
}

void GlDeleteStage(uint32_t shader) {
  if (!shader) return;
  glDeleteShader(shader);
  GlCountObject(-1);
}

bool GlLinkProgram(uint32_t vertexShader, uint32_t pixelShader, GlProgram* out) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertexShader);
  glAttachShader(program, pixelShader);
  // Output locations take effect at linking, so they are set before it. out_COLOR2 goes to draw
  // buffer 2, which GlBindTargets ties to colour slot 2.
  for (GLuint i = 0; i < 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "out_COLOR%u", i);
    glBindFragDataLocation(program, i, name);
  }
  glLinkProgram(program);
  // Detached whether or not linking worked, so the program does not keep deleted stages alive and
  // they can be linked into other pairs.
  glDetachShader(program, vertexShader);
  glDetachShader(program, pixelShader);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    char message[1024] = {};
    glGetProgramInfoLog(program, sizeof(message) - 1, nullptr, message);
    DeviceLog("d3d9: the driver cannot link the shaders: %s", message);
    glDeleteProgram(program);
    return false;
  }
  GlProgram p;
  p.program = program;
  GLint attributes = 0;
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &attributes);
  for (GLint i = 0; i < attributes; ++i) {
    char name[64];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    GlAttribute attribute{};
    // Names that do not parse, such as GL's built-in inputs, get no entry.
    if (!ParseInput(name, &attribute)) continue;
    attribute.location = glGetAttribLocation(program, name);
    if (attribute.location >= 0) p.attributes.push_back(attribute);
  }
  static constexpr const char* kBlocks[kConstantBlockCount] = {"tarsk_vs_c", "tarsk_vs_i", "tarsk_vs_b",
                                                               "tarsk_ps_c", "tarsk_ps_i", "tarsk_ps_b"};
  // The block number doubles as its binding point, so the names above must keep the order of
  // GlConstantBlock.
  for (GLuint block = 0; block < kConstantBlockCount; ++block) {
    const GLuint index = glGetUniformBlockIndex(program, kBlocks[block]);
    // A block the program does not use keeps blockBytes at 0.
    if (index == GL_INVALID_INDEX) continue;
    glUniformBlockBinding(program, index, block);
    GLint bytes = 0;
    glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &bytes);
    p.blockBytes[block] = bytes;
  }
  // glUniform1i writes to the current program, so it must be in use while samplers get their
  // units. No program is left bound afterwards.
  glUseProgram(program);
  for (int unit = 0; unit < 16; ++unit) {
    char name[24];
    std::snprintf(name, sizeof(name), "tarsk_s%d", unit);
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) glUniform1i(location, unit);
  }
  for (int unit = 0; unit < 4; ++unit) {
    char name[24];
    std::snprintf(name, sizeof(name), "tarsk_vs%d", unit);
    const GLint location = glGetUniformLocation(program, name);
    // Vertex samplers 0 to 3 land on units 16 to 19, clear of the sixteen pixel samplers.
    if (location >= 0) glUniform1i(location, static_cast<GLint>(kVertexSamplerUnit) + unit);
  }
  glUseProgram(0);
  // A uniform missing from the program gives -1, which glUniform calls ignore.
  p.posFixup = glGetUniformLocation(program, "tarsk_pos_fixup");
  p.clipPlanes = glGetUniformLocation(program, "tarsk_clip_planes");
  p.alphaTest = glGetUniformLocation(program, "tarsk_alpha_test");
  GlCountObject(1);
  *out = std::move(p);
  return true;
}

void GlDeleteProgram(GlProgram& program) {
  if (!program.program) return;
  glDeleteProgram(program.program);
  // Zeroing the name makes a second call do nothing, so the object is not counted off twice.
  program.program = 0;
  GlCountObject(-1);
}

}  // namespace d3d9::detail
