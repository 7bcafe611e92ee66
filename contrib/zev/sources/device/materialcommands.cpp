// Material parameter commands and the material-level uploads of the depth
// and shadow passes.
#include "device/materialcommands.h"

#include <cstring>

#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/viewconstants.h"
#include "kernel/math/matrix44.h"

namespace zev {

namespace {

constexpr uint32_t kNeutralColorRegister = 211;

// A command record read whole from the stream (records follow each other at
// 4-byte steps, so a record with a pointer may sit unaligned in the stream).
template <class Record>
bool ReadRecord(const uint8_t* command, uint32_t size, Record* out) {
  // A record shorter than its type is rejected before any byte is copied, so the caller skips the
  // command. A longer one is accepted and its extra bytes are ignored.
  if (size < sizeof(Record)) return false;
  std::memcpy(out, command, sizeof(Record));
  return true;
}

// Copies sixteen floats without transposing, so the caller must already have the rows in the order
// the matrix type expects.
void ToMatrix(const float in[4][4], mth::Matrix44& out) { std::memcpy(out.m, in, sizeof(out.m)); }

// Fills three vertex registers, 43 to 45, with the layout of the mode flag that is set. The flags
// are tested in the order scalar, point, vector, so the first match wins when several are set.
void RunViewBlock(GraphicsDevice& device, const ViewBlockCommand& c, const ViewConstants& view,
                  const DrawInstance& instance) {
  float (*r)[4] = device.VertexStaging().m_Values;
  if (c.mu8_Mode & ViewBlockCommand::kModeScalar) {
    r[0][0] = view.mf_Vector[0], r[0][1] = view.mf_Vector[1], r[0][2] = view.mf_Vector[2], r[0][3] = c.mf_A;
    r[1][3] = 1.0f / c.mf_A;
    r[2][3] = view.mf_Scalar;
  } else if (c.mu8_Mode & ViewBlockCommand::kModePoint) {
    float world[4][4];
    InstanceWorldMatrix(instance, world);
    float w[3];
    // Moves the instance's point to world space as a row vector, with row 3 adding the
    // translation. With no rotation and a translation of (5, 0, 0), the point (1, 2, 3) becomes
    // (6, 2, 3).
    for (int k = 0; k < 3; ++k) {
      w[k] = instance.mf_Point[0] * world[0][k] + instance.mf_Point[1] * world[1][k] +
             instance.mf_Point[2] * world[2][k] + world[3][k];
    }
    r[0][0] = view.mf_Vector[0], r[0][1] = view.mf_Vector[1], r[0][2] = view.mf_Vector[2];
    r[0][3] = instance.mf_Size * 0.34641f;
    r[1][0] = view.mf_Eye[0], r[1][1] = view.mf_Eye[1], r[1][2] = view.mf_Eye[2], r[1][3] = c.mf_B;
    r[2][0] = w[0], r[2][1] = w[1], r[2][2] = w[2], r[2][3] = view.mf_Scalar + 0.001f;
  } else if (c.mu8_Mode & ViewBlockCommand::kModeVector) {
    r[0][0] = view.mf_Vector[0], r[0][1] = view.mf_Vector[1], r[0][2] = view.mf_Vector[2];
    r[2][3] = c.mf_C;
  } else {
    // With none of the three flags set, the registers keep their earlier values.
    return;
  }
  StageVertexConstants(&device, 43, r, 3);
}

// Takes the view's eye position into the instance's object space through the inverse world matrix
// and writes it to one register of the pixel or vertex stage, as the command chooses.
void RunObjectEye(GraphicsDevice& device, const ObjectEyeCommand& c, const ViewConstants& view,
                  const DrawInstance& instance) {
  mth::Matrix44 world, inverse;
  float w[4][4];
  InstanceWorldMatrix(instance, w);
  ToMatrix(w, world);
  mth::Matrix44::InvertSSE(inverse, world);
  // The fourth component is 1 so that the inverse's translation row takes part. For an instance
  // moved by (10, 0, 0) and an eye at (12, 0, 0), the result is (2, 0, 0, 1).
  const float e[4] = {view.mf_Eye[0], view.mf_Eye[1], view.mf_Eye[2], 1.0f};
  float out[4];
  for (int k = 0; k < 4; ++k) {
    out[k] = e[0] * inverse.m[0][k] + e[1] * inverse.m[1][k] + e[2] * inverse.m[2][k] + e[3] * inverse.m[3][k];
  }
  if (c.mu8_Pixel) {
    device.SetPixelShaderConstants(c.mu8_Register, out, 1);
  } else {
    device.SetVertexShaderConstants(c.mu8_Register, out, 1);
  }
}

void RunViewTexture(GraphicsDevice& device, const ViewTextureCommand& c, const ViewConstants& view) {
  // An index past the view's table names no texture: nothing is bound.
  if (c.mu8_Index >= ViewConstants::kTextureTableSize || c.mu8_Stage >= GraphicsDevice::kPixelStages) return;
  // The stage was checked above because the check inside ApplyStageSampler covers the sampler
  // alone, not this texture call.
  device.SetTexture(c.mu8_Stage, view.mp_Textures[c.mu8_Index]);
  ApplyStageSampler(&device, c.mu8_Stage, c.mp_Sampler);
}

void RunViewMatrix(GraphicsDevice& device, const RegisterCommand& c, const ViewConstants& view) {
  float rows[3][4];
  for (int i = 0; i < 3; ++i) {
    // Transposes while copying: register i receives column i of the matrix. The fourth column is
    // dropped, which is why three registers are enough.
    for (int k = 0; k < 4; ++k) rows[i][k] = view.m_MatrixB.m[k][i];
  }
  device.SetVertexShaderConstants(c.mu8_Register, &rows[0][0], 3);
}

void RunInstanceColors(GraphicsDevice& device, const InstanceColorsCommand& c, const DrawInstance& instance) {
  // An instance has three colours; a longer count stops at them.
  const uint32_t count = c.mu16_Count < 3 ? c.mu16_Count : 3;
  if (count == 0) return;
  float (*r)[4] = device.PixelStaging().m_Values;
  for (uint32_t i = 0; i < count; ++i) {
    // The colour is split in memory order, so its first byte lands in x and its fourth in w. Each
    // byte maps from 0..255 to 0..1; for example, 51 becomes 0.2.
    uint8_t bytes[4];
    std::memcpy(bytes, &instance.mu32_Colors[i], 4);
    for (int k = 0; k < 4; ++k) r[i][k] = static_cast<float>(bytes[k]) / 255.0f;
  }
  StagePixelConstants(&device, c.mu16_First, r, count);
}

// Combines the instance's world matrix with each stored pair of vectors and uploads two registers
// per item, starting at that item's own register.
void RunProjections(GraphicsDevice& device, const ProjectionCommand& c, const DrawInstance& instance) {
  // The count comes from the command stream, so it is clamped before it indexes the fixed item and
  // register arrays.
  const uint32_t count = c.mu8_Count < ProjectionCommand::kMaxItems ? c.mu8_Count : ProjectionCommand::kMaxItems;
  float w[4][4];
  InstanceWorldMatrix(instance, w);
  mth::Matrix44 world, item, product;
  ToMatrix(w, world);
  for (uint32_t i = 0; i < count; ++i) {
    const float* a = c.m_Items[i][0];
    const float* b = c.m_Items[i][1];
    // The two vectors become columns 0 and 1, and the other two columns are those of the identity.
    // The last column is therefore (0, 0, 0, 1), the form an affine multiply relies on.
    const float rows[4][4] = {{a[0], b[0], 0, 0}, {a[1], b[1], 0, 0}, {a[2], b[2], 1, 0}, {a[3], b[3], 0, 1}};
    ToMatrix(rows, item);
    mth::Matrix44::MultiplyAffineSSE(product, world, item);
    float out[2][4];
    for (int j = 0; j < 2; ++j) {
      // Columns 0 and 1 of the product are turned into rows, since each register holds one column.
      for (int k = 0; k < 4; ++k) out[j][k] = product.m[k][j];
    }
    device.SetVertexShaderConstants(c.mu8_Registers[i], &out[0][0], 2);
  }
}

// Uploads eight consecutive registers: the instance's three rows, a constant (0, 0, 0, 1) row that
// completes them to a 4x4 matrix, then the view's matrix as it is stored, without a transpose.
void RunWorldView(GraphicsDevice& device, const RegisterCommand& c, const ViewConstants& view,
                  const DrawInstance& instance) {
  float (*r)[4] = device.VertexStaging().m_Values;
  std::memcpy(r, instance.m_Rows, sizeof(instance.m_Rows));
  r[3][0] = r[3][1] = r[3][2] = 0.0f;
  r[3][3] = 1.0f;
  std::memcpy(r[4], view.m_MatrixA.m, sizeof(view.m_MatrixA.m));
  StageVertexConstants(&device, c.mu8_Register, r, 8);
}

void RunInstanceBlock(GraphicsDevice& device, const RegisterCommand& c, const DrawInstance& instance) {
  float (*r)[4] = device.PixelStaging().m_Values;
  // Block80 and Block32 are called through a non-const reference; the instance and its blocks are
  // just read here.
  DrawInstance& self = const_cast<DrawInstance&>(instance);
  const float scale = instance.mf_Scale;
  // The larger block takes precedence and fills four registers with all components scaled. The
  // smaller one fills two and leaves w unscaled. An instance with neither uploads nothing.
  if (const DrawInstanceBlock80* block = self.Block80()) {
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) r[i][k] = block->m_Vectors[i][k] * scale;
    }
    StagePixelConstants(&device, c.mu8_Register, r, 4);
  } else if (const DrawInstanceBlock32* small = self.Block32()) {
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 3; ++k) r[i][k] = small->m_Vectors[i][k] * scale;
      r[i][3] = small->m_Vectors[i][3];
    }
    StagePixelConstants(&device, c.mu8_Register, r, 2);
  }
}

