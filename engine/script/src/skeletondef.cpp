/*
 * Loads skeleton definitions from versioned files and derives the tables used to look up and pose
 * bones. Load opens the file and its header, and Read takes the bones, slot groups, value sets and
 * extra data in stored order, with fields coming and going by version. Bones are read first
 * because later parts depend on their number and channel ids. One reader carries the first failure
 * through all parts, and a failed definition is dropped whole; otherwise Finish builds the channel
 * lookups and object-space poses.
 */
#include "script/skeletondef.h"

#include <cstring>
#include <memory>
#include <utility>

#include "kernel/anim/animjobs.h"
#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "script/scriptreader.h"

namespace script {

namespace {

// Smallest stored sizes, for the checks of counts against the bytes left
// (a bone of the oldest layouts has at least its u16 word; a slot its u16
// id and flags; a set its two counts; a group its slot count).
constexpr uint32_t kSkelMinBoneBytes = 2;
constexpr uint32_t kSkelMinSlotBytes = 4;
constexpr uint32_t kSkelMinGroupBytes = 4;
constexpr uint32_t kSkelMinSetBytes = 8;
constexpr uint32_t kSkelSetEntryBytes = 8;
constexpr uint32_t kSkelLegacyEntryBytes = 72;

// Takes the float through the integer read and copies the bits, so no numeric conversion takes
// place.
bool SkelFloat(scriptio::Reader& r, float* out, const char* field) {
  uint32_t bits = 0;
  if (!r.U32(&bits, field)) return false;
  std::memcpy(out, &bits, 4);
  return true;
}

bool SkelFloats(scriptio::Reader& r, float* out, uint32_t count, const char* field) {
  for (uint32_t i = 0; i < count; ++i)
    if (!SkelFloat(r, &out[i], field)) return false;
  return true;
}

bool SkelMatrix(scriptio::Reader& r, mth::Matrix44* out, const char* field) {
  return SkelFloats(r, &out->m[0][0], 16, field);
}

// Data that a VazIzir may leave out of its run-time sets: read through the
// stream's kind, which answers the count whether it passed over the bytes
// or does not hold them; a short answer is the end of the data.
bool SkelSkipKind(scriptio::Reader& r, uint32_t bytes, uint32_t kind) {
  if (r.Failed()) return false;
  if (bytes == 0) return true;
  return r.Stream().GetStream()->ReadKind(nullptr, bytes, kind) == bytes || r.Fail("data ends early");
}

// A u32 that a run-time set may leave out (0 when left out).
bool SkelU32Kind(scriptio::Reader& r, uint32_t* out, uint32_t kind) {
  *out = 0;
  if (r.Failed()) return false;
  uint8_t bytes[4] = {};
  if (r.Stream().GetStream()->ReadKind(bytes, 4, kind) != 4) return r.Fail("data ends early");
  // ReadKind delivers raw bytes, so the order is reversed here when the stream swaps: 12 34 56 78
  // becomes 78 56 34 12.
  if (r.Stream().IsSwapping()) {
    std::swap(bytes[0], bytes[3]);
    std::swap(bytes[1], bytes[2]);
  }
  std::memcpy(out, bytes, 4);
  return true;
}

// A stored name: u32 byte count and the bytes, which must end with a zero
// byte (an empty name has no bytes). At most `keep` characters are kept.
bool SkelName(scriptio::Reader& r, std::string* out, uint32_t keep, const char* field) {
  uint32_t length = 0;
  if (!r.U32(&length, field)) return false;
  if (length == 0) {
    out->clear();
    return true;
  }
  // Checked before the string is allocated, so a damaged length cannot ask for a huge block.
  if (length > r.Remaining()) return r.Fail("name longer than the data");
  std::string bytes(length, '\0');
  if (!r.Bytes(bytes.data(), length, field)) return false;
  if (bytes[length - 1] != 0) return r.Fail("name without its terminating zero");
  // Cuts at the first zero, which may lie before the last byte. Five stored bytes holding "Hips"
  // and its zero give 4 characters, and a keep of 3 then leaves "Hip".
  bytes.resize(std::strlen(bytes.c_str()));
  if (bytes.size() > keep) bytes.resize(keep);
  *out = std::move(bytes);
  return true;
}

// The pose of the layouts with translation, rotation and scale: the 3x3 is
// the scale times the rotation, the fourth row the translation.
mth::Matrix44 SkelComposePose(const float translation[3], const mth::Matrix44& rotation, const float scale[9]) {
  // Multiplies scale by rotation, row by row. A scale with 2 on its diagonal and an identity
  // rotation give 2 on the pose's diagonal, and the translation is not scaled.
  mth::Matrix44 pose = mth::Matrix44::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      pose.m[i][j] = scale[i * 3 + 0] * rotation.m[0][j] + scale[i * 3 + 1] * rotation.m[1][j] +
                     scale[i * 3 + 2] * rotation.m[2][j];
    pose.m[i][3] = 0.0f;
    pose.m[3][i] = translation[i];
  }
  pose.m[3][3] = 1.0f;
  return pose;
}

// Reads one bone in stored order; a wrong width for any version would shift everything after it. A
// version 9 bone takes 12 + 16 + 36 bytes of pose, 4 for the father, 2 each for flags, word and a
// skipped field, and 12 more skipped: 86 bytes. Below version 9 the pose is the identity and there
// is no father.
bool SkelReadBone(scriptio::Reader& r, uint32_t v, uint32_t rank, SkeletonDef* def) {
  SkeletonBone& bone = def->m_Bones[rank];
  mth::Matrix44 pose = mth::Matrix44::Identity();
  // Version 21 and later store the finished matrix. Versions 9 to 20 store its parts, with the
  // rotation as a matrix from 17 on and as a quaternion before that.
  if (v >= 21) {
    if (!SkelMatrix(r, &pose, "bonePose")) return false;
  } else if (v >= 9) {
    float translation[3], scale[9];
    mth::Matrix44 rotation = mth::Matrix44::Identity();
    if (!SkelFloats(r, translation, 3, "tra")) return false;
    if (v >= 17) {
      if (!SkelMatrix(r, &rotation, "rot")) return false;
    } else {
      mth::Vector4 q;
      if (!SkelFloat(r, &q.x, "quat") || !SkelFloat(r, &q.y, "quat") || !SkelFloat(r, &q.z, "quat") ||
          !SkelFloat(r, &q.w, "quat"))
        return false;
      mth::Matrix44::FromQuaternion(rotation, q);
    }
    if (!SkelFloats(r, scale, 9, "sca")) return false;
    pose = SkelComposePose(translation, rotation, scale);
  }
  int32_t father = -1;
  if (v >= 9) {
    uint32_t word = 0;
    if (!r.U32(&word, "father")) return false;
    // A stored 0xFFFFFFFF becomes -1, which marks a root. Bone 3 may have -1, 0, 1 or 2 as its
    // father.
    father = static_cast<int32_t>(word);
    // A father must come before its child: the pose loops read it first.
    if (father < -1 || (father >= 0 && static_cast<uint32_t>(father) >= rank))
      return r.Fail("father rank not before the bone");
  }
  if (v >= 2) {
    uint16_t flags = 0;
    if (!r.U16(&flags, "flags")) return false;
    // Up to version 4 the stored flags are read to keep the position but replaced by 1.
    bone.mu16_Flags = v <= 4 ? 1 : flags;
  }
  if (v >= 13) {
    if (!r.U32(&bone.mu32_Word, "word")) return false;
  } else {
    uint16_t word = 0;
    if (!r.U16(&word, "word")) return false;
    bone.mu32_Word = word;
  }
  // Version 3 has 4 unused bytes here, versions 4 to 17 have 2.
  if (v >= 3 && v <= 17 && !r.Skip(v == 3 ? 4 : 2)) return false;
  if (v >= 11 && !r.U32(&bone.mu32_ChannelId, "channel")) return false;
  if (v >= 15 && !r.U16(&bone.mu16_ChannelNumber, "channel number")) return false;
  if (v >= 13) {
    uint32_t capacity = 0;
    if (!r.U32(&capacity, "name capacity")) return false;
    if (!SkelName(r, &bone.m_Name, capacity, "name")) return false;
  }
  if (v >= 6 && v <= 19 && !r.Skip(12)) return false;
  if (v >= 10 && v <= 15 && !SkelSkipKind(r, 4, kReadRunTimeOmitted)) return false;
  bone.mu32_Zero = 0;
  // Father and pose are appended only when the whole bone has been read, one of each per bone, so
  // their indexes match the bone ranks.
  def->m_FatherRanks.push_back(father);
  def->m_BindPoses.push_back(pose);
  return true;
}

bool SkelReadSlotGroups(scriptio::Reader& r, uint32_t headerVersion, SkeletonDef* def) {
  uint32_t present = 0;
  if (!r.U32(&present, "slots present")) return false;
  if (present == 0) return true;
  uint32_t groups = 0;
  // Both counts in this routine are tested against the bytes left before the vectors are resized
  // to them.
  if (!r.U32(&groups, "group count") || !r.Fits(groups, kSkelMinGroupBytes, "slot group count beyond the data"))
    return false;
  def->mb_HasSlotGroups = true;
  def->m_SlotGroups.resize(groups);
  for (SkeletonSlotGroup& group : def->m_SlotGroups) {
    uint32_t slots = 0;
    if (!r.U32(&slots, "slot count") || !r.Fits(slots, kSkelMinSlotBytes, "slot count beyond the data")) return false;
    group.m_Slots.resize(slots);
    for (SkeletonSlot& slot : group.m_Slots) {
      // The width of the id follows the header's version, not the payload's own: 16 bits below 14,
      // 32 bits from 14 on.
      if (headerVersion < 14) {
        uint16_t id = 0;
        if (!r.U16(&id, "slot id")) return false;
        slot.mu32_Id = id;
      } else if (!r.U32(&slot.mu32_Id, "slot id")) {
        return false;
      }
      uint16_t flags = 0;
      if (!r.U16(&flags, "slot flags")) return false;
      slot.mu32_Flags = flags;
      // Bit 0 announces a position of 3 floats and bit 1 a matrix of 16. With both set and a
      // 32-bit id, a slot takes 4 + 2 + 12 + 64 = 82 bytes.
      if ((flags & 0x1) != 0 &&
          (!SkelFloat(r, &slot.m_Position.x, "slot position") || !SkelFloat(r, &slot.m_Position.y, "slot position") ||
           !SkelFloat(r, &slot.m_Position.z, "slot position")))
        return false;
      if ((flags & 0x2) != 0 && !SkelMatrix(r, &slot.m_Matrix, "slot matrix")) return false;
    }
    // Each group ends with 64 bytes that are not kept but must be passed to reach the next group.
    if (!SkelSkipKind(r, 64, kReadBuildData)) return false;
  }
  return true;
}

// Passes over a block of versions 7 to 11 without keeping anything. Each entry is 68 bytes, a
// count and 12 bytes per counted item; 68 + 4 is the 72 used as its smallest size.
bool SkelSkipLegacyBlock(scriptio::Reader& r) {
  uint32_t count = 0;
  if (!SkelU32Kind(r, &count, kReadRunTimeOmitted)) return false;
  if (!r.Fits(count, kSkelLegacyEntryBytes, "legacy count beyond the data")) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t d = 0;
    if (!SkelSkipKind(r, 68, kReadRunTimeOmitted) || !SkelU32Kind(r, &d, kReadRunTimeOmitted) ||
        !r.Fits(d, 12, "legacy entry beyond the data") || !SkelSkipKind(r, d * 12, kReadRunTimeOmitted))
      return false;
  }
  return true;
}

