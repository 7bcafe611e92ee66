/*
 * Checks that a shader program's version, GLSL text and constant table survive being written as
 * 32-bit words and read back, and that the reader stays within the byte bound it is given. Both
 * tests start from the same sample program; the second one shortens the bound or overwrites words
 * before reading.
 */
#include <gtest/gtest.h>

#include "../src/shaderbytecode.h"
#include "d3d9/d3dx9.h"

namespace {

d3d9::ShaderProgramText SampleProgram() {
  d3d9::ShaderProgramText p;
  p.version = 0xFFFF0300u;
  p.glsl = "#version 330\nvoid main() {}\n";
  p.constants = {{"g_color", d3d9::ShaderRegisterSet::Float, 4, 2},
                 {"g_map", d3d9::ShaderRegisterSet::Sampler, 1, 1},
                 {"abc", d3d9::ShaderRegisterSet::Bool, 0, 1}};
  return p;
}

TEST(ShaderByteCode, RoundTripsAndKeepsTheTokenShape) {
  const auto words = d3d9::WriteShaderByteCode(SampleProgram());
  ASSERT_FALSE(words.empty());
  const d3d9::UINT bytes = static_cast<d3d9::UINT>(words.size() * 4);
  // The size scan must stop exactly at the last word written, neither at an earlier match nor past
  // it.
  EXPECT_EQ(d3d9::D3DXGetShaderSizeBounded(words.data(), bytes), bytes);

  d3d9::ShaderProgramText read;
  ASSERT_TRUE(d3d9::ReadShaderByteCode(words.data(), bytes, &read));
  EXPECT_EQ(read.version, 0xFFFF0300u);
  EXPECT_EQ(read.glsl, SampleProgram().glsl);
  ASSERT_EQ(read.constants.size(), 3u);
  EXPECT_EQ(read.constants[0].name, "g_color");
  EXPECT_EQ(read.constants[0].index, 4u);
  EXPECT_EQ(read.constants[0].count, 2u);
  EXPECT_EQ(read.constants[1].set, d3d9::ShaderRegisterSet::Sampler);
  EXPECT_EQ(read.constants[2].name, "abc");
}

TEST(ShaderByteCode, DamagedCodeIsRefusedWithinItsBound) {
  const auto words = d3d9::WriteShaderByteCode(SampleProgram());
  const size_t bytes = words.size() * 4;
  d3d9::ShaderProgramText read;
  // A marker text: it must still be there after the refused reads, so a failure leaves the output
  // alone.
  read.glsl = "untouched";
  // Every shorter bound cuts a block or the end token off.
  for (size_t cut = 0; cut < bytes; cut += 4) {
    EXPECT_FALSE(d3d9::ReadShaderByteCode(words.data(), cut, &read)) << cut;
  }
  EXPECT_EQ(read.glsl, "untouched");
  // Any single word overwritten with large values never reads out of bounds.
  for (size_t w = 1; w < words.size(); ++w) {
    for (const d3d9::DWORD value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFEu, 0u}) {
      auto damaged = words;
      damaged[w] = value;
      // The result is ignored because a changed word may still leave readable code; what matters
      // is that the read stays in bounds.
      d3d9::ReadShaderByteCode(damaged.data(), bytes, &read);
    }
  }
}

}  // namespace
