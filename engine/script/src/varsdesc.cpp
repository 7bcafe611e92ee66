/*
 * Loads, copies, searches and frees the descriptions of script variables, and converts the buffers
 * they describe between stored keys and live object words. A description lists entries with type,
 * offset and size, may hold an initial buffer, and nests further descriptions for structures.
 * Buffer operations go through Walk, which hands each variable's bytes to a visitor. For the
 * initial buffer the order is load, request resources, then resolve them; ResolveBuffer handles
 * the other references. Resource words hold counted references, which AddRefs and ReleaseRefs
 * adjust for a whole buffer.
 */
#include "script/varsdesc.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/materials.h"
#include "script/decodedcode.h"
#include "script/functionregistry.h"
#include "script/scripttriggers.h"
#include "script/scriptword.h"
#include "script/worldlink.h"
#include "world/gao.h"

namespace {

// Nesting deeper than this is damaged data, not a structure.
constexpr uint32_t kMaxNesting = 16;
// A description starts with one of these markers or, in the old format, directly with its variable
// count. The first marker is followed by base and count, the second by a version as well.
constexpr uint32_t kMarkerBase = 0xC0DEC0DE;
constexpr uint32_t kMarkerVersion = 0xC0DEC0DF;

// Stays set across loads until VarsDesc_ResetOldFormatSeen clears it, so one check can cover a
// whole batch.
bool g_OldFormatSeen = false;

// Words of these types hold counted references to loaded objects, which the resolve, add and
// release walks below handle.
bool IsResourceType(uint32_t type) {
  return type == 0x210000 || type == 0x370000 || type == 0x4A0000 || type == 0x4C0000;
}

// Resource types with a loader and a release of their own.
bool HasTypeLoader(uint32_t type) { return type == kAIVarMaterialList; }

// One reference of a resource word dropped through its type's release.
void ReleaseResource(uint32_t type, void* object) {
  if (object == nullptr) return;
  if (type == kAIVarMaterialList)
    ReleaseMaterialListReference(object);
  else if (loa::Interface* loader = loa::g_pInterface)
    loader->Release(object);
}

bool IsReferenceType(uint32_t type) {
  const AIFunctionRecord* record = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(type));
  // The id is compared as well, so a lookup that lands on another type's record does not count.
  return record != nullptr && record->mu32_Id == type && (record->mu32_Flags & 0x2) != 0;
}

// Says whether the stored entry carries a nested word. A wrong answer would shift everything read
// after it by 4 bytes.
bool HasNested(uint32_t type, uint32_t version) {
  return type == kAIVarStruct || (type == kAIVarDynArray && version >= 2);
}

// Bytes a variable occupies in its block: a by-reference variable holds
// only an address.
uint32_t StorageSize(const AIVarEntry& entry) {
  return (entry.mu16_Flags & (AIVarEntry::kFlagByReference | AIVarEntry::kFlagArrayByReference)) ? 4 : entry.mu32_Size;
}

AIVarsDesc* LoadDesc(scriptio::Reader& reader, int64_t firstWord, uint32_t depth);

