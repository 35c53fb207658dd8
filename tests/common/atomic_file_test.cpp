/*
 * Tests that atomic_file changes its target on a successful commit and otherwise leaves the old
 * content alone. Each test works in a temporary folder of its own, opens a target there, writes,
 * and then compares the target's content and the list of names in the folder. That list shows the
 * partial file while a write is under way, and shows that none is left behind afterwards. The
 * cases cover failed writes, refused targets, permissions, symbolic links and removal on request.
 */
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "file_size_limit.h"

namespace fs = std::filesystem;
using atomic_io::atomic_file;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char templ[] = "/tmp/atomic_file_test_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override
    {
        // A folder without owner permissions could not be emptied, so they are added back before
        // the removal.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    std::string make(const char* name, const std::string& content) const
    {
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the path is returned.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }
    // Every name in the folder: a leftover temporary shows up here.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting lets tests compare whole lists and index
        // into them.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

// A file that cannot be opened reads as an empty string.
std::string content(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky.
mode_t mode_of(const std::string& p)
{
    struct stat st;
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(AtomicFile, CommitReplacesTheTargetAndLeavesNothingElse)
{
    const std::string target = make("map.vmf", "old");
    atomic_file f;
    ASSERT_TRUE(f.open(target.c_str(), "zeb"));
    EXPECT_EQ(content(target), "old") << "the target is untouched until the commit";
    // The target and its partial file. The partial name begins with the target's name and is
    // longer, so it sorts second.
    EXPECT_EQ(names().size(), 2u);
    EXPECT_NE(names()[1].find("map.vmf.zeb-partial-"), std::string::npos) << names()[1];
    f.print("%s %d\n", "brushes", 3);
    f.put("end\n");
    ASSERT_TRUE(f.commit()) << f.reason();
    EXPECT_EQ(content(target), "brushes 3\nend\n");
    EXPECT_EQ(names(), std::vector<std::string>{"map.vmf"});
    EXPECT_STREQ(f.reason(), "");
}

TEST_F(AtomicFile, FailedWritesNeverReachTheTarget)
{
    // Each fill spoils the write in its own way between open and commit; reason is a part of the
    // message expected afterwards.
    struct failing_case {
        const char* what;
        void (*fill)(atomic_file&);
        const char* reason;
    };
    const failing_case cases[] = {
        {"full disk",
         [](atomic_file& f) {
             // Four blocks of 65536 bytes make 262144, far past the limit of 1000 set in the loop.
             const std::string block(1 << 16, 'x');
             for (int i = 0; i < 4; ++i)
                 f.write(block.data(), block.size());
         },
         "File too large"},
        {"refused value", [](atomic_file& f) { f.refuse("cannot write '%s': a value is not finite", f.target()); },
         "a value is not finite"},
        {"discarded", [](atomic_file& f) { f.discard(); }, "never opened"},
    };
    for (const failing_case& c : cases) {
        const std::string target = make("old.vtf", "the old texture");
        // Lives for one case, so the limit is set anew for each and ends with it.
        file_size_limit limit(1000);
        atomic_file f;
        ASSERT_TRUE(f.open(target.c_str(), "tavu")) << c.what;
        c.fill(f);
        EXPECT_FALSE(f.commit()) << c.what;
        EXPECT_NE(std::strstr(f.reason(), c.reason), nullptr) << c.what << ": " << f.reason();
        EXPECT_EQ(content(target), "the old texture") << c.what;
        EXPECT_EQ(names(), std::vector<std::string>{"old.vtf"}) << c.what;
    }
}

TEST_F(AtomicFile, RefusesTargetsItCannotReplaceSafely)
{
    const std::string readonly = make("readonly.vmf", "keep");
    chmod(readonly.c_str(), 0444);
    fs::create_directory(path("folder"));
    const std::string fifo = path("fifo");
    // Opening a FIFO for writing normally waits for a reader, so an implementation that opened the
    // target before checking its type could hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct refused_case {
        std::string target;
        const char* reason;
    };
    const refused_case cases[] = {
        {"/dev/null", "cannot write '/dev/null': it is not a regular file"},
        {fifo, "it is not a regular file"},
        {path("folder"), "it is not a regular file"},
        {readonly, "it is read-only"},
        {path("missing/out.vmf"), "for writing: No such file or directory"},
    };
    for (const refused_case& c : cases) {
        atomic_file f;
        EXPECT_FALSE(f.open(c.target.c_str(), "zeb")) << c.target;
        EXPECT_NE(std::strstr(f.reason(), c.reason), nullptr) << c.target << ": " << f.reason();
        // A commit after a refused open must fail too, so a caller that checks only the commit
        // still learns of it.
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(content(readonly), "keep");
    // Renaming a file over /dev/null would leave a regular file there; it must still be a
    // character device.
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "folder", "readonly.vmf"}));
}

TEST_F(AtomicFile, AReplacedFileKeepsItsPermissionsAndLinks)
{
    const std::string target = make("shared.vtf", "old");
    chmod(target.c_str(), 0640);
    const std::string link = path("link.vtf");
    // The file is opened through this link, so the commit has to replace what the link points to
    // and not the link.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    atomic_file f;
    ASSERT_TRUE(f.open(link.c_str(), "tavu"));
    f.put("new");
    ASSERT_TRUE(f.commit()) << f.reason();
    EXPECT_EQ(content(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_TRUE(fs::is_symlink(link)) << "the link is kept, its file replaced";

    // With a mask of 022, the usual 0666 for new files becomes 0644. The previous mask is restored
    // before the check, as it belongs to the whole process.
    const mode_t mask = umask(022);
    atomic_file fresh;
    ASSERT_TRUE(fresh.open(path("new.vtf").c_str(), "tavu"));
    ASSERT_TRUE(fresh.commit());
    umask(mask);
    EXPECT_EQ(mode_of(path("new.vtf")), 0644u) << "a new file gets the permissions the umask leaves";
}

TEST_F(AtomicFile, PartialFilesAreRemovedOnRequest)
{
    const std::string target = make("big.vtf", "old");
    atomic_file f;
    ASSERT_TRUE(f.open(target.c_str(), "tavu"));
    f.put("half");
    EXPECT_EQ(names().size(), 2u);
    // Called while f is still open, so the commit that follows finds its partial file gone and
    // must leave the target as it was.
    atomic_io::remove_partial_files();
    EXPECT_EQ(names(), std::vector<std::string>{"big.vtf"});
    EXPECT_FALSE(f.commit()) << "the removed file cannot be renamed";
    EXPECT_EQ(content(target), "old");
}

} // namespace
