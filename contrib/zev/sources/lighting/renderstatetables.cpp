/*
 * Turns constant rows of blend, stencil and depth settings into device state objects once, so that
 * binding a state later is a lookup by number. CreateStateTables expands the rows into
 * descriptors, asks the device for the matching objects and keeps them in one flat array, blend
 * states first, then one depth-stencil state per pair of depth and stencil mode. The setters that
 * take an index look it up there; an index outside the table changes neither the device nor the
 * remembered index. The raster switches use the device pointer without a test, so
 * CreateStateTables has to run before them.
 */
#include "lighting/renderstatetables.h"

#include "d3d9/d3d9.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "lighting/cameramatrix.h"

namespace {

using zev::BlendStateDesc;
using zev::DepthStencilStateDesc;

// Colour factors of the blend descriptor.
enum : uint8_t { Z = 0, O = 1, SC = 2, ISC = 3, SA = 4, ISA = 5, DC = 6, IDC = 7, DA = 8, IDA = 9, F = 10, IF = 11 };
// Alpha factors (their own numbering).
enum : uint8_t { AZ = 0, AO = 1, AISA = 3 };
enum : uint8_t { kAdd = 0, kRevSub = 2, kMin = 4 };
enum : uint8_t { kNeutralNone = 0, kBlack = 1, kWhite = 2, kGrey = 3 };
// Four groups of four channel bits: 0x7777 has the lower three of each group, 0x8888 the top one,
// so kRGB and kA together give kAll.
constexpr uint16_t kAll = 0xFFFF, kRGB = 0x7777, kA = 0x8888, kNone = 0;

// The three alpha fields count only with separateAlpha set; otherwise MakeBlend never reads them.
struct BlendRow {
  bool on;
  uint8_t source, destination, operation;
  bool separateAlpha;
  uint8_t alphaSource, alphaDestination, alphaOperation;
  uint16_t mask;
  uint8_t neutral;
};

constexpr BlendRow kOff{false, O, Z, kAdd, false, 0, 0, 0, kAll, kNeutralNone};
constexpr BlendRow On(uint8_t s, uint8_t d, uint16_t mask = kAll, uint8_t neutral = kNeutralNone, uint8_t op = kAdd) {
  return {true, s, d, op, false, 0, 0, 0, mask, neutral};
}
// The one op argument serves colour and alpha alike, so row 41 takes the minimum for both.
constexpr BlendRow Split(uint8_t s, uint8_t d, uint8_t as, uint8_t ad, uint8_t neutral = kNeutralNone,
                         uint16_t mask = kAll, uint8_t op = kAdd) {
  return {true, s, d, op, true, as, ad, op, mask, neutral};
}
// No blending, but a limited write mask: MakeBlend applies the mask to rows that are off as well.
constexpr BlendRow OffMasked(uint16_t mask) { return {false, O, Z, kAdd, false, 0, 0, 0, mask, kNeutralNone}; }

// A row's position is the number passes use, so inserting or moving a row changes what existing
// callers bind. Some rows are equal on purpose of numbering alone (21 and 27, 22 and 33, 30 and
// 31) and must all stay in place. Row 1, for instance, with a source alpha of 0.25 gives a quarter
// of the source plus three quarters of the target.
constexpr BlendRow kBlendRows[RenderStateTables::kBlendStates] = {
    kOff,                              // 0
    On(SA, ISA),                       // 1
    On(O, ISA),                        // 2
    On(DA, IDA),                       // 3
    On(DA, O),                         // 4
    On(O, O, kAll, kBlack),            // 5
    On(Z, ISC, kAll, kBlack),          // 6
    On(ISA, SA),                       // 7
    On(O, SA),                         // 8
    On(IDA, DA),                       // 9
    On(IDA, O),                        // 10
    On(Z, SC, kAll, kWhite),           // 11
    On(Z, SA),                         // 12
    On(Z, ISA),                        // 13
    On(SA, O, kAll, kBlack),           // 14
    On(DC, SC, kAll, kGrey),           // 15
    On(IDC, O, kAll, kBlack),          // 16
    On(O, ISC, kAll, kBlack),          // 17
    Split(SA, ISA, AZ, AZ),            // 18
    On(F, O),                          // 19
    OffMasked(kNone),                  // 20
    OffMasked(kRGB),                   // 21
    OffMasked(kA),                     // 22
    On(SA, O, kAll, kBlack, kRevSub),  // 23
    On(F, IF),                         // 24
    On(Z, SC, kRGB, kWhite),           // 25
    On(O, O, kRGB, kBlack),            // 26
    OffMasked(kRGB),                   // 27
    On(SA, O, kRGB, kBlack),           // 28
    On(SA, ISA, kRGB),                 // 29
    On(O, Z, kRGB),                    // 30
    On(O, Z, kRGB),                    // 31
    Split(O, Z, AZ, AISA, kBlack, kA), // 32
    OffMasked(kA),                     // 33
    Split(SA, ISA, AO, AO),            // 34
    Split(Z, ISC, AO, AO, kBlack),     // 35
    On(O, ISA, kRGB),                  // 36
    Split(SA, ISA, AZ, AISA),          // 37
    Split(O, ISA, AZ, AISA),           // 38
    Split(SA, O, AZ, AISA, kBlack),    // 39
    Split(O, O, AZ, AISA, kBlack),     // 40
    Split(O, O, AO, AO, kBlack, kAll, kMin),  // 41
    On(ISA, SA, kRGB),                 // 42
};

// Stencil compare functions and operations of the descriptor.
enum : uint8_t { kEqual = 2, kNotEqual = 5, kAlways = 7 };
enum : uint8_t { kKeep = 0, kZero = 1, kReplace = 2, kInvert = 5 };

struct StencilRow {
  bool on;
  uint8_t func, ref, readMask, writeMask, pass, fail, depthFail;
};

// The position is the stencil mode. An operation changes just the bits of writeMask, so a mask of
// 0 leaves the stencil as it is. Mode 14 flips bit 0x40: where it is set the test passes and zero
// clears it, where it is clear the test fails and replace writes it from ref. Mode 7 inverts bit
// 0x02 at each depth failure, so an even number of failures restores it.
constexpr StencilRow kStencilRows[RenderStateTables::kStencilModes] = {
    {false, kAlways, 0, 0xFF, 0xFF, kKeep, kKeep, kKeep},           // 0 off
    {true, kAlways, 0x00, 0x00, 0xFF, kReplace, kKeep, kKeep},      // 1
    {true, kAlways, 0x01, 0xFF, 0xFF, kReplace, kKeep, kKeep},      // 2
    {true, kAlways, 0x81, 0xFF, 0xFF, kReplace, kKeep, kKeep},      // 3
    {true, kEqual, 0x01, 0x01, 0x00, kKeep, kKeep, kKeep},          // 4
    {true, kEqual, 0x82, 0x82, 0x00, kZero, kKeep, kKeep},          // 5
    {true, kAlways, 0x00, 0x00, 0x02, kReplace, kKeep, kKeep},      // 6
    {true, kAlways, 0x03, 0x01, 0x02, kKeep, kKeep, kInvert},       // 7
    {true, kAlways, 0x02, 0x00, 0x02, kReplace, kKeep, kKeep},      // 8
    {true, kAlways, 0x03, 0x00, 0x03, kReplace, kKeep, kKeep},      // 9
    {true, kEqual, 0x03, 0x03, 0x00, kZero, kKeep, kKeep},          // 10
    {true, kEqual, 0x03, 0x03, 0x00, kKeep, kKeep, kKeep},          // 11
    {true, kAlways, 0x40, 0x00, 0x40, kReplace, kKeep, kKeep},      // 12
    {true, kAlways, 0x00, 0x00, 0x40, kReplace, kKeep, kKeep},      // 13
    {true, kEqual, 0x40, 0x40, 0x40, kZero, kReplace, kKeep},       // 14
    {true, kAlways, 0x02, 0x00, 0x42, kReplace, kKeep, kKeep},      // 15
    {true, kAlways, 0x03, 0x00, 0xFF, kReplace, kKeep, kKeep},      // 16
    {true, kAlways, 0x03, 0x03, 0xFF, kReplace, kReplace, kReplace},  // 17
    {true, kAlways, 0x08, 0x00, 0x08, kReplace, kKeep, kKeep},      // 18
    {true, kNotEqual, 0x08, 0x08, 0x00, kKeep, kKeep, kKeep},       // 19
};

// Depth compare (always 7, less-or-equal 3, greater 4) and write per mode.
constexpr struct {
  uint8_t func;
  // Modes 3 and 5 hold the same pair and therefore describe the same depth behaviour under two
  // numbers.
  bool write;
} kDepthRows[RenderStateTables::kDepthModes] = {{7, false}, {3, false}, {4, false}, {7, true}, {3, true}, {7, true}};

// Starts from the descriptor's defaults and overrides just what the row asks for, so a row that is
// off without a neutral colour differs from the default in its write mask at most.
BlendStateDesc MakeBlend(const BlendRow& row) {
  BlendStateDesc desc;
  if (row.on) {
    desc.SetBlendEnable(1);
    desc.SetColorBlend(row.operation, row.source, row.destination, row.neutral);
    if (row.separateAlpha) desc.SetAlphaBlend(row.alphaOperation, row.alphaSource, row.alphaDestination);
  } else if (row.neutral != kNeutralNone) {
    desc.SetColorBlend(row.operation, row.source, row.destination, row.neutral);
  }
  desc.SetColorWriteMask(row.mask);
  return desc;
}

// Neither index is checked here; the loops in CreateStateTables keep both within the tables.
DepthStencilStateDesc MakeDepthStencil(uint32_t depthMode, uint32_t stencilMode) {
  DepthStencilStateDesc desc(0, 0);
  const StencilRow& s = kStencilRows[stencilMode];
  if (s.on) {
    desc.mu32_Word0 |= DepthStencilStateDesc::kStencil;
    desc.mu8_StencilFunc = s.func;
    desc.mu8_StencilRef = s.ref;
    desc.mu8_StencilReadMask = s.readMask;
    desc.mu8_StencilWriteMask = s.writeMask;
    // The operations sit in four-bit fields above bit 16. The upper half is cleared first, so
    // defaults there cannot mix with the new values, and the low half is kept. Mode 14 (pass 1,
    // fail 2, depth fail 0) gives 0x00210000 in the upper half.
    desc.mu32_Word0 = (desc.mu32_Word0 & 0x0000FFFFu) | (static_cast<uint32_t>(s.pass) << 16) |
                      (static_cast<uint32_t>(s.fail) << 20) | (static_cast<uint32_t>(s.depthFail) << 24);
  }
  // The test stays on even for the modes that always pass, because Direct3D writes no depth while
  // the depth test is off; modes 3 and 5 depend on that.
  desc.mu32_Word0 |= DepthStencilStateDesc::kDepthTest;
  if (kDepthRows[depthMode].write) desc.mu32_Word0 |= DepthStencilStateDesc::kDepthWrite;
  desc.SetDepthFunc(kDepthRows[depthMode].func);
  return desc;
}


}  // namespace