bool SkelReadSets(scriptio::Reader& r, SkeletonDef* def) {
  uint32_t sets = 0;
  if (!r.U32(&sets, "set count") || !r.Fits(sets, kSkelMinSetBytes, "set count beyond the data")) return false;
  const uint32_t bones = def->GetBoneCount();
  for (uint32_t s = 0; s < sets; ++s) {
    // Starts with one value of 0 per bone, so bones without an entry keep 0. If a rank occurs
    // twice, the later value stays.
    SkeletonSet& set = def->AddDefaultSet();
    std::string name;
    if (!SkelName(r, &name, UINT32_MAX, "set name")) return false;
    if (!name.empty()) set.m_Name = std::move(name);
    uint32_t entries = 0;
    if (!r.U32(&entries, "entry count") || !r.Fits(entries, kSkelSetEntryBytes, "set entries beyond the data"))
      return false;
    for (uint32_t e = 0; e < entries; ++e) {
      uint32_t rank = 0, value = 0;
      if (!r.U32(&rank, "bone rank") || !r.U32(&value, "value")) return false;
      // The rank indexes m_Values, which has exactly one element per bone.
      if (rank >= bones) return r.Fail("set entry for a bone that does not exist");
      set.m_Values[rank] = value;
    }
  }
  return true;
}