bool LoadEntry(scriptio::Reader& reader, AIVarsDesc* desc, uint8_t* used, uint32_t version, uint32_t depth) {
  // Entries are stored in any order, each naming the slot it fills. As many entries are read as
  // there are slots and none may repeat, so a load without failure fills them all.
  uint32_t slot = 0;
  if (!reader.U32(&slot, "slot")) return false;
  if (slot >= desc->mu32_Count) return reader.Fail("variable slot index out of range");
  if (used[slot]) return reader.Fail("variable slot used twice");
  used[slot] = 1;
  AIVarEntry& entry = desc->mp_Entries[slot];
  reader.U32(&entry.mu32_Type, "type");
  // The value for version 0 data, which stores no second type.
  entry.mu32_Type2 = 0x10000;
  if (version >= 1) reader.U32(&entry.mu32_Type2, "type2");
  if (version >= 2) reader.Skip(4);
  reader.U32(&entry.mu32_Offset, "offset");
  reader.U32(&entry.mu32_Size, "size");
  for (uint32_t& dim : entry.mau32_Dims) reader.U32(&dim, "dim");
  uint32_t nameLength = 0, skips[3] = {};
  reader.U32(&nameLength, "name length");
  for (uint32_t& skip : skips) reader.U32(&skip, "skip length");
  reader.U16(&entry.mu16_Flags, "flags");
  reader.Bytes(entry.mau8_Bytes, 2, "bytes");
  reader.U32(&entry.mu32_Extra, "extra");
  // The reads above go unchecked one by one because the reader remembers a failure; nothing read
  // may be used as a length before this check.
  if (reader.Failed()) return false;
  if (nameLength > reader.Remaining()) return reader.Fail("variable name longer than the data");
  // The extra byte is for the terminator and gives even an empty name a block, so a null name
  // means a slot that was never loaded, which CheckPlacement relies on.
  entry.mpsz_Name = reinterpret_cast<char*>(scriptio::NewBytes(size_t{nameLength} + 1));
  if (entry.mpsz_Name == nullptr) return reader.Fail("out of memory");
  if (!reader.Bytes(entry.mpsz_Name, nameLength, "name")) return false;
  // Summed in 64 bits, since three 32-bit lengths could wrap round to a small total and pass the
  // check.
  const uint64_t skipped = uint64_t{skips[0]} + skips[1] + skips[2];
  if (skipped > reader.Remaining()) return reader.Fail("variable block runs past the data");
  reader.Skip(static_cast<uint32_t>(skipped));
  if (HasNested(entry.mu32_Type, version)) {
    uint32_t word = 0;
    if (!reader.U32(&word, "nested")) return false;
    if (word != kAIVarNoNested) {
      if (depth + 1 >= kMaxNesting) return reader.Fail("structures nested too deeply");
      // The word already read is the nested description's own first word, so it is handed on. An
      // empty nested description comes back null without a failure, hence the reader is asked
      // below and not the pointer.
      entry.mp_Nested = LoadDesc(reader, word, depth + 1);
    }
  }
  return !reader.Failed();
}

bool CheckPlacement(scriptio::Reader& reader, const AIVarsDesc* desc) {
  const uint32_t base = VarsDesc_BaseOf(desc);
  for (uint32_t i = 0; i < desc->mu32_Count; ++i) {
    const AIVarEntry& entry = desc->mp_Entries[i];
    if (entry.mpsz_Name == nullptr) return reader.Fail("variable slot missing");
    // With base 100 and a 16-byte block, a 4-byte variable at offset 112 just fits (12 + 4 = 16)
    // and one at 113 fails. The offset is compared with the base first, because the unsigned
    // difference would wrap.
    if (entry.mu32_Offset < base || uint64_t{entry.mu32_Offset - base} + StorageSize(entry) > desc->mu32_BufferSize)
      return reader.Fail("variable outside its block");
  }
  return true;
}