void RunRenderTargetSet(GraphicsDevice& device, const RegisterCommand& c, ViewConstants& view) {
  const uint8_t index = c.mu8_Register;
  // The view remembers which set is bound, so asking for the same one again costs no device call.
  // The index is recorded after the range check below, so a rejected index leaves that record
  // unchanged.
  if (index == view.mu8_CurrentSet) return;
  // A set the view's table does not hold is not bound.
  if (!view.mp_Sets || index >= view.mu8_SetCount) return;
  view.mu8_CurrentSet = index;
  device.SetRenderTargets(&view.mp_Sets[index], 0x10F);
}

void RunDepthStencil(GraphicsDevice& device, const DepthStencilCommand& c, const ViewConstants& view,
                     const DrawInstance& instance) {
  // A state carried by the command wins; otherwise the view picks one from the instance's pass
  // flags. If that gives null too, the device keeps its present state.
  DepthStencilState* state = c.mp_State ? c.mp_State : view.ChooseDepthStencil(instance.mu32_PassFlags);
  if (state) device.SetDepthStencilState(state);
}

bool RunRenderMask(const RenderMaskCommand& c, const ViewConstants& view) {
  // Passes when the mask has no excluded bit and has every required bit. With required 0x3 and
  // excluded 0x4, mask 0x3 passes, 0x1 fails for a missing bit and 0x7 fails for the excluded one.
  return (c.mu32_Mask & view.mu32_ExcludedMask) == 0 && (c.mu32_Mask & view.mu32_RequiredMask) == view.mu32_RequiredMask;
}

