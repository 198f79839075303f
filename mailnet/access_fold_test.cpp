/*
 * Exercises CAccessFOLD against real files under a temporary root. Find runs the find tool to list
 * a tree as "path type" strings, MakeTree builds a tree with dot-named entries and links pointing
 * outside it, and Folders makes the protected GetExistParent callable. The tests cover existence
 * and kind queries, creation with missing parents and the length limit, the nearest-ancestor
 * search, and that cleaning or destroying a tree leaves everything behind its links untouched.
 */
#include "mailnet/access_fold.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace {

using kaldera::test::WriteFile;

// The subclass only lifts GetExistParent to public through the using-declaration.
class Folders : public CAccessFOLD {
public:
    using CAccessFOLD::GetExistParent;
};

// What `find` lists under `dir`: "relative-path type" per entry (type d, f or l), dir itself left out.
std::set<std::string> Find(const std::string& dir) {
    std::set<std::string> entries;
    // -mindepth 1 leaves dir itself out, %P prints each path relative to dir and %y its type
    // letter. stderr is discarded, so a missing dir yields an empty set rather than noise.
    const std::string command = "find '" + dir + "' -mindepth 1 -printf '%P %y\\n' 2>/dev/null";
    // pclose as the deleter waits for find to exit when the pipe goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        ADD_FAILURE() << "find did not start";
        return entries;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string entry(line);
        // Each printf line ends in '\n', which is dropped before the entry is stored.
        entry.pop_back();
        entries.insert(entry);
    }
    return entries;
}

// A tree with files, nested folders, dot-named entries and symbolic links that point outside it.
void MakeTree(const std::string& top, const std::string& outside) {
    // An ASSERT failure here returns from MakeTree only, but the test still fails.
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top + "/.hidden").c_str(), 0755), 0);
    WriteFile(top + "/a.txt", "a");
    WriteFile(top + "/.dotfile", "d");
    // 5000 zero bytes: a larger file whose content is all NUL bytes.
    WriteFile(top + "/sub/b.bin", std::string(5000, '\0'));
    WriteFile(top + "/sub/deeper/c", "c");
    WriteFile(top + "/.hidden/h", "h");
    // Three links: one to the outside folder, one to a file inside it, and one dangling. With the
    // eight plain entries, the tree holds the 11 entries checked below.
    ASSERT_EQ(::symlink(outside.c_str(), (top + "/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (top + "/sub/file-link").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent/target", (top + "/dangling").c_str()), 0);
}

}  // namespace

TEST(AccessFOLD, ExistenceAndKinds) {
    kaldera::test::TempRoot root;
    CAccessFOLD folders;
    WriteFile(root.Path("f"), "x");
    ASSERT_EQ(::symlink("nowhere", root.Path("dangling").c_str()), 0);
    struct Case {
        std::string path;
        int exists, folder, file;
    };
    // Columns are the expected ExistAlready, IsFOLDER and IsFILE results. The dangling link exists
    // for lstat but not for stat, the empty path fails lstat, and the 1101-character path is
    // refused by length.
    const Case cases[] = {
        {root.path(), 1, 1, 0},
        {root.Path("f"), 1, 0, 1},
        {root.Path("missing"), 0, 0, 0},
        {root.Path("dangling"), 1, 0, 0},
        {"", 0, 0, 0},
        {"/" + std::string(1100, 'x'), 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folders.ExistAlready(CString(c.path)), c.exists) << c.path;
        EXPECT_EQ(folders.IsFOLDER(CString(c.path)), c.folder) << c.path;
        EXPECT_EQ(folders.IsFILE(CString(c.path)), c.file) << c.path;
    }
}

