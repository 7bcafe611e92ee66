/*
 * Joins several mounted file systems into one directory tree whose files are found by key. The
 * constructor works in passes: Mount opens the targets and builds the tree, Attach pairs tree
 * nodes with directories of the mounts, and Register fills m_Files from those pairs. Afterwards a
 * file call looks up its key in m_Files and goes on to the file system of the mount that owns it,
 * while a directory handle is a node id of m_Tree.
 */
#include "storage/big/multifilesys.h"

#include <cstring>

#include "storage/big/compressedvazizirsys.h"
#include "storage/big/plainvazizirsys.h"
#include "storage/big/stdfilesys.h"
#include "storage/names/stringtools.h"
#include "tollix/string/textconvert.h"

namespace big {

namespace {

// Limits the recursion of Register and the climb in GetDirPath.
constexpr uint32_t kMaxFileSysDepth = 64;

// The compressed file system of a mounted root keeps a private cache and
// reads its name records: the root's patterns select files by name.
constexpr int32_t kPrivateCache = -1;
constexpr uint32_t kCacheSizeMb = 16;
constexpr uint32_t kReadAhead = 3;
constexpr uint32_t kBlockSize = 512;

void ReleaseSys(FileSys* fs) {
  // A compressed file system is reference counted (its streaming files may
  // hold it); the others are owned here alone.
  if (auto* compressed = dynamic_cast<CompressedVazIzirSys*>(fs)) {
    // A streaming file that still holds a reference keeps the object alive after this owner has
    // let go.
    if (compressed->DropRef()) delete compressed;
    return;
  }
  delete fs;
}

}  // namespace

// The passes cannot be merged: a mount with subdirectories must also attach to nodes that later
// roots create, and Register needs the pairs of a directory to be complete. A failure returns
// early and leaves mb_Ready unset.
MultiFileSys::MultiFileSys(const MultiBFConfigParser& parser) {
  for (const MountRoot& root : parser.GetRoots())
    if (!Mount(root)) return;
  for (const auto& mount : m_Mounts) {
    const uint32_t node = FindDir(mount->m_Name.c_str());
    if (node == kInvalidFileHandle) return;
    Attach(static_cast<int32_t>(node), mount->mp_FileSys->GetRootDir(), mount.get());
  }
  Register(m_Tree.GetRootId(), 0);
  mb_Ready = true;
}

// File records point to mounts and mounts to file systems, so the records are dropped first. The
// pointers are released from their owners because a counted file system must go through
// ReleaseSys, not a plain delete.
MultiFileSys::~MultiFileSys() {
  m_Files.clear();
  for (auto& [target, fs] : m_FileSystems) ReleaseSys(fs.release());
  m_Mounts.clear();
  m_Tree.Clear();
}

bool MultiFileSys::Mount(const MountRoot& root) {
  StringTools::Implementation tools;
  int32_t node = m_Tree.GetRootId();
  // Existing nodes are reused, so "/a/b/" and "/a/c/" share the node "a". One invalid name fails
  // the whole mount.
  for (const std::string& component : root.m_MountComponents) {
    if (tools.ValidateName(component.c_str()) != Drive::StringTools::kNameValid) return false;
    node = m_Tree.FindOrCreateChild(node, component.c_str());
    if (node < 0) return false;
  }
  auto mount = std::make_unique<MountRecord>();
  MountRecord* record = mount.get();
  // The record is listed before its target is opened, so a failed open leaves one that was not
  // given a file system.
  m_Mounts.push_back(std::move(mount));
  // Roots with the same target string share one file system, while each keeps its own patterns and
  // mount path.
  auto it = m_FileSystems.find(root.m_Target);
  FileSys* fs = it == m_FileSystems.end() ? nullptr : it->second.get();
  if (!fs) {
    FileSys* created = nullptr;
    switch (root.m_Kind) {
      case kFileSysVazIzir: created = new PlainVazIzirSys(root.m_Target.c_str()); break;
      case kFileSysCompressedVazIzir:
        created = new CompressedVazIzirSys(root.m_Target.c_str(), kPrivateCache, 0, kCacheSizeMb, kReadAhead, kBlockSize,
                                           /*withNames=*/true);
        break;
      default: created = new stdFileSys(root.m_Target.c_str()); break;
    }
    if (!created->IsOpen()) {
      ReleaseSys(created);
      return false;
    }
    m_FileSystems[root.m_Target].reset(created);
    fs = created;
  }
  record->mp_FileSys = fs;
  record->m_Patterns = root.m_Patterns;
  record->m_Name = root.m_MountPath;
  record->mi32_SubDirs = root.mi32_SubDirs;
  if (root.mi32_SubDirs == 1) {
    // Mirroring starts at the directory "root" if the file system has a valid one, else at its
    // root directory. It creates the nodes that Attach later descends through.
    const uint32_t start = fs->FindDir("root");
    const uint32_t from = fs->IsValidDir(start) ? start : fs->GetRootDir();
    if (!m_Tree.MirrorSubDirs(fs, from, node)) return false;
  }
  return true;
}

// Follows the nodes of the tree rather than the directories of the mount, and goes down only where
// both have the same name. If the tree has "a/b" and the mount has "a/c", the mount is paired with
// "a" and not with "b". A node may collect pairs from several mounts, in the order of m_Mounts.
void MultiFileSys::Attach(int32_t node, uint32_t dir, MountRecord* mount) {
  DirectoryNode* n = m_Tree.GetNode(node);
  if (!n) return;
  n->m_Pairs.push_back(MountPair{mount, dir});
  if (mount->mi32_SubDirs != 1) return;
  for (int32_t child = n->mi32_FirstChild; child >= 0; child = m_Tree.GetNode(child)->mi32_NextSibling) {
    const uint32_t sub = mount->mp_FileSys->FindSubDir(dir, m_Tree.GetNode(child)->m_Name.c_str());
    if (mount->mp_FileSys->IsValidDir(sub) && sub != kInvalidFileHandle) Attach(child, sub, mount);
  }
}

// Records without a valid key are left out. When two mounts offer the same key, the file met first
// in this walk answers for it, and a directory's own files are met before those of its
// subdirectories.
void MultiFileSys::Register(int32_t node, uint32_t depth) {
  DirectoryNode* n = m_Tree.GetNode(node);
  if (!n || depth > kMaxFileSysDepth) return;
  FileRecord record;
  for (bool more = n->FirstFile(&record); more; more = n->NextFile(&record)) {
    const Key key = record.GetKey();
    if (key == InvalidKey) continue;
    m_Files.emplace(key, record);  // the first record of a key stays
    n->IndexFile(record);
  }
  for (int32_t child = n->mi32_FirstChild; child >= 0; child = m_Tree.GetNode(child)->mi32_NextSibling)
    Register(child, depth + 1);
}

// A file handle is the key itself. Null means an unknown key, which the callers turn into 0, false
// or an invalid handle.
const FileRecord* MultiFileSys::Record(uint32_t file) const {
  auto it = m_Files.find(file);
  return it == m_Files.end() ? nullptr : &it->second;
}

void MultiFileSys::Update() {
  // Walks the file systems, not the mounts, so a target shared by several roots is updated once.
  for (auto& [target, fs] : m_FileSystems) fs->Update();
}

uint64_t MultiFileSys::Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) {
  const FileRecord* r = Record(file);
  return r ? r->Read(offset, destination, length) : 0;
}

