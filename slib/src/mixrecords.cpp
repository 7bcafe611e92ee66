/*
 * Owns, copies and reads the records of a mix: group definitions with their inserts and sends, the
 * sends' optional curves, and the ducking parameters. Inserts and sends are copied deeply, while
 * curves pass through ShareCurve. The readers for nested records work on one shared stream, so the
 * order of the reads is the format itself. A reader that returns false may leave a group or send
 * partly filled.
 */
#include "slib/mixrecords.h"

#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/groupinserts.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"

namespace slib {

void SendRecord::CopyFrom(const SendRecord& other) {
  mu_Flags = other.mu_Flags;
  mi_Level = other.mi_Level;
  // Each send releases its curve when deleted, so a plain pointer copy would make two sends
  // release the same one.
  ShareCurve(&curve, other.curve);
}

SendRecord* SendRecord::Clone() const {
  SendRecord* copy = NewSendRecord();
  if (copy) copy->CopyFrom(*this);
  return copy;
}

void SendRecord::ReleaseCurve() { slib::ReleaseCurve(&curve); }

// Both the flag and a curve are needed; if the flag is set while the curve is null, the fixed
// level is used and x is ignored.
int32_t SendRecord::Evaluate(float x) const {
  return curve && (mu_Flags & kFromCurve) ? CurveLevel(curve, x) : mi_Level;
}

SendRecord* NewSendRecord() { return mem::New<SendRecord>(); }

void DeleteSendRecord(SendRecord* send) {
  if (!send) return;
  send->ReleaseCurve();
  mem::Delete(send);
}

void GroupDef::ClearInserts() {
  for (uint32_t i = 0; i < mi_InsertCount; ++i)
    if (inserts && inserts[i]) {
      inserts[i]->Clear();
      DeleteGroupInsert(inserts[i]);
    }
  if (inserts) mem::GetAllocator()->Free(inserts);
  // AppendInsert resumes from these two values, so both must be reset for it to begin a new array.
  inserts = nullptr;
  mi_InsertCount = 0;
}

void GroupDef::Clear() {
  ClearInserts();
  for (SendRecord*& send : mapo_GroupAuxSend) {
    DeleteSendRecord(send);
    send = nullptr;
  }
  mu_GroupId = 0;
  mu_OutputId = 0;
  mi_GroupLevel = 0;
  mu_Flags = 0;
}

// Null entries are skipped, and with duplicate slots the first one wins.
GroupInsert* GroupDef::FindInsert(uint32_t slot) const {
  for (uint32_t i = 0; i < mi_InsertCount; ++i)
    if (inserts[i] && inserts[i]->GetSlot() == slot) return inserts[i];
  return nullptr;
}

// Takes ownership of the insert only when it returns true; otherwise the caller still has to
// delete it. The Realloc result is tested before it replaces the array pointer, so the old list is
// not lost.
bool GroupDef::AppendInsert(GroupInsert* insert) {
  auto* grown = static_cast<GroupInsert**>(
      mem::GetAllocator()->Realloc(inserts, sizeof(GroupInsert*) * (mi_InsertCount + 1)));
  if (!grown) return false;
  inserts = grown;
  inserts[mi_InsertCount++] = insert;
  return true;
}

void GroupDef::CopyFrom(const GroupDef& def) {
  // ClearInserts below would otherwise destroy the very inserts that are to be cloned.
  if (&def == this) return;
  mu_GroupId = def.mu_GroupId;
  mu_OutputId = def.mu_OutputId;
  mi_GroupLevel = def.mi_GroupLevel;
  mu_Flags = def.mu_Flags;
  ClearInserts();
  for (uint32_t i = 0; i < def.mi_InsertCount; ++i) {
    GroupInsert* clone = def.inserts[i] ? def.inserts[i]->Clone() : nullptr;
    // An insert that cannot be cloned or appended is left out and the copy goes on, so the result
    // can be shorter than its source.
    if (clone && !AppendInsert(clone)) DeleteGroupInsert(clone);
  }
  for (uint32_t s = 0; s < kSendCount; ++s) {
    const SendRecord* from = def.mapo_GroupAuxSend[s];
    SendRecord*& to = mapo_GroupAuxSend[s];
    // An existing send is reused, a missing one is cloned, and one the source does not have is
    // deleted.
    if (from && to)
      to->CopyFrom(*from);
    else if (from)
      to = from->Clone();
    else if (to) {
      DeleteSendRecord(to);
      to = nullptr;
    }
  }
}

DuckingParams::~DuckingParams() { ReleaseCurve(&curve); }

bool ReadSendRecord(SendRecord* send, StreamReader& reader) {
  RecordReader in(reader);
  uint32_t version = 0, flags = 0, key = 0;
  in.U32(version);
  in.U32(flags);
  // The first layout kept the override and absolute bits elsewhere.
  if (version == 0) flags = ((flags & 0x2) ? SendRecord::kOverride : 0) | ((flags & 0x20) ? SendRecord::kAbsolute : 0);
  in.I32(send->mi_Level);
  if (version < 2) in.Skip(4);
  // The stored bit is ignored and set again only for a nonzero key, so flag and key cannot
  // disagree.
  flags &= ~SendRecord::kFromCurve;
  in.U32(key);
  if (version < 2) in.Skip(4);
  // One check covers the reads above. On failure mi_Level may have changed, but flags and curve
  // have not.
  if (!in.Ok()) return false;
  if (key != 0) {
    flags |= SendRecord::kFromCurve;
    RequestCurve(key, &send->curve);
  }
  send->mu_Flags = flags;
  return true;
}

// Expects a cleared definition: inserts are appended to those already there, and a send marked
// absent leaves its slot as it was.
bool ReadGroupDefinition(GroupDef* def, StreamReader& reader) {
  RecordReader in(reader);
  uint32_t version = 0, count = 0;
  in.U32(version);
  in.U32(def->mu_GroupId);
  in.I32(def->mu_OutputId);
  in.I32(def->mi_GroupLevel);
  in.U32(count);
  // A negative output id is accepted; only ids from 0 up are checked against kGroupCount.
  if (!in.Ok() || def->mu_GroupId >= kGroupCount || (def->mu_OutputId >= 0 && def->mu_OutputId >= int32_t{kGroupCount}))
    return false;
  // Every insert entry holds at least its slot word.
  if (!in.CanHold(count, 4)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t slot = 0;
    if (!in.U32(slot)) return false;
    GroupInsert* insert = CreateGroupInsert(slot);
    // An unknown slot has no payload length to step over: the rest of the
    // record cannot be read.
    if (!insert) return false;
    // The insert joins the definition before its payload is read, so after a failed Read it is
    // still owned and Clear will delete it.
    if (!def->AppendInsert(insert)) {
      DeleteGroupInsert(insert);
      return false;
    }
    if (!insert->Read(reader)) return false;
  }
  for (SendRecord*& send : def->mapo_GroupAuxSend) {
    uint32_t present = 0;
    if (!in.U32(present)) return false;
    if (!present) continue;
    if (!send) send = NewSendRecord();
    if (!send || !ReadSendRecord(send, reader)) return false;
  }
  // Version 0 has no flags word and leaves mu_Flags unchanged.
  if (version != 0) in.U32(def->mu_Flags);
  return in.Ok();
}

bool ReadDuckingParams(DuckingParams* p, StreamReader& reader) {
  RecordReader in(reader);
  uint32_t version = 0, key = 0;
  if (!in.U32(version) || version != 0) return false;
  // Reading into a local leaves the caller's parameters untouched when the record is short; the
  // curve is requested only after that check.
  DuckingParams read;
  in.U32(read.outOfRangeMode);
  in.U32(read.noApply);
  in.U32(read.inputKind);
  in.F32(read.smoothing);
  in.F32(read.glideTime);
  in.F32(read.glideTarget);
  in.U32(key);
  if (!in.Ok()) return false;
  p->outOfRangeMode = read.outOfRangeMode;
  p->noApply = read.noApply;
  p->inputKind = read.inputKind;
  p->smoothing = read.smoothing;
  p->glideTime = read.glideTime;
  p->glideTarget = read.glideTarget;
  RequestCurve(key, &p->curve);
  return true;
}

}  // namespace slib