// Reads the first word itself when firstWord is negative; the parameter has 64 bits so that any
// 32-bit word, markers included, can be passed. Null means either a failure or an empty
// description, and the reader's state tells which.
AIVarsDesc* LoadDesc(scriptio::Reader& reader, int64_t firstWord, uint32_t depth) {
  uint32_t first = 0;
  if (firstWord >= 0) {
    first = static_cast<uint32_t>(firstWord);
  } else if (!reader.U32(&first, "pt_Vars")) {
    return nullptr;
  }
  auto* desc = scriptio::NewArray<AIVarsDesc>(1);
  if (desc == nullptr) {
    reader.Fail("out of memory");
    return nullptr;
  }
  uint32_t version = 0;
  if (first == kMarkerBase || first == kMarkerVersion) {
    reader.U32(&desc->mu32_Base, "base");
    reader.U32(&desc->mu32_Count, "count");
    if (first == kMarkerVersion) reader.U32(&version, "version");
  } else {
    // In the old format the word is the count itself, with all bits set standing for no variables.
    // The base stays as allocated.
    desc->mu32_Count = first == 0xFFFFFFFF ? 0 : first;
    g_OldFormatSeen = true;
  }
  // The smallest stored entry is 52 bytes.
  if (reader.Fits(desc->mu32_Count, 52, "variable count larger than the data") && desc->mu32_Count != 0) {
    desc->mp_Entries = scriptio::NewArray<AIVarEntry>(desc->mu32_Count);
    uint8_t* used = scriptio::NewBytes(desc->mu32_Count);
    if (desc->mp_Entries == nullptr || used == nullptr) reader.Fail("out of memory");
    for (uint32_t i = 0; !reader.Failed() && i < desc->mu32_Count; ++i) LoadEntry(reader, desc, used, version, depth);
    scriptio::FreeBlock(used);
  }
  reader.U32(&desc->mu32_BufferSize, "buffer size");
  reader.U32(&desc->mu32_InitSize, "init size");
  // An initial buffer is stored when both sizes are non-zero. It is read in whole words, so a size
  // of 10 would read 8 bytes into a block of 10.
  if (!reader.Failed() && desc->mu32_InitSize != 0 && desc->mu32_BufferSize != 0) {
    const uint32_t words = desc->mu32_BufferSize / 4;
    if (reader.Fits(words, 4, "initial buffer larger than the data")) {
      desc->mp_Init = scriptio::NewBytes(desc->mu32_BufferSize);
      if (desc->mp_Init == nullptr) {
        reader.Fail("out of memory");
      } else if (reader.Stream().ReadArray32(desc->mp_Init, words,
                                             "reinterpret_cast<u32*>(pt_Vars->p_BufferInit)") != words * 4) {
        reader.Fail("data ends early");
      }
    }
  }
  if (!reader.Failed()) CheckPlacement(reader, desc);
  if (reader.Failed() ||
      (desc->mu32_BufferSize == 0 && desc->mp_Init == nullptr && desc->mu32_Count == 0)) {
    // Frees a half-loaded description too: FreeDesc copes with missing entries, names and buffers.
    VarsDesc_Free(&desc);
    return nullptr;
  }
  return desc;
}

// Calls visit(entry, bytes) for every variable of a buffer, structures
// element by element with their nested description (and not themselves).
template <class Visit>
void Walk(const AIVarsDesc* desc, uint8_t* buffer, uint32_t base, uint32_t size, Visit& visit, uint32_t depth = 0) {
  // Buffer and size may be those of an instance and not the description's own. Variables that do
  // not lie wholly inside the size given are passed over, and a null buffer means nothing to do.
  if (desc == nullptr || buffer == nullptr || depth >= kMaxNesting) return;
  for (uint32_t i = 0; i < desc->mu32_Count; ++i) {
    const AIVarEntry& entry = desc->mp_Entries[i];
    if (entry.mu32_Offset < base || uint64_t{entry.mu32_Offset - base} + entry.mu32_Size > size) continue;
    uint8_t* bytes = buffer + (entry.mu32_Offset - base);
    if (entry.mu32_Type == kAIVarStruct) {
      const AIVarsDesc* nested = entry.mp_Nested;
      // A structure entry may be an array: 48 bytes with a nested block of 16 visit three
      // elements. Without a nested description, or with an empty one, it is skipped, which also
      // avoids dividing by zero.
      const uint32_t element = nested != nullptr ? nested->mu32_BufferSize : 0;
      if (element == 0) continue;
      for (uint32_t k = 0; k < entry.mu32_Size / element; ++k)
        Walk(nested, bytes + uint64_t{k} * element, VarsDesc_BaseOf(nested), element, visit, depth + 1);
      continue;
    }
    visit(entry, bytes);
  }
}

template <class Visit>
void ForEachWord(const AIVarEntry& entry, uint8_t* bytes, Visit visit) {
  // The visitor gets each word and returns what should stand there. An unchanged word is not
  // written, so counting or reading visitors leave the buffer untouched. Bytes are copied because
  // the variable may not be aligned; a tail shorter than 4 bytes is not visited.
  for (uint32_t at = 0; at + 4 <= entry.mu32_Size; at += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + at, 4);
    const uint32_t changed = visit(word);
    if (changed != word) std::memcpy(bytes + at, &changed, 4);
  }
}

// Works on an aligned copy of each whole element and writes it back every time, so changes the
// callback makes to the copy take effect.
template <class T, class Each>
void ForEachElement(const AIVarEntry& entry, uint8_t* bytes, Each each) {
  for (uint32_t at = 0; at + sizeof(T) <= entry.mu32_Size; at += sizeof(T)) {
    T value;
    std::memcpy(&value, bytes + at, sizeof(T));
    each(&value);
    std::memcpy(bytes + at, &value, sizeof(T));
  }
}

