// The communication-channel functions (SCR_Com): registration of emitters
// and receivers by the current instance, and the queries through a link id.
#include "script/comchannels.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// --- Plain entries ------------------------------------------------------------------

int64_t ComEmitter(ComLinkId* id, int32_t channel, int32_t param) {
  // An emitter has no maximum and no period of its own; the zeros fill the places that only
  // receivers use.
  ComChannels::Register(SCR_TakeCurrentInstance(), ComChannels::kEmitters, id, static_cast<uint32_t>(channel), 0, 0.0f,
                        param);
  return 0;
}

// Returns the entry so that ComReceiverTo can go on to set its target. The maximum is cut to 16
// bits without clamping: 65537 becomes 1 and -1 becomes 65535.
ComEntry* ComReceiverEntry(Modifier* owner, ComLinkId* id, int32_t channel, int32_t max, float period, int32_t param) {
  return ComChannels::Register(owner, ComChannels::kReceivers, id, static_cast<uint32_t>(channel),
                               static_cast<uint16_t>(max), period, param);
}

int64_t ComReceiver(ComLinkId* id, int32_t channel, int32_t max, float period, int32_t param) {
  ComReceiverEntry(SCR_TakeCurrentInstance(), id, channel, max, period, param);
  return 0;
}

// Registers the receiver as ComReceiver does, then ties it to one emitter. Passing a null emitter
// removes an earlier target and releases the link that went with it.
int64_t ComReceiverTo(Modifier* emitter, ComLinkId* id, int32_t channel, int32_t max, float period, int32_t param) {
  ComEntry* entry = ComReceiverEntry(SCR_TakeCurrentInstance(), id, channel, max, period, param);
  if (entry == nullptr) return 0;
  if (entry->mp_Target == emitter && emitter != nullptr) {
    const ComEntry* linked = entry->mp_Link != nullptr ? ComChannels::Resolve(&entry->mp_Link->m_Emitter) : nullptr;
    // With the target unchanged, the entry is left alone if it has no link yet, if the emitter end
    // no longer resolves, or if that end already belongs to the wanted emitter. Only a link held
    // by some other emitter goes on to be released, so repeating the call with the same emitter
    // does not break a good link.
    if (entry->mp_Link == nullptr || linked == nullptr || linked->mp_Owner == emitter) return 0;
  }
  if (entry->mp_Target != nullptr) {
    // The link and the concurrent modifier go before the new target is stored, so neither is
    // carried over from the old one.
    ComChannels::ReleaseLink(entry);
    entry->mp_Concurrent = nullptr;
  }
  entry->mp_Target = emitter;
  return 0;
}

// Follows id to entry, entry to link, and link to the end asked for. The id may belong to either
// side, since both ends are reached through the shared link. Null when the id or the end does not
// resolve, or the entry has no link.
ComEntry* ComEnd(const ComLinkId* id, bool emitterEnd) {
  SCR_ResetCurrentInstance();
  ComEntry* entry = ComChannels::Resolve(id);
  if (entry == nullptr || entry->mp_Link == nullptr) return nullptr;
  return ComChannels::Resolve(emitterEnd ? &entry->mp_Link->m_Emitter : &entry->mp_Link->m_Receiver);
}

int64_t ComInvalidateLink(const ComLinkId* id) {
  SCR_ResetCurrentInstance();
  ComChannels::ReleaseLink(ComChannels::Resolve(id));
  return 0;
}
Modifier* ComGetEmitterMdf(const ComLinkId* id) {
  const ComEntry* end = ComEnd(id, true);
  return end != nullptr ? end->mp_Owner : nullptr;
}
Modifier* ComGetReceiverMdf(const ComLinkId* id) {
  const ComEntry* end = ComEnd(id, false);
  return end != nullptr ? end->mp_Owner : nullptr;
}
// A result of 0 can mean that there is no emitter end or that its parameter is 0; ComGetEmitterMdf
// tells the two apart when the emitter has an owner.
int64_t ComGetEmitterParam(const ComLinkId* id) {
  const ComEntry* end = ComEnd(id, true);
  return end != nullptr ? end->mi32_Param : 0;
}
int64_t ComGetReceiverParam(const ComLinkId* id) {
  const ComEntry* end = ComEnd(id, false);
  return end != nullptr ? end->mi32_Param : 0;
}
// Read from the entry itself and not through its link, so an entry without a link can still
// answer.
Modifier* ComGetConcurrentMdf(const ComLinkId* id) {
  SCR_ResetCurrentInstance();
  const ComEntry* entry = ComChannels::Resolve(id);
  return entry != nullptr ? entry->mp_Concurrent : nullptr;
}
int64_t ComChannelDecideMax(int32_t channel, int32_t max) {
  SCR_ResetCurrentInstance();
  ComChannels::SetDecideMax(static_cast<uint32_t>(channel), max);
  return 0;
}

// --- Wrappers -----------------------------------------------------------------------

