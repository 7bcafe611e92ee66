#pragma once
// Edits of the SPIR-V glslang makes from Direct3D 9 HLSL, before it becomes
// GLSL: the float constants take the Direct3D 9 register layout, and the
// semantics the front end leaves as plain stage variables become built-ins.
#include <cstdint>
#include <string>
#include <vector>

#include "shaderbytecode.h"

namespace d3d9 {

// Lays the members of the "$Global" block out as constant registers: each
// member starts a register (offset 16 * N), a matrix takes one register per
// row or column in its packing, an array element whole registers, a struct
// member registers of its own. Members named in fixed keep those registers;
// the others take the first free run, in declaration order. Appends one
// Float entry per member to *table. False with *error on overlapping or
// out-of-range registers.
bool LayOutFloatConstants(std::vector<uint32_t>* spirv, const std::vector<ShaderConstant>& fixed,
                          uint32_t registerLimit, std::vector<ShaderConstant>* table, std::string* error);

// Turns the vertex stage's POSITION and PSIZE outputs into the clip
// position and point size, and the pixel stage's DEPTH output into the
// fragment depth.
void MarkBuiltInSemantics(std::vector<uint32_t>* spirv, bool vertex);

// The semantic as the naming contract spells it: upper case, with its index
// ("COLOR" is "COLOR0", "SV_Target1" is "COLOR1", "SV_Position" is "POSITION0").
std::string CanonicalSemantic(const std::string& semantic);

}  // namespace d3d9