// Frees the description with all it owns, nested ones included. References held by words of the
// initial buffer are not dropped here; VarsDesc_ReleaseRefs does that for a buffer.
void FreeDesc(AIVarsDesc* desc, uint32_t depth) {
  if (desc == nullptr) return;
  // Objects that arrived for requests but never went into the buffer.
  for (uint32_t i = 0; desc->mp_Requests != nullptr && i < desc->mu32_RequestCount; ++i)
    ReleaseResource(desc->mp_Requests[i].mu32_Type, desc->mp_Requests[i].mp_Object);
  scriptio::FreeBlock(desc->mp_Requests);
  for (uint32_t i = 0; desc->mp_Entries != nullptr && i < desc->mu32_Count; ++i) {
    AIVarEntry& entry = desc->mp_Entries[i];
    if (depth < kMaxNesting) FreeDesc(entry.mp_Nested, depth + 1);
    scriptio::FreeBlock(entry.mpsz_Name);
  }
  scriptio::FreeBlock(desc->mp_Entries);
  scriptio::FreeBlock(desc->mp_Init);
  scriptio::FreeBlock(desc);
}

AIVarsDesc* CopyDesc(const AIVarsDesc* source, uint32_t depth) {
  if (source == nullptr || depth >= kMaxNesting) return nullptr;
  auto* copy = scriptio::NewArray<AIVarsDesc>(1);
  if (copy == nullptr) return nullptr;
  *copy = *source;
  // The plain copy above brought the source's pointers along. They are cleared before anything can
  // fail, otherwise freeing a half-made copy would free the source's blocks.
  copy->mp_Requests = nullptr;
  copy->mu32_RequestCount = 0;
  copy->mp_Init = nullptr;
  copy->mp_Entries = nullptr;
  bool ok = true;
  if (source->mp_Init != nullptr) {
    copy->mp_Init = scriptio::NewBytes(source->mu32_BufferSize);
    ok = copy->mp_Init != nullptr;
    // Copies the bytes alone: resource words arrive as they are and no reference is added for
    // them.
    if (ok) std::memcpy(copy->mp_Init, source->mp_Init, source->mu32_BufferSize);
  }
  if (ok && source->mu32_Count != 0) {
    copy->mp_Entries = scriptio::NewArray<AIVarEntry>(source->mu32_Count);
    ok = copy->mp_Entries != nullptr;
    for (uint32_t i = 0; ok && i < source->mu32_Count; ++i) {
      AIVarEntry& entry = copy->mp_Entries[i];
      entry = source->mp_Entries[i];
      entry.mp_Link = nullptr;
      entry.mpsz_Name = scriptio::DupText(source->mp_Entries[i].mpsz_Name);
      entry.mp_Nested = CopyDesc(source->mp_Entries[i].mp_Nested, depth + 1);
      // A nested description that could not be copied, for lack of memory or for depth, fails the
      // whole copy; one that was null in the source is fine.
      ok = entry.mpsz_Name != nullptr && (source->mp_Entries[i].mp_Nested == nullptr || entry.mp_Nested != nullptr);
    }
  } else {
    copy->mu32_Count = ok ? 0 : copy->mu32_Count;
  }
  if (!ok) {
    if (copy->mp_Entries == nullptr) copy->mu32_Count = 0;
    FreeDesc(copy, depth);
    return nullptr;
  }
  return copy;
}

}  // namespace

AIVarsDesc* VarsDesc_Load(scriptio::Reader& reader, int64_t firstWord) { return LoadDesc(reader, firstWord, 0); }
bool VarsDesc_OldFormatSeen() { return g_OldFormatSeen; }
void VarsDesc_ResetOldFormatSeen() { g_OldFormatSeen = false; }

void VarsDesc_Free(AIVarsDesc** slot) {
  if (slot == nullptr) return;
  // A description loaded later may come to lie where this one was.
  AIDecodedCode::Forget();
  FreeDesc(*slot, 0);
  *slot = nullptr;
}

AIVarsDesc* VarsDesc_Copy(const AIVarsDesc* description) { return CopyDesc(description, 0); }

// An unknown base counts as 0, so offsets are then taken directly from the start of the block.
uint32_t VarsDesc_BaseOf(const AIVarsDesc* description) {
  return description == nullptr || description->mu32_Base == AIVarsDesc::kUnknownBase ? 0 : description->mu32_Base;
}

