/*
 * Merges the directories of several mounted file systems into one tree. Nodes live in a map by id
 * and are linked by first-child and next-sibling ids, and each node holds pairs of a mount and
 * that mount's own directory handle. File walks run through the pairs in order and ask the file
 * systems directly, showing only names that the mount's patterns accept. Lookup by name uses a
 * separate hash index in the node, which holds only what IndexFile has put there, so the walk and
 * the index can differ.
 */
#include "storage/big/directorytree.h"

#include <cctype>
#include <cstring>

#include "storage/names/stringtools.h"
#include "tollix/string/textconvert.h"

namespace big {

namespace {

// Subdirectory mirroring stops at this depth: a damaged archive's
// directory links cannot recurse without end.
constexpr uint32_t kMaxDepth = 64;

// A damaged listing cannot keep a walk over a directory's files going for
// ever.
constexpr uint32_t kMaxListing = 0x01000000;

uint64_t NameHash(const char* name) {
  StringTools::Implementation tools;
  return tools.Hash64(name);
}

// A single name part (no separator, no "." or ".." alone, no reserved
// character).
bool IsValidName(const char* name) {
  StringTools::Implementation tools;
  return tools.ValidateName(name) == Drive::StringTools::kNameValid;
}

}  // namespace

Key FileRecord::GetKey() const {
  Key key = InvalidKey;
  return *m_Pair.mp_Mount->mp_FileSys->GetKey(&key, mu32_File);
}

bool FileRecord::GetFileName(char* destination) const { return Fs()->GetFileName(mu32_File, destination); }

uint32_t FileRecord::RenameFile(const char* name, Key key) {
  const uint32_t renamed = Fs()->RenameFile(mu32_File, name, key);
  // A rename may give the file a new handle, so the record follows it. On failure the record keeps
  // the old handle and the caller sees the invalid one returned.
  if (Fs()->IsValidFile(renamed)) mu32_File = renamed;
  return renamed;
}

// Matches the whole name, with '*' for any run and '?' for one character. On a mismatch it returns
// to the last star and lets it take one more character. For "aab" against "*ab", the second 'a'
// fails against 'b', so the star absorbs the first 'a' and "ab" then matches.
bool MatchWildcard(const char* name, const char* pattern) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern && (*pattern == '?' || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// Only the name is lowered, so patterns must be stored in lower case. An empty pattern list
// matches nothing, and a null name is treated as empty.
bool MatchesPatterns(const char* name, const std::vector<std::string>& patterns) {
  char lower[kNameBufferSize];
  size_t n = 0;
  for (; name && name[n] && n < kNameBufferSize - 1; ++n)
    lower[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  lower[n] = 0;
  for (const std::string& p : patterns)
    if (MatchWildcard(lower, p.c_str())) return true;
  return false;
}

// Finds the first acceptable file at or after the given one, moving on to later pairs when a
// listing ends. Files whose name cannot be read or fails the mount's patterns are passed over. On
// false, *out is unchanged.
bool DirectoryNode::Seek(size_t pair, uint32_t file, FileRecord* out) const {
  for (; pair < m_Pairs.size(); ++pair) {
    const MountPair& p = m_Pairs[pair];
    FileSys* fs = p.mp_Mount->mp_FileSys;
    uint32_t steps = 0;
    for (; fs->IsValidFile(file) && steps < kMaxListing; file = fs->GetNextFile(file), ++steps) {
      char name[kNameBufferSize];
      if (!fs->GetFileName(file, name) || !MatchesPatterns(name, p.mp_Mount->m_Patterns)) continue;
      out->mi32_Node = mi32_Id;
      out->m_Pair = p;
      out->mu32_File = file;
      return true;
    }
    // File handles belong to one file system, so the next pair must start from its own first file.
    if (pair + 1 < m_Pairs.size()) file = m_Pairs[pair + 1].mp_Mount->mp_FileSys->GetFirstFile(m_Pairs[pair + 1].mu32_Dir);
  }
  return false;
}

bool DirectoryNode::FirstFile(FileRecord* out) const {
  if (m_Pairs.empty()) return false;
  return Seek(0, m_Pairs[0].mp_Mount->mp_FileSys->GetFirstFile(m_Pairs[0].mu32_Dir), out);
}

// Continues from a record that this node produced. The record holds no pair index, so its pair is
// found again by mount and directory; if that pair is gone, the walk ends.
bool DirectoryNode::NextFile(FileRecord* record) const {
  if (record->mi32_Node != mi32_Id) return false;
  for (size_t pair = 0; pair < m_Pairs.size(); ++pair) {
    if (m_Pairs[pair].mp_Mount != record->m_Pair.mp_Mount || m_Pairs[pair].mu32_Dir != record->m_Pair.mu32_Dir) continue;
    return Seek(pair, m_Pairs[pair].mp_Mount->mp_FileSys->GetNextFile(record->mu32_File), record);
  }
  return false;
}

// Walks every pair, so a name present in two mounts counts twice.
uint32_t DirectoryNode::CountFiles() const {
  uint32_t count = 0;
  FileRecord record;
  for (bool more = FirstFile(&record); more; more = NextFile(&record)) ++count;
  return count;
}

bool DirectoryNode::IndexFile(const FileRecord& record) {
  char name[kNameBufferSize];
  if (!record.GetFileName(name)) return false;
  // A later record with the same name hash replaces the earlier one.
  m_Index[NameHash(name)] = record;
  return true;
}

bool DirectoryNode::FindFileByName(FileRecord* out, const char* name) const {
  auto it = name ? m_Index.find(NameHash(name)) : m_Index.end();
  if (it == m_Index.end()) return false;
  *out = it->second;
  return true;
}

// True only if the record is the first file in walk order with its name, ignoring case, and that
// name's hash is indexed. The same name in a later pair is hidden by the earlier one and gives
// false.
bool DirectoryNode::IsRegistered(const FileRecord& record) const {
  char name[kNameBufferSize];
  if (!record.GetFileName(name)) return false;
  FileRecord mine;
  FileRecord walk;
  for (bool more = FirstFile(&walk); more; more = NextFile(&walk)) {
    char other[kNameBufferSize];
    if (walk.GetFileName(other) && Tollix::Str::CompareNoCase(other, name) == 0) {
      mine = walk;
      break;
    }
  }
  return mine.mi32_Node == record.mi32_Node && mine.m_Pair.mp_Mount == record.m_Pair.mp_Mount &&
         mine.m_Pair.mu32_Dir == record.m_Pair.mu32_Dir && mine.mu32_File == record.mu32_File &&
         IsIndexed(NameHash(name));
}

// Hashes the file's current name, so it must run before a rename to find the entry stored under
// the old name.
bool DirectoryNode::UnindexFile(const FileRecord& record) {
  char name[kNameBufferSize];
  return record.GetFileName(name) && m_Index.erase(NameHash(name)) != 0;
}

// Pair order is the priority: the first mount whose patterns accept the name receives the new
// file.
bool DirectoryNode::FindMountForName(MountPair* out, const char* name) const {
  if (!name) return false;
  for (const MountPair& p : m_Pairs) {
    if (MatchesPatterns(name, p.mp_Mount->m_Patterns)) {
      *out = p;
      return true;
    }
  }
  return false;
}

bool DirectoryNode::OpenFileForWrite(const char* name, FileRecord* out) {
  MountPair pair;
  if (!FindMountForName(&pair, name)) return false;
  FileSys* fs = pair.mp_Mount->mp_FileSys;
  const uint32_t file = fs->OpenFileForWrite(pair.mu32_Dir, name);
  if (!fs->IsValidFile(file)) return false;
  *out = FileRecord{mi32_Id, pair, file};
  return IndexFile(*out);
}

bool DirectoryNode::CreateFile(Key key, const char* name, FileRecord* out) {
  MountPair pair;
  if (!FindMountForName(&pair, name)) return false;
  FileSys* fs = pair.mp_Mount->mp_FileSys;
  const uint32_t file = fs->CreateFile(pair.mu32_Dir, name, key);
  if (!fs->IsValidFile(file)) return false;
  *out = FileRecord{mi32_Id, pair, file};
  return IndexFile(*out);
}

bool DirectoryNode::Rename(const char* name) {
  if (mb_Locked || !name || !IsValidName(name)) return false;
  bool all = true;
  // The call stands before "&& all" so that every mount is tried even after one fails. The node
  // takes the new name only if all succeeded.
  for (const MountPair& p : m_Pairs) all = p.mp_Mount->mp_FileSys->ChangeDirName(p.mu32_Dir, name) && all;
  if (all) m_Name = name;
  return all;
}

bool DirectoryNode::DeleteInAllMounts() {
  if (mb_Locked) return false;
  bool all = true;
  for (const MountPair& p : m_Pairs) all = p.mp_Mount->mp_FileSys->DeleteDir(p.mu32_Dir) && all;
  return all;
}

void DirectoryNode::SetAttributes(uint32_t value) {
  for (const MountPair& p : m_Pairs) p.mp_Mount->mp_FileSys->SetAttributes(p.mu32_Dir, value);
}

// Compares the key of each file in the listing without applying the mount's patterns, so it also
// sees files that the node's walk leaves out.
bool DirectoryNode::PairHasKey(const MountPair& pair, Key key) {
  FileSys* fs = pair.mp_Mount->mp_FileSys;
  uint32_t steps = 0;
  for (uint32_t file = fs->GetFirstFile(pair.mu32_Dir); fs->IsValidFile(file) && steps < kMaxListing;
       file = fs->GetNextFile(file), ++steps) {
    Key k = InvalidKey;
    if (*fs->GetKey(&k, file) == key) return true;
  }
  return false;
}

// The first mount that can supply attributes answers for the whole node.
bool DirectoryNode::HasAttributes(uint32_t* value) const {
  for (const MountPair& p : m_Pairs)
    if (p.mp_Mount->mp_FileSys->GetAttributes(p.mu32_Dir, value)) return true;
  return false;
}

DirectoryTree::DirectoryTree() {
  auto root = std::make_unique<DirectoryNode>();
  root->m_Name = "/";
  mi32_Root = AddNode(std::move(root));
}

DirectoryNode* DirectoryTree::GetNode(int32_t id) {
  auto it = m_Nodes.find(id);
  return it == m_Nodes.end() ? nullptr : it->second.get();
}

// Ids only count upwards, so the id of a removed node is not handed out again and GetNode returns
// null for it.
int32_t DirectoryTree::AddNode(std::unique_ptr<DirectoryNode> node) {
  if (!node) return -1;
  const int32_t id = mi32_NextId++;
  node->mi32_Id = id;
  m_Nodes[id] = std::move(node);
  return id;
}

// Ignores case, so "maps" finds a child stored as "Maps".
int32_t DirectoryTree::FindChild(int32_t parent, const char* name) {
  DirectoryNode* node = GetNode(parent);
  if (!node || !name) return -1;
  for (int32_t child = node->mi32_FirstChild; child >= 0;) {
    DirectoryNode* c = GetNode(child);
    if (!c) return -1;
    if (Tollix::Str::CompareNoCase(c->m_Name.c_str(), name) == 0) return child;
    child = c->mi32_NextSibling;
  }
  return -1;
}

int32_t DirectoryTree::FindOrCreateChild(int32_t parent, const char* name) {
  DirectoryNode* node = GetNode(parent);
  if (!node || !name) return -1;
  const int32_t found = FindChild(parent, name);
  if (found >= 0) return found;
  auto child = std::make_unique<DirectoryNode>();
  child->m_Name = name;
  child->mi32_Parent = parent;
  const int32_t id = AddNode(std::move(child));
  // Appending at the end of the chain keeps siblings in creation order. The node pointer is still
  // valid after AddNode because the map owns nodes through unique_ptr and does not move them.
  int32_t* link = &node->mi32_FirstChild;
  while (*link >= 0) link = &GetNode(*link)->mi32_NextSibling;
  *link = id;
  return id;
}

uint32_t DirectoryTree::CountChildren(int32_t id) {
  DirectoryNode* node = GetNode(id);
  uint32_t count = 0;
  for (int32_t child = node ? node->mi32_FirstChild : -1; child >= 0; child = GetNode(child)->mi32_NextSibling) ++count;
  return count;
}

int32_t DirectoryTree::CreateDir(int32_t parent, const char* name) {
  DirectoryNode* node = GetNode(parent);
  if (!node || !name || !IsValidName(name)) return -1;
  const int32_t found = FindChild(parent, name);
  // An existing child is returned as it is, without creating directories in the mounts.
  if (found >= 0) return found;
  std::vector<MountPair> made;
  for (const MountPair& p : node->m_Pairs) {
    // Mounts with mi32_SubDirs at zero take no part. The node is created even if no mount made a
    // directory, and then gains no pairs.
    if (p.mp_Mount->mi32_SubDirs == 0) continue;
    FileSys* fs = p.mp_Mount->mp_FileSys;
    const uint32_t dir = fs->CreateDir(p.mu32_Dir, name);
    if (fs->IsValidDir(dir)) made.push_back({p.mp_Mount, dir});
  }
  const int32_t id = FindOrCreateChild(parent, name);
  if (DirectoryNode* child = GetNode(id)) child->m_Pairs.insert(child->m_Pairs.end(), made.begin(), made.end());
  return id;
}

// Refuses the root and any node that still has children, indexed files or visible files.
bool DirectoryTree::DeleteDir(int32_t id) {
  DirectoryNode* node = GetNode(id);
  if (!node || id == mi32_Root || node->mi32_FirstChild >= 0 || node->IndexedCount() != 0 || node->CountFiles() != 0)
    return false;
  DirectoryNode* parent = GetNode(node->mi32_Parent);
  // The mounts go first, so a locked node or a failed deletion leaves the node linked in the tree.
  // RemoveNode must come last because UnlinkChild still reads the node's next sibling.
  if (!parent || !node->DeleteInAllMounts() || !UnlinkChild(node->mi32_Parent, id)) return false;
  RemoveNode(id);
  return true;
}

bool DirectoryTree::UnlinkChild(int32_t parent, int32_t child) {
  DirectoryNode* node = GetNode(parent);
  if (!node) return false;
  // Points at the link to rewrite, so the first child needs no special case. Removing 7 from 5, 7,
  // 9 makes 5 point to 9 and resets the link of 7 to -1.
  int32_t* link = &node->mi32_FirstChild;
  while (*link >= 0) {
    DirectoryNode* c = GetNode(*link);
    if (!c) return false;
    if (*link == child) {
      *link = c->mi32_NextSibling;
      c->mi32_NextSibling = -1;
      return true;
    }
    link = &c->mi32_NextSibling;
  }
  return false;
}

// Recreates the directories below dir as nodes below node, reusing children of the same name, so
// trees from several file systems merge. It adds no mount pairs to them. Nodes made before a
// failure stay in the tree.
bool DirectoryTree::MirrorSubDirs(FileSys* fs, uint32_t dir, int32_t node, uint32_t depth) {
  if (depth > kMaxDepth) return false;
  uint32_t steps = 0;
  for (uint32_t sub = fs->GetFirstSubDir(dir); fs->IsValidDir(sub) && steps < 0x10000; sub = fs->GetNextSubDir(sub), ++steps) {
    char name[kNameBufferSize];
    if (!fs->GetDirName(sub, name)) return false;
    const int32_t child = FindOrCreateChild(node, name);
    if (child < 0 || !MirrorSubDirs(fs, sub, child, depth + 1)) return false;
  }
  return true;
}

// Drops the root too; ids kept from before, including mi32_Root, then give null from GetNode.
void DirectoryTree::Clear() { m_Nodes.clear(); }

}  // namespace big
