#pragma once
// glslang's HLSL front end, in its Direct3D 9 mode (tex2D on combined
// samplers, the Direct3D 9 semantics), making SPIR-V that keeps every
// stage variable's semantic as a decoration.
#include <cstdint>
#include <string>
#include <vector>

namespace d3d9 {

// False with the front end's message in *error when the source does not
// compile. Thread-safe.
bool CompileHlslToSpirv(const std::string& text, const char* entryPoint, bool vertex, std::vector<uint32_t>* spirv,
                        std::string* error);

}  // namespace d3d9
