/*
 * Reads an automation record whose layout grows with the version, converting older forms to the
 * current flags as it goes. Versions above kNewestVersion are refused before anything is read. The
 * curve is requested by key, replacing one already held, and the destructor releases it.
 */
#include "slib/automationrecord.h"

#include "slib/recordreader.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {
constexpr uint32_t kInputOptions = 0xF00000;
constexpr uint32_t kInputOptionDefault = 0x800000;
constexpr uint32_t kRetiredFlags = 0x6000000;  // bits 25 and 26
constexpr uint32_t kLegacyPadding = 4 + 512;
constexpr uint32_t kSourceWithoutOptions = 0x33;
}  // namespace

AutomationRecord::~AutomationRecord() { ReleaseCurve(&curve); }

bool ReadInsertRecord(AutomationRecord* r, StreamReader& reader, uint32_t version) {
  if (version > AutomationRecord::kNewestVersion) return false;
  RecordReader in(reader);
  uint32_t flags = 0, key = 0;
  in.U32(flags);
  in.U32(key);
  if (!in.Ok()) return false;
  r->flags = flags;
  ReleaseCurve(&r->curve);
  RequestCurve(key, &r->curve);
  if (version < 0x1000) return true;
  in.F32(r->rampTime);
  in.F32(r->rampTarget);
  if (version >= 0x1001) {
    in.Skip(kLegacyPadding);
    r->flags &= ~kRetiredFlags;
    if (version < 0x1002) {
      // Old records named a channel through targets 9 to 16.
      r->mu_InsertFlag &= ~AutomationRecord::kChannelBits;
      const uint32_t target = r->GetTarget();
      // Target 12 becomes bit 3, and the target is then set to 1; left alone, target 9 would be
      // applied as a high-pass.
      if (target >= 9 && target <= 16) r->mu_InsertFlag |= 1u << (target - 9);
      if (r->mu_InsertFlag & AutomationRecord::kChannelBits) r->SetTarget(1);
    }
    if ((r->mu_InsertFlag & AutomationRecord::kChannelBits) && r->GetTarget() == 2) r->SetTarget(1);
  }
  if (version >= 0x1003) {
    in.U32(r->mu_InsertFlag);
    // This source ends up with only the default option bit; others keep their options and get the
    // default when none is set.
    if (r->GetInputSource() == kSourceWithoutOptions)
      r->flags = (r->flags & ~0x700000u) | kInputOptionDefault;
    else if (!(r->flags & kInputOptions))
      r->flags |= kInputOptionDefault;
  }
  if (version >= 0x1004) in.F32(r->mf_SmoothFactor);
  return in.Ok();
}

}  // namespace slib