TEST(AccessFOLD, CreatesMissingParents) {
    kaldera::test::TempRoot root;
    CAccessFOLD folders;
    ASSERT_EQ(::mkdir(root.Path("x").c_str(), 0755), 0);
    // The doubled and trailing slashes are skipped, and since x exists only y and z are made.
    EXPECT_EQ(folders.CreateFOLDER(CString(root.Path("x//y/z/"))), 1);
    EXPECT_EQ(Find(root.path()), (std::set<std::string>{"x d", "x/y d", "x/y/z d"}));
    EXPECT_EQ(folders.CreateFOLDER(CString(root.Path("x/y"))), 0);  // exists already
    WriteFile(root.Path("file"), "");
    // An existing file is refused by ExistAlready before anything is made.
    EXPECT_EQ(folders.CreateFOLDER(CString(root.Path("file"))), 0);
    // The nearest ancestor is the file itself, so mkdir of "file/under" fails.
    EXPECT_EQ(folders.CreateFOLDER(CString(root.Path("file/under"))), 0);  // mkdir fails below a file
    // Without any '/' there is no ancestor to start from.
    EXPECT_EQ(folders.CreateFOLDER("no-separator-here"), 0);
    EXPECT_EQ(folders.CreateFOLDER("/"), 0);

    // Path lengths: one short of the buffer works, the buffer's size is refused.
    std::string path = root.Path("long");
    // Each round adds '/' plus min(200, 1022 - size) 'n's, so the last round lands exactly on
    // kMaxPath - 1 = 1023 characters.
    while (path.size() < CAccessFOLD::kMaxPath - 1) {
        path += "/" + std::string(std::min<size_t>(200, CAccessFOLD::kMaxPath - 2 - path.size()), 'n');
    }
    ASSERT_EQ(path.size(), static_cast<size_t>(CAccessFOLD::kMaxPath - 1));
    // Every missing folder from "long" down is made, the deepest with a 1023-character path.
    EXPECT_EQ(folders.CreateFOLDER(CString(path)), 1);
    EXPECT_EQ(folders.IsFOLDER(CString(path)), 1);
    // Adding "/m" gives 1025 characters. Creation refuses it, and Destroy and Clean return 0
    // rather than 1 because IsFolderItself counts over-long paths as folders and RemoveFolderTREE
    // then refuses them.
    EXPECT_EQ(folders.CreateFOLDER(CString(path + "/m")), 0);
    EXPECT_EQ(folders.DestroyFOLDER(CString(path + "/m")), 0);
    EXPECT_EQ(folders.CleanFOLDER(CString(path + "/m")), 0);
}

TEST(AccessFOLD, NearestExistingParent) {
    kaldera::test::TempRoot root;
    Folders folders;
    char parent[CAccessFOLD::kMaxPath] = {};
    std::string path = root.Path("a/b/c");
    // Neither a nor a/b exists, so the search climbs to the root folder itself.
    EXPECT_EQ(folders.GetExistParent(path.data(), parent), 1);
    EXPECT_EQ(std::string(parent), root.path());
    std::string top = "/no-such-top-folder";
    // Only "/" is left after cutting the single top-level part.
    EXPECT_EQ(folders.GetExistParent(top.data(), parent), 1);
    EXPECT_EQ(std::string(parent), "/");
    std::string bare = "bare";
    // No '/' at all gives 0 without any check.
    EXPECT_EQ(folders.GetExistParent(bare.data(), parent), 0);
}

TEST(AccessFOLD, CleanAndDestroyStayInsideTheTree) {
    kaldera::test::TempRoot root;
    CAccessFOLD folders;
    const std::string outside = root.Path("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep.txt", "keep");
    ASSERT_EQ(::mkdir((outside + "/inner").c_str(), 0755), 0);
    // outside holds keep.txt and inner. The snapshot is compared after each removal to show
    // nothing was reached through the links.
    const std::set<std::string> outsideBefore = Find(outside);
    ASSERT_EQ(outsideBefore.size(), 2u);

    const std::string top = root.Path("tree");
    MakeTree(top, outside);
    ASSERT_EQ(Find(top).size(), 11u);
    // Clean removes the 11 entries but keeps top itself as a folder.
    EXPECT_EQ(folders.CleanFOLDER(CString(top)), 1);
    EXPECT_EQ(Find(top), std::set<std::string>{});  // dot-named entries and links removed too
    EXPECT_EQ(folders.IsFOLDER(CString(top)), 1);
    EXPECT_EQ(Find(outside), outsideBefore);

    MakeTree(root.Path("tree2"), outside);
    EXPECT_EQ(folders.DestroyFOLDER(CString(root.Path("tree2"))), 1);
    EXPECT_EQ(folders.ExistAlready(CString(root.Path("tree2"))), 0);
    EXPECT_EQ(Find(outside), outsideBefore);

    // A link given as the tree itself is not a folder: nothing is done, the target stays whole.
    ASSERT_EQ(::symlink(outside.c_str(), root.Path("tree-link").c_str()), 0);
    // lstat sees a link, not a folder, so both calls return 1 with nothing removed.
    EXPECT_EQ(folders.DestroyFOLDER(CString(root.Path("tree-link"))), 1);
    EXPECT_EQ(folders.CleanFOLDER(CString(root.Path("tree-link"))), 1);
    EXPECT_EQ(Find(outside), outsideBefore);
    // The link itself is left in place too.
    EXPECT_EQ(folders.ExistAlready(CString(root.Path("tree-link"))), 1);

    // Not a folder: nothing to do.
    EXPECT_EQ(folders.CleanFOLDER(CString(outside + "/keep.txt")), 1);
    // A missing path returns 1 in the same way as the file above.
    EXPECT_EQ(folders.DestroyFOLDER(CString(root.Path("missing"))), 1);
    EXPECT_EQ(Find(outside), outsideBefore);
}