// Gives the first entry whose name matches without regard to case. Nested descriptions are not
// searched, and the entry remains the description's own.
AIVarEntry* VarsDesc_FindEntry(const AIVarsDesc* description, const char* name) {
  if (description == nullptr || name == nullptr) return nullptr;
  for (uint32_t i = 0; i < description->mu32_Count; ++i) {
    AIVarEntry& entry = description->mp_Entries[i];
    if (entry.mpsz_Name != nullptr && scriptio::EqualNoCase(entry.mpsz_Name, name)) return &entry;
  }
  return nullptr;
}

void VarsDesc_RequestResources(AIVarsDesc* description, uint32_t requester) {
  // Runs once per description: after resolving, the words are objects and no longer keys, and with
  // requests pending a second array would replace the one still being filled.
  if (description == nullptr || description->mb_ResourcesResolved || description->mp_Requests != nullptr) return;
  uint32_t count = 0;
  auto counter = [&count](const AIVarEntry& entry, uint8_t* bytes) {
    if (!HasTypeLoader(entry.mu32_Type)) return;
    ForEachWord(entry, bytes, [&count](uint32_t key) -> uint32_t {
      if (key != 0) ++count;
      return key;
    });
  };
  // A first walk counts the keys so the array can be allocated in one piece. It must not move
  // afterwards, since the service is given the address of each request's object word.
  Walk(description, description->mp_Init, VarsDesc_BaseOf(description), description->mu32_BufferSize, counter);
  materials::ServicesInterface* materialServices = materials::g_pServices.Get();
  if (count == 0 || materialServices == nullptr) return;
  description->mp_Requests = scriptio::NewArray<AIVarRequest>(count);
  if (description->mp_Requests == nullptr) return;
  description->mu32_RequestCount = count;
  uint32_t at = 0;
  auto request = [&](const AIVarEntry& entry, uint8_t* bytes) {
    if (!HasTypeLoader(entry.mu32_Type)) return;
    ForEachWord(entry, bytes, [&](uint32_t key) -> uint32_t {
      if (key == 0 || at >= count) return key;
      AIVarRequest& r = description->mp_Requests[at++];
      r.mu32_Key = key;
      r.mu32_Type = entry.mu32_Type;
      // Cleared before the request is made, because the call may fill the word at once.
      r.mp_Object = nullptr;
      // The request's object word holds the list once it is loaded.
      materialServices->RequestMaterialList(key, reinterpret_cast<renderer::MaterialListHandle**>(&r.mp_Object),
                                            requester);
      return key;
    });
  };
  Walk(description, description->mp_Init, VarsDesc_BaseOf(description), description->mu32_BufferSize, request);
}

void VarsDesc_ResolveResources(AIVarsDesc* description) {
  if (description == nullptr || description->mb_ResourcesResolved) return;
  // Set before the walk and never taken back here, as a second run would look up object words as
  // if they were keys.
  description->mb_ResourcesResolved = true;
  loa::Interface* loader = loa::g_pInterface;
  uint32_t next = 0;
  auto visit = [loader, description, &next](const AIVarEntry& entry, uint8_t* bytes) {
    if (!IsResourceType(entry.mu32_Type)) return;
    ForEachWord(entry, bytes, [&](uint32_t key) -> uint32_t {
      if (key == 0) return 0;
      if (HasTypeLoader(entry.mu32_Type) && next < description->mu32_RequestCount) {
        // The request's object keeps the request's reference; a word the
        // window cannot hold gives it back.
        AIVarRequest& r = description->mp_Requests[next++];
        if (r.mu32_Key == key && r.mu32_Type == entry.mu32_Type) {
          void* object = r.mp_Object;
          // The reference passes from the request to the buffer; left in place, the object would
          // be released a second time by FreeDesc.
          r.mp_Object = nullptr;
          const script::Word word = script::ToWord(object);
          if (word == 0) ReleaseResource(entry.mu32_Type, object);
          return word;
        }
      }
      void* object = loader != nullptr ? loader->GetObject(key) : nullptr;
      const script::Word word = script::ToWord(object);
      if (word != 0) loader->AddRef(object);
      return word;
    });
  };
  Walk(description, description->mp_Init, VarsDesc_BaseOf(description), description->mu32_BufferSize, visit);
}