// Walks size bytes of commands from start; false on a veto. A record whose
// size is below its header or runs past the part ends the walk.
bool RunPart(GraphicsDevice& device, const uint8_t* start, uint32_t size, ViewConstants& view,
             const DrawInstance& instance) {
  uint32_t remaining = size;
  const uint8_t* command = start;
  // At least four bytes must be left before the header can be read for the record's size.
  while (remaining >= sizeof(uint32_t)) {
    const uint32_t step = DrawCommandStream::SizeOf(command);
    // A step of zero would never advance, and one above the remainder would wrap the unsigned
    // subtraction below. Ending here counts as success, not as a veto.
    if (step < sizeof(uint32_t) || step > remaining) return true;
    // A veto stops the walk at once, but commands ahead of it have already changed device or view
    // state, so the position of a mask command in the stream matters.
    if (!RunMaterialCommand(device, command, step, view, instance)) return false;
    if (remaining == step) return true;
    command += step;
    remaining -= step;
  }
  return true;
}

}  // namespace

ProjectionCommand::ProjectionCommand() {
  // Clears the whole object, padding included, so its bytes are fully defined when it is copied as
  // raw memory. The header has to be written afterwards or it would be wiped.
  std::memset(this, 0, sizeof(*this));
  mu32_Header = DrawCommandStream::MakeHeader(kCmdProjections, sizeof(ProjectionCommand), false);
}