bool RenderStateTables::CreateStateTables(zev::GraphicsDevice* device) {
  // Makes a repeated call possible: the references of an earlier table are dropped, and all
  // entries start as null, which the check at the end relies on.
  ReleaseStateTables();
  mp_Device = device;
  mp_DefaultTexture = device->GetDefaultTexture();
  FindDefineMasks();
  for (uint32_t i = 0; i < kBlendStates; ++i) {
    m_Entries[i] = device->BlendStateFor(MakeBlend(kBlendRows[i]));
    // The entries not reached stay null, so the final check sees the failure and empties the
    // table.
    if (!m_Entries[i]) break;
  }
  for (uint32_t depth = 0; depth < kDepthModes; ++depth) {
    for (uint32_t stencil = 0; stencil < kStencilModes; ++stencil)
      m_Entries[kBlendStates + depth * kStencilModes + stencil] =
          device->DepthStencilStateFor(MakeDepthStencil(depth, stencil));
  }
  // One pass finds a failure of either kind. A partly filled table is never kept: the references
  // already taken are given back before false is returned.
  for (void* entry : m_Entries) {
    if (!entry) {
      ReleaseStateTables();
      return false;
    }
  }
  return true;
}

void RenderStateTables::ReleaseStateTables() {
  for (uint32_t i = 0; i < kEntries; ++i) {
    // The entries are untyped pointers, so the position alone tells which type to cast to; this
    // split must match the layout CreateStateTables fills.
    if (i < kBlendStates)
      zev::ReleaseState(static_cast<zev::BlendState*>(m_Entries[i]));
    else
      zev::ReleaseState(static_cast<zev::DepthStencilState*>(m_Entries[i]));
    // Clearing the entry keeps a second call, such as the destructor's, from giving up the same
    // reference twice.
    m_Entries[i] = nullptr;
  }
}

