#pragma once
// The natives behind Stage (group 666), Selection (600), Key (800), Mouse
// (5) and Button (105).
#include <cstdint>

namespace plyx {

struct NativeCall;

void StageNatives(NativeCall& call, uint32_t index);      // group 666
void SelectionNatives(NativeCall& call, uint32_t index);  // group 600
void KeyNatives(NativeCall& call, uint32_t index);        // group 800
void MouseNatives(NativeCall& call, uint32_t index);      // group 5
void ButtonNatives(NativeCall& call, uint32_t index);     // group 105

}  // namespace plyx