// Appends one pair of four-float vectors with its first target register, which is kept as a single
// byte. A full command returns false and stays unchanged.
bool ProjectionCommand::AddItem(const float a[4], const float b[4], uint32_t reg) {
  if (mu8_Count >= kMaxItems) return false;
  mu8_Registers[mu8_Count] = static_cast<uint8_t>(reg);
  std::memcpy(m_Items[mu8_Count][0], a, 16);
  std::memcpy(m_Items[mu8_Count][1], b, 16);
  ++mu8_Count;
  return true;
}

// Expands the instance's three stored rows into a 4x4 matrix for row vectors by transposing them:
// the fourth element of each row becomes the translation in row 3, and the last column is (0, 0,
// 0, 1).
void InstanceWorldMatrix(const DrawInstance& instance, float out[4][4]) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = instance.m_Rows[c][r];
    out[r][3] = r == 3 ? 1.0f : 0.0f;
  }
}

void StageVertexConstants(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count) {
  device->StageVertexConstants(first, values, count);
}

void StagePixelConstants(GraphicsDevice* device, uint32_t first, const float (*values)[4], uint32_t count) {
  device->StagePixelConstants(first, values, count);
}

void ApplyStageSampler(GraphicsDevice* device, uint32_t stage, SamplerState* state) {
  // An out-of-range stage is ignored silently.
  if (stage >= GraphicsDevice::kPixelStages) return;
  device->BindSamplerObject(stage, state);
}

// Copies the record into a local of its type and runs it. A false result can come from the render
// mask command alone; unknown kinds and short records are passed over so that the walk continues.
bool RunMaterialCommand(GraphicsDevice& device, const uint8_t* command, uint32_t size, ViewConstants& view,
                        const DrawInstance& instance) {
  switch (DrawCommandStream::KindOf(command)) {
    case kCmdViewBlock: {
      ViewBlockCommand c;
      if (ReadRecord(command, size, &c)) RunViewBlock(device, c, view, instance);
      return true;
    }
    case kCmdObjectEye: {
      ObjectEyeCommand c;
      if (ReadRecord(command, size, &c)) RunObjectEye(device, c, view, instance);
      return true;
    }
    case kCmdViewTexture: {
      ViewTextureCommand c;
      if (ReadRecord(command, size, &c)) RunViewTexture(device, c, view);
      return true;
    }
    case kCmdViewMatrix: {
      RegisterCommand c;
      if (ReadRecord(command, size, &c)) RunViewMatrix(device, c, view);
      return true;
    }
    case kCmdInstanceColors: {
      InstanceColorsCommand c;
      if (ReadRecord(command, size, &c)) RunInstanceColors(device, c, instance);
      return true;
    }
    case kCmdProjections: {
      ProjectionCommand c;
      if (ReadRecord(command, size, &c)) RunProjections(device, c, instance);
      return true;
    }
    case kCmdWorldView: {
      RegisterCommand c;
      if (ReadRecord(command, size, &c)) RunWorldView(device, c, view, instance);
      return true;
    }
    case kCmdInstanceBlock: {
      RegisterCommand c;
      if (ReadRecord(command, size, &c)) RunInstanceBlock(device, c, instance);
      return true;
    }
    case kCmdRenderTargetSet: {
      RegisterCommand c;
      if (ReadRecord(command, size, &c)) RunRenderTargetSet(device, c, view);
      return true;
    }
    case kCmdDepthStencil: {
      DepthStencilCommand c;
      if (ReadRecord(command, size, &c)) RunDepthStencil(device, c, view, instance);
      return true;
    }
    case kCmdRenderMask: {
      RenderMaskCommand c;
      // A mask record too short to read lets the draw through instead of vetoing it.
      return !ReadRecord(command, size, &c) || RunRenderMask(c, view);
    }
    default:
      return true;
  }
}