uint64_t MultiFileSys::GetFileSize(uint32_t file) {
  const FileRecord* r = Record(file);
  return r ? r->GetFileSize() : 0;
}

bool MultiFileSys::GetFileName(uint32_t file, char* destination) {
  const FileRecord* r = Record(file);
  return r && r->GetFileName(destination);
}

bool MultiFileSys::HasExtension(uint32_t file, const char* extension) {
  const FileRecord* r = Record(file);
  // The mount's file system knows the file by its own handle, mu32_File, not by the key used here.
  return r && r->m_Pair.mp_Mount->mp_FileSys->HasExtension(r->mu32_File, extension);
}

bool MultiFileSys::GetExtension(uint32_t file, char* destination) {
  const FileRecord* r = Record(file);
  return r && r->m_Pair.mp_Mount->mp_FileSys->GetExtension(r->mu32_File, destination);
}

uint64_t MultiFileSys::GetFileTime(uint32_t file) {
  const FileRecord* r = Record(file);
  return r ? r->m_Pair.mp_Mount->mp_FileSys->GetFileTime(r->mu32_File) : 0;
}

bool MultiFileSys::FileQuery27(uint32_t file, uint32_t* attributes) {
  const FileRecord* r = Record(file);
  return r && r->m_Pair.mp_Mount->mp_FileSys->FileQuery27(r->mu32_File, attributes);
}