ComLinkId* PopLinkIdVariable() { return static_cast<ComLinkId*>(scriptlib::PopWritable(sizeof(ComLinkId))); }

// Arguments come off in reverse order: parameter, channel, then the id. The id is popped as a
// writable variable because registration receives a pointer to the script's own storage, whereas
// the queries below pop a copy.
AIResult WrapEmitter(AICell* instruction) {
  int32_t channel = 0, param = 0;
  if (!PopArg(&param) || !PopArg(&channel)) return kAIExitAbort;
  ComLinkId* id = PopLinkIdVariable();
  if (id == nullptr) return kAIExitAbort;
  ComEmitter(id, channel, param);
  return AINext(instruction, 1);
}

// Shared by both receiver wrappers. On false some outputs may already be filled, and the callers
// abort without using them.
bool PopReceiverArgs(ComLinkId** id, int32_t* channel, int32_t* max, float* period, int32_t* param) {
  if (!PopArg(param) || !PopArg(period) || !PopArg(max) || !PopArg(channel)) return false;
  *id = PopLinkIdVariable();
  return *id != nullptr;
}

AIResult WrapReceiver(AICell* instruction) {
  ComLinkId* id = nullptr;
  int32_t channel = 0, max = 0, param = 0;
  float period = 0.0f;
  if (!PopReceiverArgs(&id, &channel, &max, &period, &param)) return kAIExitAbort;
  ComReceiver(id, channel, max, period, param);
  return AINext(instruction, 1);
}

AIResult WrapReceiverTo(AICell* instruction) {
  ComLinkId* id = nullptr;
  int32_t channel = 0, max = 0, param = 0;
  float period = 0.0f;
  if (!PopReceiverArgs(&id, &channel, &max, &period, &param)) return kAIExitAbort;
  // Lies below all the other arguments, so it must be popped last. Null does not abort here: it is
  // how a script drops the target.
  Modifier* emitter = SCR_PopModifier();
  ComReceiverTo(emitter, id, channel, max, period, param);
  return AINext(instruction, 1);
}

// Pops the id by value, calls the query given as template argument and pushes its answer cut to 32
// bits. The entry is fixed at compile time, so each query gets a wrapper of its own that fits the
// table.
template <int64_t (*Entry)(const ComLinkId*)>
AIResult WrapIdToInt(AICell* instruction) {
  ComLinkId id{};
  if (!PopArg(&id)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(&id))));
}

// Pushes nothing: the 0 returned by the implementation is not a script result.
AIResult WrapInvalidate(AICell* instruction) {
  ComLinkId id{};
  if (!PopArg(&id)) return kAIExitAbort;
  ComInvalidateLink(&id);
  return AINext(instruction, 1);
}

template <Modifier* (*Entry)(const ComLinkId*)>
AIResult WrapIdToModifier(AICell* instruction) {
  ComLinkId id{};
  if (!PopArg(&id)) return kAIExitAbort;
  return Next(instruction, PushResult(script::ToWord(Entry(&id))));
}

// The maximum was pushed last and so comes off before the channel.
AIResult WrapDecideMax(AICell* instruction) {
  int32_t channel = 0, max = 0;
  if (!PopArg(&max) || !PopArg(&channel)) return kAIExitAbort;
  ComChannelDecideMax(channel, max);
  return AINext(instruction, 1);
}

// Each row pairs the wrapper, which takes its arguments from the script stack, with the plain
// function, which takes them directly. A changed argument list has to be changed in both.
const AILibraryEntry kComEntries[] = {
    {7800, "SCR_ComEmitter", WrapEmitter, Plain(ComEmitter)},
    {7801, "SCR_ComReceiver", WrapReceiver, Plain(ComReceiver)},
    {7802, "SCR_ComGetReceiverMdf", WrapIdToModifier<ComGetReceiverMdf>, Plain(ComGetReceiverMdf)},
    {7803, "SCR_ComGetEmitterMdf", WrapIdToModifier<ComGetEmitterMdf>, Plain(ComGetEmitterMdf)},
    {7804, "SCR_ComInvalidateLink", WrapInvalidate, Plain(ComInvalidateLink)},
    {7806, "SCR_ComChannelDecideMax", WrapDecideMax, Plain(ComChannelDecideMax)},
    {7807, "SCR_ComReceiverTo", WrapReceiverTo, Plain(ComReceiverTo)},
    {7808, "SCR_ComGetConcurrentMdf", WrapIdToModifier<ComGetConcurrentMdf>, Plain(ComGetConcurrentMdf)},
    {7809, "SCR_ComGetReceiverParam", WrapIdToInt<ComGetReceiverParam>, Plain(ComGetReceiverParam)},
    {7810, "SCR_ComGetEmitterParam", WrapIdToInt<ComGetEmitterParam>, Plain(ComGetEmitterParam)},
};

}  // namespace

const AILibraryEntry* SCR_ComFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kComEntries) / sizeof(kComEntries[0]);
  return kComEntries;
}