bool RunMaterialCommands(GraphicsDevice& device, DrawMaterial& material, ViewConstants& view, DrawInstance& instance) {
  const DrawCommandStream& stream = material.m_Commands;
  // An empty part succeeds without touching the stream's byte pointer.
  if (stream.mu16_NormalSize == 0) return true;
  return RunPart(device, stream.mp_Bytes, stream.mu16_NormalSize, view, instance);
}

bool RunLateMaterialCommands(GraphicsDevice& device, DrawMaterial& material, ViewConstants& view,
                             DrawInstance& instance) {
  const DrawCommandStream& stream = material.m_Commands;
  if (stream.mu16_LateSize == 0) return true;
  // The late commands lie directly behind the normal ones in the same buffer, so the normal size
  // is also their offset.
  return RunPart(device, stream.mp_Bytes + stream.mu16_NormalSize, stream.mu16_LateSize, view, instance);
}

void UploadNeutralColor(GraphicsDevice& device, const BlendState* blend, const ViewConstants& view) {
  if (!blend) return;
  static const float kClassColors[3][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}};
  // The class is held in bits 26 to 28. A word of 0x08000000 gives class 2, which selects the
  // all-ones entry at index 1; class 0 uses the view's own colour instead of the table.
  const uint32_t blendClass = (blend->mu32_Word0 >> 26) & 0x7;
  const float* color = nullptr;
  if (blendClass == 0) {
    color = view.mf_Color;
  } else if (blendClass <= 3) {
    color = kClassColors[blendClass - 1];
  } else {
    return;  // classes 4 to 7 have no neutral colour
  }
  device.SetPixelShaderConstants(kNeutralColorRegister, color, 1);
}

void BindExtraTexture(GraphicsDevice& device, DrawMaterial& material, uint32_t stage, uint32_t pixelRegister,
                      uint32_t vertexRegister, const DrawInstance& instance, const ViewConstants& view,
                      uint64_t* defines) {
  UVTransformBlock* block = material.UVBlock();
  // The transform upload needs a block, a level other than 255 and somewhere to store the defines.
  // Otherwise the caller's value is left as it was, while the texture, sampler and scalars below
  // are still set.
  if (block && material.mu8_Level != 255 && defines) {
    float reference[4][4];
    std::memcpy(reference, view.m_View.m, sizeof(reference));
    *defines = block->Upload(&device, instance.m_Rows, reference, view.mf_PlanarScale);
  }
  device.SetTexture(stage, material.mp_ExtraTexture);
  ApplyStageSampler(&device, stage, material.mp_ExtraSampler);
  // Each scalar travels in x of its own register, with the other three components zeroed.
  const float pixel[1][4] = {{material.mf_PixelScalar, 0, 0, 0}};
  StagePixelConstants(&device, pixelRegister, pixel, 1);
  const float vertex[1][4] = {{material.mf_VertexScalar, 0, 0, 0}};
  StageVertexConstants(&device, vertexRegister, vertex, 1);
}

}  // namespace zev