bool MultiFileSys::GetAttributes(uint32_t dir, uint32_t* out) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  return n && n->HasAttributes(out);
}

uint32_t MultiFileSys::GetFileDir(uint32_t file) {
  const FileRecord* r = Record(file);
  // The node id returned here can be passed to the directory calls as a handle.
  return r ? static_cast<uint32_t>(r->mi32_Node) : kInvalidFileHandle;
}

uint32_t MultiFileSys::GetNextFile(uint32_t file) {
  const FileRecord* r = Record(file);
  DirectoryNode* n = r ? m_Tree.GetNode(r->mi32_Node) : nullptr;
  // NextFile moves the record it is given, so it works on a copy and the entry in m_Files stays
  // unchanged.
  FileRecord next = r ? *r : FileRecord();
  return n && n->NextFile(&next) ? next.GetKey() : InvalidKey;
}

uint32_t MultiFileSys::GetFirstFile(uint32_t dir) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  FileRecord first;
  return n && n->FirstFile(&first) ? first.GetKey() : InvalidKey;
}

// A file that is not found gives InvalidKey, while the directory lookups report failure with
// kInvalidFileHandle or a negative node id cast to unsigned.
uint32_t MultiFileSys::FindFileInDir(uint32_t dir, const char* name) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  FileRecord record;
  return n && n->FindFileByName(&record, name) ? record.GetKey() : InvalidKey;
}

uint32_t MultiFileSys::CountFiles(uint32_t dir) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  return n ? n->CountFiles() : 0;
}

// The path must begin with the root's name, compared without case. Both kinds of separator are
// accepted, and repeated or trailing ones are skipped: with a root named "/", "/Maps//x/" leads to
// "Maps" and then "x".
uint32_t MultiFileSys::FindDir(const char* path) {
  DirectoryNode* root = m_Tree.GetNode(m_Tree.GetRootId());
  if (!path || !root) return kInvalidFileHandle;
  const size_t n = root->m_Name.size();
  // The length is tested first, since the string built from path reads n characters.
  if (std::strlen(path) < n || Tollix::Str::CompareNoCase(std::string(path, n).c_str(), root->m_Name.c_str()) != 0)
    return kInvalidFileHandle;
  int32_t node = m_Tree.GetRootId();
  const char* at = path + n;
  while (*at) {
    const size_t length = std::strcspn(at, "/\\");
    if (length) {
      node = m_Tree.FindChild(node, std::string(at, length).c_str());
      if (node < 0) return kInvalidFileHandle;
    }
    at += length;
    if (*at) ++at;
  }
  return static_cast<uint32_t>(node);
}

bool MultiFileSys::GetDirName(uint32_t dir, char* destination) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  if (!n) return false;
  CopyName(n->m_Name.c_str(), destination);
  return true;
}

bool MultiFileSys::GetDirPath(uint32_t dir, char* destination) {
  std::vector<DirectoryNode*> chain;
  // Collects the nodes from the directory up to the root, at most 65 of them.
  for (DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir)); n && chain.size() <= kMaxFileSysDepth;
       n = m_Tree.GetNode(n->mi32_Parent))
    chain.push_back(n);
  if (chain.empty()) return false;
  std::string path = chain.back()->m_Name;
  // Starts just below the root and ends at the directory itself. A slash is added only where none
  // is present, so "/" and "Maps" give "/Maps".
  for (size_t i = chain.size() - 1; i-- > 0;) {
    if (path.empty() || path.back() != '/') path += '/';
    path += chain[i]->m_Name;
  }
  CopyName(path.c_str(), destination);
  return true;
}

