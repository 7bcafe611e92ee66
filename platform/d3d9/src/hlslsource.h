#pragma once
// Prepares preprocessed Direct3D 9 HLSL for glslang's HLSL front end:
//   - technique blocks (effect-file syntax the front end does not read) are
//     blanked out, keeping the line structure so messages keep line numbers;
//   - global bool constants and int constants with register(iN) live in
//     register files of their own (bN, iN), which the front end would fold
//     into the float constants: their declarations are taken out and every
//     use reads the stage's tarsk_*_b / tarsk_*_i block instead;
//   - the cN register each global asks for is recorded, for the layout.
#include <string>
#include <vector>

#include "shaderbytecode.h"

namespace d3d9 {

struct HlslSource {
  std::string text;                         // what the front end compiles
  std::vector<ShaderConstant> registerFiles;  // bool and int constants, taken out
  std::vector<ShaderConstant> floatRegisters;    // register(cN) of a global: name, N
  std::vector<ShaderConstant> samplerRegisters;  // register(sN) of a sampler: name, N
};

// False with *error set when a declaration cannot be placed (registers
// beyond the file, a whole bool array used without an index).
bool PrepareHlslSource(const std::string& preprocessed, bool vertex, HlslSource* out, std::string* error);

}  // namespace d3d9
