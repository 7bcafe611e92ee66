// The directory tree's changing operations over host folders: creating,
// renaming and deleting virtual directories in every mount, and creating,
// renaming and dropping files through a node.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bfztestsupport.h"
#include "storage/big/directorytree.h"
#include "storage/big/stdfilesys.h"

namespace {

namespace fs = std::filesystem;

// Two host folders mounted at the tree's root: "a" takes every name and
// mounts its subdirectories, "b" takes ".bin" names only and does not.
class DirectoryTreeChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // TempFolder hands out paths only for files it writes, so a throwaway "probe" file reveals the
    // folder. The trailing slash lets the tests append names such as "a/levels" directly.
    m_Base = fs::path(m_Temp.Write("probe", {0})).parent_path().string() + "/";
    fs::create_directories(m_Base + "a");
    fs::create_directories(m_Base + "b");
    m_FsA = std::make_unique<big::stdFileSys>((m_Base + "a").c_str());
    m_FsB = std::make_unique<big::stdFileSys>((m_Base + "b").c_str());
    ASSERT_TRUE(m_FsA->IsOpen());
    ASSERT_TRUE(m_FsB->IsOpen());
    // The last field is the switch for mounting subdirectories: 1 for "a", 0 for "b".
    m_MountA = {m_FsA.get(), {"*"}, "/a", 1};
    m_MountB = {m_FsB.get(), {"*.bin"}, "/b", 0};
    big::DirectoryNode* root = m_Tree.GetNode(m_Tree.GetRootId());
    // Order matters: name lookups and renames walk the pairs from the front, so "a" is asked
    // before "b". Each pair keeps a bare pointer to a fixture member, not a copy.
    root->m_Pairs.push_back({&m_MountA, m_FsA->GetRootDir()});
    root->m_Pairs.push_back({&m_MountB, m_FsB->GetRootDir()});
  }

  // Members are destroyed in reverse order: the tree goes before the mount records and file
  // systems it points to, and the temporary folder goes last.
  bfztest::TempFolder m_Temp;
  std::string m_Base;
  std::unique_ptr<big::stdFileSys> m_FsA;
  std::unique_ptr<big::stdFileSys> m_FsB;
  big::MountRecord m_MountA;
  big::MountRecord m_MountB;
  big::DirectoryTree m_Tree;
};

TEST_F(DirectoryTreeChanges, CreateDirMakesTheDirectoryInMountsOfSubdirectoriesOnly) {
  const int32_t root = m_Tree.GetRootId();
  // One name per rule: empty, parent, self, both separators, a trailing dot and a leading space.
  for (const char* bad : {"", "..", ".", "a/b", "a\\b", "x.", " lead"}) {
    EXPECT_EQ(m_Tree.CreateDir(root, bad), -1) << "'" << bad << "'";
  }
  EXPECT_EQ(m_Tree.CreateDir(root, nullptr), -1);
  EXPECT_EQ(m_Tree.CreateDir(99, "levels"), -1) << "no such parent";

  const int32_t levels = m_Tree.CreateDir(root, "levels");
  ASSERT_GE(levels, 0);
  EXPECT_TRUE(fs::is_directory(m_Base + "a/levels"));
  EXPECT_FALSE(fs::exists(m_Base + "b/levels")) << "b does not mount its subdirectories";
  const big::DirectoryNode* node = m_Tree.GetNode(levels);
  ASSERT_NE(node, nullptr);
  // A node has pairs only for the mounts that hold its directory, so "b" leaves none here.
  ASSERT_EQ(node->m_Pairs.size(), 1u);
  EXPECT_EQ(node->m_Pairs[0].mp_Mount, &m_MountA);
  EXPECT_EQ(node->mi32_Parent, root);
  // The same name in another case is the same directory: nothing new.
  EXPECT_EQ(m_Tree.CreateDir(root, "LEVELS"), levels);
  // Still one child after two successful calls, so the second returned the existing id without
  // adding a node.
  EXPECT_EQ(m_Tree.CountChildren(root), 1u);
  // Below a made directory the new pair carries on.
  const int32_t deep = m_Tree.CreateDir(levels, "deep");
  ASSERT_GE(deep, 0);
  EXPECT_TRUE(fs::is_directory(m_Base + "a/levels/deep"));
}