bool SkelReadExtra(scriptio::Reader& r, SkeletonDef* def) {
  uint32_t size = 0;
  if (!r.U32(&size, "extra size") || !r.Fits(size, 1, "extra data beyond the data")) return false;
  // Set even when the size is 0, so empty extra data can be told from data of a version that has
  // none.
  def->mb_HasExtra = true;
  def->m_Extra.resize(size);
  if (size != 0 && !r.Bytes(def->m_Extra.data(), size, "extra")) return false;
  uint32_t skipped = 0;
  if (!SkelU32Kind(r, &skipped, kReadRunTimeOmitted)) return false;
  return SkelSkipKind(r, skipped, kReadRunTimeOmitted);
}

}  // namespace

// Copies the channel ids of the bones present now, so the bones must have been read before a set
// is added.
SkeletonSet& SkeletonDef::AddDefaultSet() {
  SkeletonSet& set = m_Sets.emplace_back();
  set.m_ChannelIds.reserve(m_Bones.size());
  for (const SkeletonBone& bone : m_Bones) set.m_ChannelIds.push_back(bone.mu32_ChannelId);
  set.m_Values.assign(m_Bones.size(), 0);
  return set;
}

int32_t SkeletonDef::GetRankByChannel(uint32_t channelId) const {
  const auto it = m_ChannelMap.find(channelId);
  return it != m_ChannelMap.end() ? it->second : -1;
}

