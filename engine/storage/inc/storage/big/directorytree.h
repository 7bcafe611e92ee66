#pragma once
// The directory tree of the multi file system: virtual directories
// (DirectoryNode), each showing the directories of the mounted file systems
// attached to it (its mount pairs), with a name index of the files
// registered in it. A file of a node is a FileRecord: the node, the mount
// pair it came through and its handle in that mount's file system.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/big/filesys.h"

namespace big {

// One mounted root: its file system, its name patterns (lower case), its
// name (the mount path) and whether its subdirectories are mounted too.
struct MountRecord {
  FileSys* mp_FileSys = nullptr;
  std::vector<std::string> m_Patterns;
  std::string m_Name;
  int32_t mi32_SubDirs = 0;
};

struct MountPair {
  MountRecord* mp_Mount = nullptr;
  uint32_t mu32_Dir = kInvalidFileHandle;  // directory in the mount's file system
};

struct FileRecord {
  int32_t mi32_Node = -1;
  MountPair m_Pair;
  uint32_t mu32_File = kInvalidFileHandle;

  Key GetKey() const;
  bool GetFileName(char* destination) const;
  uint64_t GetFileSize() const { return m_Pair.mp_Mount->mp_FileSys->GetFileSize(mu32_File); }
  uint64_t Read(uint64_t offset, void* destination, uint64_t length) const {
    return m_Pair.mp_Mount->mp_FileSys->Read(mu32_File, offset, destination, length);
  }
};

// The lower-case name (its first 259 characters) matches one of the
// patterns: "?" any one character, "*" any run, others themselves.
bool MatchesPatterns(const char* name, const std::vector<std::string>& patterns);
bool MatchWildcard(const char* name, const char* pattern);

class DirectoryNode {
 public:
  std::string m_Name;
  std::vector<MountPair> m_Pairs;
  int32_t mi32_Id = -1;
  int32_t mi32_Parent = -1;
  int32_t mi32_FirstChild = -1;
  int32_t mi32_NextSibling = -1;
  bool mb_Locked = false;

  // File iteration across the mount pairs, patterns applied.
  bool FirstFile(FileRecord* out) const;
  bool NextFile(FileRecord* record) const;
  uint32_t CountFiles() const;
  // Enters the record under the 64-bit hash of its file name.
  bool IndexFile(const FileRecord& record);
  bool FindFileByName(FileRecord* out, const char* name) const;
  bool IsIndexed(uint64_t hash) const { return m_Index.count(hash) != 0; }
  bool IsRegistered(const FileRecord& record) const;
  bool HasAttributes(uint32_t* value) const;
  void Lock() { mb_Locked = true; }

 private:
  // From the pair at `pair` on, the first file at or after `file` that
  // matches its mount's patterns.
  bool Seek(size_t pair, uint32_t file, FileRecord* out) const;

  std::unordered_map<uint64_t, FileRecord> m_Index;
};

class DirectoryTree {
 public:
  DirectoryTree();

  int32_t GetRootId() const { return mi32_Root; }
  DirectoryNode* GetNode(int32_t id);
  int32_t AddNode(std::unique_ptr<DirectoryNode> node);
  int32_t FindOrCreateChild(int32_t parent, const char* name);
  int32_t FindChild(int32_t parent, const char* name);
  uint32_t CountChildren(int32_t id);
  // Mirrors the subdirectories of a file system's directory under a node,
  // recursively; false when a node is missing.
  bool MirrorSubDirs(FileSys* fs, uint32_t dir, int32_t node, uint32_t depth = 0);
  void Clear();

 private:
  int32_t mi32_NextId = 0;
  int32_t mi32_Root = -1;
  std::map<int32_t, std::unique_ptr<DirectoryNode>> m_Nodes;
};

}  // namespace big