TEST_F(DirectoryTreeChanges, RenameNeedsEveryMountAndAnUnlockedNode) {
  const int32_t root = m_Tree.GetRootId();
  const int32_t saves = m_Tree.CreateDir(root, "saves");
  ASSERT_GE(saves, 0);
  big::DirectoryNode* node = m_Tree.GetNode(saves);
  EXPECT_FALSE(node->Rename("a/b"));
  EXPECT_FALSE(node->Rename(".."));
  EXPECT_TRUE(node->Rename("games"));
  EXPECT_EQ(node->m_Name, "games");
  EXPECT_TRUE(fs::is_directory(m_Base + "a/games"));
  EXPECT_FALSE(fs::exists(m_Base + "a/saves"));
  // A rename changes the name but not the id, and lookup under the new name ignores case as well.
  EXPECT_EQ(m_Tree.FindChild(root, "GAMES"), saves);

  // A second mount whose directory cannot take the name: the node keeps
  // its name.
  fs::create_directories(m_Base + "b/games");
  // "b/taken" already exists, so "b/games" cannot be renamed onto it, while "a" has no such
  // directory and can.
  fs::create_directories(m_Base + "b/taken");
  m_FsB = std::make_unique<big::stdFileSys>((m_Base + "b").c_str());
  // The assignment above destroyed the old file system, so the record must be pointed at the new
  // one before anything goes through this mount.
  m_MountB.mp_FileSys = m_FsB.get();
  node->m_Pairs.push_back({&m_MountB, m_FsB->FindSubDir(m_FsB->GetRootDir(), "games")});
  ASSERT_TRUE(m_FsB->IsValidDir(node->m_Pairs.back().mu32_Dir));
  EXPECT_FALSE(node->Rename("taken"));
  EXPECT_EQ(node->m_Name, "games");
  EXPECT_TRUE(fs::is_directory(m_Base + "b/games"));

  // With the pair of "b" gone, no mount stands in the way of "other", so the refusal below can
  // come only from the lock.
  node->m_Pairs.pop_back();
  node->Lock();
  EXPECT_FALSE(node->Rename("other"));
  EXPECT_EQ(node->m_Name, "games");
  EXPECT_FALSE(fs::exists(m_Base + "a/other"));
  EXPECT_FALSE(node->DeleteInAllMounts());
  EXPECT_TRUE(fs::is_directory(m_Base + "a/taken")) << "the first mount took the name before the second refused";
}

TEST_F(DirectoryTreeChanges, DeleteDirTakesOnlyEmptyLeaves) {
  const int32_t root = m_Tree.GetRootId();
  const int32_t parent = m_Tree.CreateDir(root, "parent");
  const int32_t child = m_Tree.CreateDir(parent, "child");
  const int32_t full = m_Tree.CreateDir(root, "full");
  const int32_t empty = m_Tree.CreateDir(root, "empty");
  ASSERT_GE(parent, 0);
  ASSERT_GE(child, 0);
  ASSERT_GE(full, 0);
  ASSERT_GE(empty, 0);
  big::FileRecord record;
  // The file makes "full" a leaf that still isn't empty, which separates the file check from the
  // child check.
  ASSERT_TRUE(m_Tree.GetNode(full)->CreateFile(0x1234, "thing.dat", &record));

  EXPECT_FALSE(m_Tree.DeleteDir(root));
  EXPECT_FALSE(m_Tree.DeleteDir(parent)) << "it has a child";
  EXPECT_FALSE(m_Tree.DeleteDir(full)) << "it has a file";
  EXPECT_FALSE(m_Tree.DeleteDir(77));
  EXPECT_TRUE(fs::is_directory(m_Base + "a/parent/child"));
  EXPECT_TRUE(fs::is_directory(m_Base + "a/full"));
  // Only direct children count: "parent", "full" and "empty", but not "child".
  EXPECT_EQ(m_Tree.CountChildren(root), 3u);

  m_Tree.GetNode(empty)->Lock();
  EXPECT_FALSE(m_Tree.DeleteDir(empty));
  // The same node, still empty, can be deleted once the flag is cleared, so the lock alone caused
  // the refusal.
  m_Tree.GetNode(empty)->mb_Locked = false;
  EXPECT_TRUE(m_Tree.DeleteDir(empty));
  EXPECT_FALSE(fs::exists(m_Base + "a/empty"));
  EXPECT_EQ(m_Tree.GetNode(empty), nullptr);
  EXPECT_EQ(m_Tree.FindChild(root, "empty"), -1);
  EXPECT_EQ(m_Tree.CountChildren(root), 2u);

  // The child goes, then its parent; the root's list keeps its other child.
  EXPECT_TRUE(m_Tree.DeleteDir(child));
  EXPECT_EQ(m_Tree.CountChildren(parent), 0u);
  EXPECT_TRUE(m_Tree.DeleteDir(parent));
  EXPECT_FALSE(fs::exists(m_Base + "a/parent"));
  EXPECT_EQ(m_Tree.FindChild(root, "full"), full);
  // Deleting "parent" already took it off the root's list, so there is nothing left to unlink.
  EXPECT_FALSE(m_Tree.UnlinkChild(root, parent));
}