// Returns -1 for a number beyond the table as well as for a gap inside it.
int32_t SkeletonDef::GetRankByChannelNumber(uint32_t number) const {
  return number < m_ChannelTable.size() ? m_ChannelTable[number] : -1;
}

// Builds the derived tables once the bones and sets are in place. With no bones it returns at once
// and leaves them empty.
void SkeletonDef::Finish() {
  const uint32_t n = GetBoneCount();
  if (n == 0) return;
  uint32_t tableSize = 0;
  for (uint32_t i = 0; i < n; ++i) {
    m_ChannelMap.emplace(m_Bones[i].mu32_ChannelId, static_cast<int32_t>(i));
    // The table needs the highest number plus one: channel numbers 0, 2 and 5 give 6 entries, with
    // -1 left in 1, 3 and 4. Adding 1u in 32 bits keeps 65535 from wrapping to 0.
    if (m_Bones[i].mu16_ChannelNumber + 1u > tableSize) tableSize = m_Bones[i].mu16_ChannelNumber + 1u;
  }
  // Later bones overwrite earlier ones.
  m_ChannelTable.assign(tableSize, -1);
  for (uint32_t i = 0; i < n; ++i) m_ChannelTable[m_Bones[i].mu16_ChannelNumber] = static_cast<int32_t>(i);
  for (SkeletonSet& set : m_Sets) {
    set.m_Ranks.clear();
    // Turns each channel id into a bone rank, which is why the channel map is filled first. An id
    // without a bone gives -1.
    for (uint32_t id : set.m_ChannelIds) set.m_Ranks.push_back(GetRankByChannel(id));
  }
  m_ObjectBindPoses.resize(n);
  m_InverseObjectBindPoses.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The same product as the skeleton's pose (fathers come first).
    const int32_t father = m_FatherRanks[i];
    if (father < 0) {
      m_ObjectBindPoses[i] = m_BindPoses[i];
      // A root has no father to multiply by, so its pose is copied and its fourth column set to 0,
      // 0, 0, 1, the affine form that the inversion below expects.
      m_ObjectBindPoses[i].m[0][3] = m_ObjectBindPoses[i].m[1][3] = m_ObjectBindPoses[i].m[2][3] = 0.0f;
      m_ObjectBindPoses[i].m[3][3] = 1.0f;
    } else {
      // Uses the father's object pose from an earlier pass of this loop, which works because
      // SkelReadBone refuses a father that does not precede its child.
      anim::MultiplyByParent(m_ObjectBindPoses[i], m_BindPoses[i], m_ObjectBindPoses[father]);
    }
    m_InverseObjectBindPoses[i].InvertAffine(m_ObjectBindPoses[i]);
  }
}