uint32_t MultiFileSys::GetParentDir(uint32_t dir) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  return n ? static_cast<uint32_t>(n->mi32_Parent) : kInvalidFileHandle;
}
uint32_t MultiFileSys::GetFirstSubDir(uint32_t dir) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  // The links are signed and negative when there is no such node; -1 leaves here as 0xFFFFFFFF.
  return n ? static_cast<uint32_t>(n->mi32_FirstChild) : kInvalidFileHandle;
}
uint32_t MultiFileSys::GetNextSubDir(uint32_t dir) {
  DirectoryNode* n = m_Tree.GetNode(static_cast<int32_t>(dir));
  return n ? static_cast<uint32_t>(n->mi32_NextSibling) : kInvalidFileHandle;
}
uint32_t MultiFileSys::FindSubDir(uint32_t dir, const char* name) {
  return static_cast<uint32_t>(m_Tree.FindChild(static_cast<int32_t>(dir), name));
}

// The bits of a key above the low 20 are its group and the low 20 its index. For group 3 with keys
// 0x300001 and 0x300007 the result is 0x300007. Scans m_Files in full, and the separate flag tells
// a group whose only index is 0 from one with no files.
Key* MultiFileSys::GetLastKeyInGroup(Key* out, uint32_t group) {
  *out = InvalidKey;
  uint32_t best = 0;
  bool found = false;
  for (const auto& [key, record] : m_Files) {
    if ((key >> 20) != group) continue;
    if (!found || (key & 0xFFFFF) > best) best = key & 0xFFFFF;
    found = true;
  }
  if (found) *out = group << 20 | best;
  return out;
}

// Only mounts placed exactly at "/" are asked, in mount order. A root key of 0 counts as none and
// the search goes on.
Key* MultiFileSys::GetRootKey(Key* out) {
  *out = InvalidKey;
  for (const auto& mount : m_Mounts) {
    if (mount->m_Name != "/" || !mount->mp_FileSys) continue;
    Key key = InvalidKey;
    if (*mount->mp_FileSys->GetRootKey(&key) != 0) {
      *out = key;
      break;
    }
  }
  return out;
}

// Checks one direction only: each record in m_Files must be registered in the directory it names.
bool MultiFileSys::CheckConsistency() {
  for (const auto& [key, record] : m_Files) {
    DirectoryNode* n = m_Tree.GetNode(record.mi32_Node);
    if (!n || !n->IsRegistered(record)) return false;
  }
  return true;
}

// The first mount at "/" with a file system answers, even if its label is empty.
const char* MultiFileSys::GetLabel51() {
  for (const auto& mount : m_Mounts)
    if (mount->m_Name == "/" && mount->mp_FileSys) return mount->mp_FileSys->GetLabel51();
  return "";
}

uint32_t MultiFileSys::GetValue55() {
  for (const auto& mount : m_Mounts)
    if (mount->m_Name == "/" && mount->mp_FileSys) return mount->mp_FileSys->GetValue55();
  return 0;
}

// Gives a label only if the mounts that have one agree, ignoring case; a conflict gives an empty
// string. The result points into m_Label, so it is valid only until the next call.
const char* MultiFileSys::GetLabel53(uint32_t value) {
  m_Label.clear();
  for (const auto& mount : m_Mounts) {
    if (!mount->mp_FileSys) continue;
    const char* label = mount->mp_FileSys->GetLabel53(value);
    if (!label || !*label) continue;
    if (m_Label.empty()) {
      m_Label = label;
    } else if (Tollix::Str::CompareNoCase(m_Label.c_str(), label) != 0) {
      m_Label.clear();
      return "";
    }
  }
  return m_Label.c_str();
}

// Stricter than GetLabel53, as case matters: "en" and "EN" disagree. Empty labels are passed over
// until the first text is found; after that a null or empty one counts as a difference.
bool MultiFileSys::LabelsAgree(uint32_t value) {
  std::string first;
  for (const auto& mount : m_Mounts) {
    if (!mount->mp_FileSys) continue;
    const char* label = mount->mp_FileSys->GetLabel53(value);
    if (first.empty()) {
      if (label && *label) first = label;
    } else if (!label || first != label) {
      return false;
    }
  }
  return true;
}

}  // namespace big
