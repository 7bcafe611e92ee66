/*
 * Serializes script structures into resource files for tests. Bytes appends little-endian fields
 * to one growing buffer, and each file function fills such a buffer in the order of its format,
 * then passes it to ResourceFile, which adds the key, version and references. Order is everything
 * here: most fields carry no tag, so a moved or dropped write shifts all that follows. Variable
 * descriptions and code blocks are shared by several formats, so a change to either reaches all of
 * them.
 */
#include "testsupport/scriptdata/scriptfiles.h"

#include <cstring>

#include "testsupport/resource/resourcefilewriter.h"

namespace scriptdata {

// Shifting makes the result independent of the host's byte order: 0x600D becomes 0D 60 00 00.
Bytes& Bytes::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) m_Bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Bytes& Bytes::U16(uint16_t v) {
  m_Bytes.push_back(static_cast<uint8_t>(v));
  m_Bytes.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

Bytes& Bytes::Raw(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  m_Bytes.insert(m_Bytes.end(), p, p + n);
  return *this;
}

Bytes& Bytes::Text(const std::string& text) {
  U32(static_cast<uint32_t>(text.size()));
  return Raw(text.data(), text.size());
}

Bytes& Bytes::Vars(const VarDesc& desc) {
  // A declared count replaces only the number written; the loop below still writes the real
  // entries, so a test can make the two disagree.
  const uint32_t count = desc.count.value_or(static_cast<uint32_t>(desc.entries.size()));
  switch (desc.form) {
    case VarDesc::Form::kBare:
      U32(count);
      break;
    case VarDesc::Form::kBase:
      U32(0xC0DEC0DE).U32(desc.base).U32(count);
      break;
    case VarDesc::Form::kVersioned:
      U32(0xC0DEC0DF).U32(desc.base).U32(count).U32(desc.version);
      break;
  }
  // The version counts only in the versioned form; in the others desc.version is ignored and the
  // optional words are left out.
  const uint32_t version = desc.form == VarDesc::Form::kVersioned ? desc.version : 0;
  for (const VarEntry& e : desc.entries) {
    U32(e.slot).U32(e.type);
    if (version >= 1) U32(e.type2);
    if (version >= 2) U32(0);
    U32(e.offset).U32(e.size).U32(e.dims[0]).U32(e.dims[1]).U32(e.dims[2]);
    U32(static_cast<uint32_t>(e.name.size())).U32(e.skipped).U32(0).U32(0);
    U16(e.flags).U16(0).U32(0);
    Raw(e.name.data(), e.name.size());
    // Filler for the first skipped block, whose length was written in the record above; the two
    // zero lengths after it mean the other blocks have no bytes.
    m_Bytes.insert(m_Bytes.end(), e.skipped, 0xEE);
    // Type 0x2F0000 has a nested part in every form, 0x4D0000 only from version 2. The nested
    // description is written recursively in its own form, right after the entry's name and filler.
    const bool nested = e.type == 0x2F0000 || (e.type == 0x4D0000 && version >= 2);
    if (nested) {
      if (e.nested) {
        Vars(*e.nested);
      } else {
        U32(0xABCD6666);
      }
    }
  }
  // The second size is 0 when there is no initial buffer. Otherwise exactly bufferSize / 4 words
  // follow: a short init is padded with zeros and a long one is cut. bufferSize must be a multiple
  // of 4 for the words to fill it.
  U32(desc.bufferSize).U32(desc.init.empty() ? 0 : desc.bufferSize);
  if (!desc.init.empty())
    for (uint32_t i = 0; i < desc.bufferSize / 4; ++i) U32(i < desc.init.size() ? desc.init[i] : 0);
  return *this;
}

Bytes& Bytes::Code(const std::vector<uint32_t>& words) {
  U32(static_cast<uint32_t>(words.size()));
  for (uint32_t w : words) U32(w);
  return *this;
}

std::vector<uint8_t> ResourceFile(const Bytes& payload, const std::vector<Reference>& refs, uint32_t typeKey,
                                  uint32_t version) {
  testsupport::ResourceFileWriter writer(typeKey, version);
  writer.Bytes(payload.Get().data(), payload.Get().size());
  // The signed type is stored as its bit pattern, so -1 goes out as 0xFFFFFFFF.
  for (const Reference& r : refs) writer.AddRef(r.key, r.flags, static_cast<uint32_t>(r.type));
  return writer.Build();
}

namespace {

// Stands in for a null description. The bare form writes three zero words: no entries, no buffer,
// no initial data.
const VarDesc& EmptyVars() {
  static const VarDesc empty{VarDesc::Form::kBare};
  return empty;
}

}  // namespace

std::vector<uint8_t> FunctionFile(const std::string& name, const VarDesc* locals, const std::vector<uint32_t>& code,
                                  bool withHeader) {
  Bytes b;
  if (withHeader) {
    b.U32(0xC0DEC0DE).U32(1).U32(0).Text(name);
  } else {
    b.U32(0);
  }
  b.U32(0).U32(0).Vars(locals ? *locals : EmptyVars()).Code(code);
  b.U32(0);
  // One zero word for each code word, so this block has to keep the length of the code.
  for (size_t i = 0; i < code.size(); ++i) b.U32(0);
  return ResourceFile(b);
}

std::vector<uint8_t> ProcListFile(const VarDesc* members, const std::vector<Procedure>& procedures,
                                  uint32_t finalWord) {
  Bytes b;
  b.Vars(members ? *members : EmptyVars()).U16(static_cast<uint16_t>(procedures.size()));
  for (const Procedure& p : procedures) {
    b.Vars(p.locals ? *p.locals : EmptyVars()).Text(p.name).U16(p.flags).U32(0).Code(p.code);
    for (size_t i = 0; i < p.code.size(); ++i) b.U32(0);
  }
  b.U32(finalWord);
  return ResourceFile(b);
}

// The version decides where the ids go: version 0 writes only firstId, after the name; 1 and 2
// write all three there; from 3 they come before the variables. Version 0 also has no marker and
// no group list.
std::vector<uint8_t> RuleListFile(uint16_t version, const std::vector<Rule>& rules,
                                  const std::vector<uint32_t>& groups) {
  Bytes b;
  if (version != 0) b.U16(0xC0DE).U16(version);
  b.U16(static_cast<uint16_t>(rules.size()));
  for (const Rule& r : rules) {
    if (version >= 3) b.U16(r.firstId).U16(r.group).U16(r.thirdId);
    b.Vars(EmptyVars()).Text(r.name);
    if (version < 3) {
      b.U16(r.firstId);
      if (version == 1 || version == 2) b.U16(r.group).U16(r.thirdId);
    }
    // All three parts are written, even empty ones, which take a single zero count.
    for (const auto& part : r.parts) {
      b.Code(part);
      for (size_t i = 0; i < part.size(); ++i) b.U32(0);
    }
    if (version >= 2) b.U16(r.extra);
    if (version == 2 || version == 3) b.U16(0);
  }
  if (version != 0) {
    b.U32(static_cast<uint32_t>(groups.size()));
    for (uint32_t g : groups) b.U32(g);
  }
  b.U32(0x600D);
  return ResourceFile(b);
}

std::vector<uint8_t> NameListFile(bool secondNames, const std::vector<NamedBlock>& entries) {
  Bytes b;
  b.U32(secondNames ? 1 : 0).U32(static_cast<uint32_t>(entries.size()));
  for (const NamedBlock& e : entries) {
    b.Text(e.name1);
    if (secondNames) b.Text(e.name2);
    b.Vars(e.vars ? *e.vars : EmptyVars());
  }
  return ResourceFile(b);
}

std::vector<uint8_t> ModelFile(const Model& model) {
  Bytes b;
  b.U32(model.father).Vars(model.members ? *model.members : EmptyVars());
  b.U32(static_cast<uint32_t>(model.objects.size()));
  for (uint32_t key : model.objects) b.U32(key);
  if (model.names) {
    // The block has a fixed size, with names at 0 and 128. Copying at most 127 characters into
    // zeroed memory keeps each one terminated.
    char block[512] = {};
    std::strncpy(block, model.names->first.c_str(), 127);
    std::strncpy(block + 128, model.names->second.c_str(), 127);
    b.Raw(block, sizeof(block));
  }
  for (uint32_t i = 0; i < model.trailingBytes; ++i) b.Raw("\0", 1);
  return ResourceFile(b, model.parts);
}

std::vector<uint8_t> InstanceFile(uint32_t modelKey, const VarDesc* overrides, uint32_t version, uint16_t id,
                                  bool oldHeader, uint16_t kind) {
  Bytes b;
  if (oldHeader) {
    // Old form: flags, revision, 0xFFFF, kind, id, version 1, spare, reserved.
    b.U32(0x200F).U16(4).U16(0xFFFF).U16(kind).U16(id).U16(1).U16(0).U32(0);
  } else {
    // New form: marker, version, flags, kind, id, reserved.
    b.U32(0xC0DEC0DE).U16(2).U32(0x200F).U16(kind).U16(id).U32(0);
  }
  b.U32(modelKey).Vars(overrides ? *overrides : EmptyVars());
  // The skipped block is a length and that many bytes, and must be present exactly when the
  // resource version is not 0.
  if (version != 0) b.U32(3).Raw("abc", 3);
  return ResourceFile(b, {}, testsupport::TypeKey("SCR"), version);
}

std::vector<uint8_t> NativeModifierFile(const std::string& className, const std::vector<uint8_t>& data,
                                        uint16_t kind) {
  Bytes b;
  b.U32(0xC0DEC0DE).U16(2).U32(0x200F).U16(kind).U16(0).U32(0);
  b.U32(static_cast<uint32_t>(className.size())).Raw(className.data(), className.size());
  // The data has no length of its own; it runs to the end of the payload.
  b.Raw(data.data(), data.size());
  return ResourceFile(b, {}, testsupport::TypeKey("AI"), 1);
}

// words must hold 35 values in either case. With the marker all are written after two header
// words, 148 bytes; without it words 15 to 19 are left out, giving 120.
Bytes& StockRecord(Bytes& out, const uint32_t words[35], bool withMarker) {
  if (withMarker) out.U32(0xC0DEC0DE).U32(1);
  for (int i = 0; i < 15; ++i) out.U32(words[i]);
  if (withMarker)
    for (int i = 15; i < 20; ++i) out.U32(words[i]);
  for (int i = 20; i < 35; ++i) out.U32(words[i]);
  return out;
}

Bytes& TriggerRecord(Bytes& out, uint32_t listKey, const std::string& procedure, uint32_t objectKey,
                     uint32_t modifierIndex, const uint32_t stock[35]) {
  // The name field is always 64 bytes, zero-filled and cut to 63 characters, so the fields after
  // it stay at fixed offsets.
  char name[64] = {};
  std::strncpy(name, procedure.c_str(), 63);
  out.U32(listKey).Raw(name, 64).U32(objectKey).U32(modifierIndex);
  return StockRecord(out, stock, true);
}

}  // namespace scriptdata