// Returns a definition that the caller owns, or null if the data is refused.
SkeletonDef* SkeletonDef::Read(StreamReader& stream, uint32_t headerVersion, big::Key key) {
  scriptio::Reader r(stream, key);
  auto def = std::make_unique<SkeletonDef>();
  if (r.Remaining() == 0) return def.release();  // an empty payload: an empty definition
  uint32_t v = headerVersion;
  // Headers up to version 12 are followed by a version of their own in the payload, which then
  // governs the layout; later headers give it directly.
  if (headerVersion <= 12 && !r.U32(&v, "version")) return nullptr;
  uint32_t bones = 0;
  if (r.U32(&bones, "bone count") && r.Fits(bones, kSkelMinBoneBytes, "bone count beyond the data")) {
    def->m_Bones.resize(bones);
    def->m_FatherRanks.reserve(bones);
    def->m_BindPoses.reserve(bones);
    def->m_ObjectBindPoses.reserve(bones);
    // The reading happens in the loop condition, so the first bone that fails ends the loop.
    for (uint32_t i = 0; i < bones && SkelReadBone(r, v, i, def.get()); ++i) {
    }
  }
  // The results of these calls are not tested: after a failure each part returns without reading,
  // and the single check below catches it.
  if (v >= 4) SkelReadSlotGroups(r, headerVersion, def.get());
  if (v >= 7 && v <= 11) SkelSkipLegacyBlock(r);
  if (v >= 19) SkelReadSets(r, def.get());
  if (v >= 8) SkelReadExtra(r, def.get());
  if (r.Failed()) {
    APP_Log("Skeleton %08X refused: %s", key, r.Reason());
    return nullptr;
  }
  // Runs only on a complete definition, since it indexes the father ranks and poses by bone.
  def->Finish();
  return def.release();
}

void* SkeletonDef::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (key == nullptr || files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  StreamReader reader(stream, false);
  big::FileHeader header(true);
  SkeletonDef* def = header.Read(reader) != 0 ? Read(reader, header.GetVersion(), *key) : nullptr;
  // Reached whether or not the header and the definition could be read, so an opened stream is
  // closed in both cases.
  files->CloseFile(stream);
  return def;
}

void SkeletonDef::Release(SkeletonDef* definition) {
  if (definition == nullptr) return;
  loa::Interface* loader = loa::g_pInterface;
  // Deletes the definition only if the loader's Release returns true, or directly when there is no
  // loader.
  if (loader == nullptr || loader->Release(definition)) delete definition;
}

}  // namespace script