zev::BlendState* RenderStateTables::GetBlendStateByIndex(uint32_t index) const {
  return index < kBlendStates ? static_cast<zev::BlendState*>(m_Entries[index]) : nullptr;
}

zev::DepthStencilState* RenderStateTables::GetDepthStencilStateByIndex(uint32_t depthMode, uint32_t stencilMode) const {
  // Each index is tested on its own, since a bad stencil mode could still land inside the array:
  // depth 0 with stencil 20 would be entry 43 + 20 = 63, which is depth 1 with stencil 0.
  if (depthMode >= kDepthModes || stencilMode >= kStencilModes) return nullptr;
  return static_cast<zev::DepthStencilState*>(m_Entries[kBlendStates + depthMode * kStencilModes + stencilMode]);
}

void RenderStateTables::SetBlendStateByIndex(uint32_t index) {
  // The index is remembered only when a state was really set, so mu32_BlendIndex keeps matching
  // the last state bound through the table.
  if (zev::BlendState* state = GetBlendStateByIndex(index)) {
    mp_Device->SetBlendState(state);
    mu32_BlendIndex = index;
  }
}

uint32_t RenderStateTables::BlendFactorWord(float factor) {
  // A factor of 0.5 gives 127.75, rounded to 128. A factor of 1 gives 255.5, which may round to
  // 256, hence the upper clamp.
  int b = RoundToNearestInt(factor * 255.5f);
  if (b > 255) b = 255;
  if (b < 0) b = 0;
  // The multiplication copies the byte into all four positions: 0x80 becomes 0x80808080.
  return static_cast<uint32_t>(b) * 0x01010101u;
}