TEST_F(DirectoryTreeChanges, FilesAreMadeInTheFirstMountTheirNameFitsAndFollowTheirRecords) {
  big::DirectoryNode* root = m_Tree.GetNode(m_Tree.GetRootId());
  big::MountPair pair;
  ASSERT_TRUE(root->FindMountForName(&pair, "Model.BIN"));
  EXPECT_EQ(pair.mp_Mount, &m_MountA) << "the first mount whose patterns accept it";
  // Leaves "b" as the root's only pair, so index 0 means "b" from here on. The upper-case
  // "Model.BIN" still fits "*.bin", so patterns ignore case.
  root->m_Pairs.erase(root->m_Pairs.begin());
  ASSERT_TRUE(root->FindMountForName(&pair, "Model.BIN"));
  EXPECT_EQ(pair.mp_Mount, &m_MountB);
  EXPECT_FALSE(root->FindMountForName(&pair, "model.tex"));
  big::FileRecord record;
  EXPECT_FALSE(root->CreateFile(0x51, "model.tex", &record)) << "no mount takes the name";

  ASSERT_TRUE(root->CreateFile(0x52, "model.bin", &record));
  // The host name carries the key as eight hex digits between stem and extension: "model.bin" with
  // 0x52 becomes "model^00000052.bin".
  EXPECT_TRUE(fs::exists(m_Base + "b/model^00000052.bin"));
  EXPECT_EQ(record.GetKey(), 0x52u);
  EXPECT_EQ(record.mi32_Node, m_Tree.GetRootId());
  // CreateFile also indexes the new file, so it can be found by plain name or by key without a
  // separate IndexFile call.
  EXPECT_TRUE(root->IsRegistered(record));
  big::FileRecord found;
  ASSERT_TRUE(root->FindFileByName(&found, "model.bin"));
  EXPECT_EQ(found.mu32_File, record.mu32_File);
  EXPECT_TRUE(big::DirectoryNode::PairHasKey(root->m_Pairs[0], 0x52));
  EXPECT_FALSE(big::DirectoryNode::PairHasKey(root->m_Pairs[0], 0x53));

  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(record.Write(0, bytes, 4), 4u);
  EXPECT_EQ(record.GetFileSize(), 4u);
  EXPECT_TRUE(record.HasExtension(".bin"));
  EXPECT_FALSE(root->CreateFile(0x52, "again.bin", &found)) << "the key is taken";
  // Key 0x57 is free and each name ends in ".bin", so the path parts are what gets these refused.
  for (const char* outside : {"../up.bin", "sub/down.bin", "/abs.bin"}) {
    EXPECT_FALSE(root->CreateFile(0x57, outside, &found)) << outside;
  }
  // Where "../up.bin" would have landed, one level above "b".
  EXPECT_FALSE(fs::exists(m_Base + "up^00000057.bin"));

  // A rename through the record keeps the record on the renamed file; the
  // index is the caller's to update.
  EXPECT_TRUE(m_FsB->IsValidFile(record.RenameFile("other.bin", 0x54)));
  EXPECT_TRUE(fs::exists(m_Base + "b/other^00000054.bin"));
  EXPECT_EQ(record.GetKey(), 0x54u);
  EXPECT_EQ(record.RenameFile("bad/name.bin", 0x55), big::kInvalidFileHandle);
  EXPECT_EQ(record.GetKey(), 0x54u) << "a refused rename leaves the record as it was";
  EXPECT_FALSE(root->UnindexFile(record)) << "indexed under its old name";
  // Indexing the record again files it under its present name and key, which is what lets the next
  // UnindexFile find it.
  EXPECT_TRUE(root->IndexFile(record));
  EXPECT_TRUE(root->UnindexFile(record));
  EXPECT_FALSE(root->FindFileByName(&found, "other.bin"));
  // Unindexing left the host file in place; DeleteFile is what removes it from disk.
  EXPECT_TRUE(record.DeleteFile());
  EXPECT_FALSE(fs::exists(m_Base + "b/other^00000054.bin"));
}

}  // namespace
