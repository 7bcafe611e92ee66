#pragma once
// Direct3D 9 HLSL to the GLSL 330 the OpenGL device runs: glslang's HLSL
// front end (in its Direct3D 9 mode) makes SPIR-V, our edits give it the
// register layout and built-ins, SPIRV-Cross writes GLSL, and the stage gets
// the names and the fixed-function parts shaderbytecode.h lists.
#include <string>

#include "shaderbytecode.h"

namespace d3d9 {

// Compiles one entry point of preprocessed source for the stage of version
// (0xFFFE.... vertex, 0xFFFF.... pixel). On success *program holds the
// version, the GLSL and the constant table (sorted by register set, then
// register); on failure *error holds the compiler's message. Thread-safe.
bool TranslateHlsl(const std::string& preprocessed, const char* entryPoint, DWORD version, ShaderProgramText* program,
                   std::string* error);

}  // namespace d3d9
