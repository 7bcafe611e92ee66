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

// Each operation forwards to the mount's file system with the record's
// file handle and answers what it answers.
struct FileRecord {
  int32_t mi32_Node = -1;
  MountPair m_Pair;
  uint32_t mu32_File = kInvalidFileHandle;

  Key GetKey() const;
  bool GetFileName(char* destination) const;
  uint64_t GetFileSize() const { return Fs()->GetFileSize(mu32_File); }
  bool HasExtension(const char* extension) const { return Fs()->HasExtension(mu32_File, extension); }
  bool GetExtension(char* destination) const { return Fs()->GetExtension(mu32_File, destination); }
  uint64_t GetFileTime() const { return Fs()->GetFileTime(mu32_File); }
  bool FileQuery27(uint32_t* attributes) const { return Fs()->FileQuery27(mu32_File, attributes); }
  uint64_t Read(uint64_t offset, void* destination, uint64_t length) const {
    return Fs()->Read(mu32_File, offset, destination, length);
  }
  uint64_t Write(uint64_t offset, const void* source, uint64_t length) const {
    return Fs()->Write(mu32_File, offset, source, length);
  }
  bool DeleteFile() const { return Fs()->DeleteFile(mu32_File); }
  bool ModifyFile5() const { return Fs()->ModifyFile5(mu32_File); }
  bool PrepareWrite(bool flag) const { return Fs()->PrepareWrite(mu32_File, flag); }
  void ModifyFile26(uint32_t a, uint32_t b) const { Fs()->ModifyFile26(mu32_File, a, b); }
  void ModifyFile28(uint32_t value) const { Fs()->ModifyFile28(mu32_File, value); }
  // The file system's rename; a valid result becomes the record's handle.
  // The handle the file system answered.
  uint32_t RenameFile(const char* name, Key key);

 private:
  FileSys* Fs() const { return m_Pair.mp_Mount->mp_FileSys; }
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
  // Removes the hash of the record's file name; false when the name
  // cannot be read or was not indexed.
  bool UnindexFile(const FileRecord& record);
  bool IsRegistered(const FileRecord& record) const;
  // The first mount pair whose mount's patterns accept the name.
  bool FindMountForName(MountPair* out, const char* name) const;
  // Through the mount pair found for the name: the file system's
  // OpenFileForWrite or CreateFile in the pair's directory; a valid file
  // becomes the record and is indexed.
  bool OpenFileForWrite(const char* name, FileRecord* out);
  bool CreateFile(Key key, const char* name, FileRecord* out);
  // Renames the directory in every mount; the node takes the name only when
  // all of them did. A locked node or an invalid name is refused.
  bool Rename(const char* name);
  // Deletes the directory in every mount; true when all of them did. A
  // locked node refuses.
  bool DeleteInAllMounts();
  bool HasAttributes(uint32_t* value) const;
  void SetAttributes(uint32_t value);
  // Whether a file of the pair's directory has the key.
  static bool PairHasKey(const MountPair& pair, Key key);
  void Lock() { mb_Locked = true; }
  bool IsLocked() const { return mb_Locked; }
  size_t IndexedCount() const { return m_Index.size(); }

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
  // A child directory of a valid name under an existing parent (-1
  // otherwise): an existing child of that name is returned as it is; a new
  // one is also made in every mount of the parent that mounts its
  // subdirectories, each made directory becoming a mount pair of it.
  int32_t CreateDir(int32_t parent, const char* name);
  // Only a node other than the root, with no child and no file, whose
  // directories can all be deleted: they are deleted in every mount and the
  // node leaves the tree.
  bool DeleteDir(int32_t id);
  // Takes the child out of the parent's child list; false when it is not
  // there.
  bool UnlinkChild(int32_t parent, int32_t child);
  void RemoveNode(int32_t id) { m_Nodes.erase(id); }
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