// The factor matters to the rows that use F or IF, which are 19 and 24.
void RenderStateTables::SetBlendStateWithFactor(uint32_t index, float factor) {
  if (zev::BlendState* state = GetBlendStateByIndex(index)) {
    mp_Device->SetBlendStateWithFactor(state, BlendFactorWord(factor));
    mu32_BlendIndex = index;
  }
}

void RenderStateTables::SetDepthStencilStateByIndex(uint32_t depthMode, uint32_t stencilMode) {
  if (zev::DepthStencilState* state = GetDepthStencilStateByIndex(depthMode, stencilMode)) {
    mp_Device->SetDepthStencilState(state);
    mu32_DepthMode = depthMode;
    mu32_StencilMode = stencilMode;
  }
}

void RenderStateTables::ResetRasterState(uint32_t blendIndex, uint32_t depthMode, uint32_t stencilMode) {
  SetCullMode(0, 0);
  SetWireframe(false);
  SetAlphaTestEnable(false);
  SetDepthStencilStateByIndex(depthMode, stencilMode);
  SetBlendStateByIndex(blendIndex);
}

void RenderStateTables::SetAlphaTestEnable(bool on) { mp_Device->SetAlphaTestEnable(on); }

void RenderStateTables::SetWireframe(bool on) { mp_Device->SetWireframe(on); }

void RenderStateTables::SetCullMode(uint32_t cull, uint32_t frontFlag) {
  // The device's cached choice: 0 none, 1 counter-clockwise, 2 clockwise.
  uint8_t mode = 0;
  // With cull set and frontFlag 1 the mode is 1 in a normal view and 2 in a mirrored one. The
  // mirror flag is read at the call, so changing it takes effect with the next SetCullMode.
  if (cull != 0) mode = ((frontFlag != 0) != mb_Mirror) ? 1 : 2;
  if (mode == mp_Device->GetCullMode()) return;
  mp_Device->SetCullState(mode);
}