void ReleaseMaterialListReference(void* list) {
  if (list == nullptr) return;
  // A material-list word of the script variables holds the list the
  // materials service handed out.
  if (materials::ServicesInterface* m = materials::g_pServices.Get())
    m->ReleaseMaterialList(static_cast<renderer::MaterialListHandle*>(list));
  else if (loa::Interface* loader = loa::g_pInterface)
    loader->Release(list);
}

// Writes 0 over each resource word after dropping its reference, so a second run over the same
// buffer releases nothing.
void VarsDesc_ReleaseRefs(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size) {
  auto visit = [](const AIVarEntry& entry, uint8_t* bytes) {
    if (!IsResourceType(entry.mu32_Type)) return;
    ForEachWord(entry, bytes, [&entry](uint32_t word) -> uint32_t {
      if (word != 0) ReleaseResource(entry.mu32_Type, script::FromWord(word));
      return 0;
    });
  };
  Walk(description, buffer, base, size, visit);
}

// For a buffer that shares its resource words with another: each non-zero word gains one reference
// and the words stay as they are.
void VarsDesc_AddRefs(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size) {
  loa::Interface* loader = loa::g_pInterface;
  auto visit = [loader](const AIVarEntry& entry, uint8_t* bytes) {
    if (!IsResourceType(entry.mu32_Type)) return;
    ForEachWord(entry, bytes, [loader](uint32_t word) -> uint32_t {
      if (word != 0 && loader != nullptr) loader->AddRef(script::FromWord(word));
      return word;
    });
  };
  Walk(description, buffer, base, size, visit);
}

void VarsDesc_ResolveBuffer(const AIVarsDesc* description, uint8_t* buffer, uint32_t base, uint32_t size) {
  auto visit = [](const AIVarEntry& entry, uint8_t* bytes) {
    const uint32_t type = entry.mu32_Type;
    // Resource words already hold their objects.
    if (IsResourceType(type)) return;
    if (type == kAIVarStock) {
      ForEachElement<Stock>(entry, bytes, [](Stock* stock) { ScriptStock_Resolve(stock); });
    } else if (type == kAIVarTrigger) {
      ForEachElement<AITrigger>(entry, bytes, [](AITrigger* trigger) {
        ScriptTrigger_Resolve(&trigger->m_Head);
        ScriptStock_Resolve(&trigger->m_Stock);
      });
    } else if (IsReferenceType(type)) {
      ForEachWord(entry, bytes, [type](uint32_t key) -> uint32_t {
        // Empty and special references keep their stored value; other keys become the word of the
        // object found. The buffer must still hold keys, so this is for freshly loaded data.
        if (key == 0 || IsSpecialReference(type, key)) return key;
        return script::ToWord(script::ResolveGaoKey(key));
      });
    }
  };
  Walk(description, buffer, base, size, visit);
}

void VarsDesc_ReplaceObject(Gao* old, Gao* replacement, const AIVarsDesc* description, uint8_t* initial,
                            uint8_t* current, uint32_t base, uint32_t size) {
  // Without this check, words holding no object would match and be given the replacement.
  if (old == nullptr) return;
  const script::Word from = script::ToWord(old), to = script::ToWord(replacement);
  auto visit = [&](const AIVarEntry& entry, uint8_t* bytes) {
    if (entry.mu32_Type == kAIVarTrigger) {
      ForEachElement<AITrigger>(entry, bytes,
                                [&](AITrigger* trigger) { ScriptTrigger_ReplaceObject(trigger, old, replacement); });
    } else if (entry.mu32_Type == kAIVarStock) {
      ForEachElement<Stock>(entry, bytes, [&](Stock* stock) { ScriptStock_ReplaceObject(stock, old, replacement); });
    } else if (entry.mu32_Type == kAIVarObject) {
      ForEachWord(entry, bytes, [&](uint32_t word) { return word == from ? to : word; });
    }
  };
  // Both buffers are changed, so an instance set back to its initial values does not bring the old
  // object back. Either may be null, which Walk passes over.
  Walk(description, initial, base, size, visit);
  Walk(description, current, base, size, visit);
}
