// The three file writers on targets they cannot or must not replace: each
// fails with the reason and leaves the old target exactly as it was, with no
// temporary file beside it; a target they replace keeps its permissions.
#include <stb/stb_image_write.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "tavu_test_util.h"

using namespace tavu_test;
namespace fs = std::filesystem;

namespace {

using writer = std::function<int32_t(const char* path)>;

// Gives each test a fresh folder with a source image in it and one callable per writer. With all
// three behind the same path-only signature, a test body loops over writers_ and holds every
// writer to the same expectations.
class WriteFailure : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavu_init();
        pixels_ = random_pixels(64, 64, 11);
        source_ = path("source.png");
        // A fatal failure in SetUp keeps the test body from running, so no test meets an empty
        // writers_ list or a missing source image.
        ASSERT_NE(stbi_write_png(source_.c_str(), 64, 64, 4, pixels_.data(), 64 * 4), 0);
        writers_ = {
            {"tavu_write", [this](const char* p) { return tavu_write(pixels_.data(), 64, 64, 1, 3, 0, 0, p); }},
            {"tavu_convert", [this](const char* p) { return tavu_convert(source_.c_str(), 0, 0, 1, 1, 0, 0, p); }},
            {"tavu_write_dds_dxt1",
             [this](const char* p) { return tavu_write_dds_dxt1(pixels_.data(), 64, 64, 0, p); }},
        };
    }
    void TearDown() override
    {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        temp_dir_test::TearDown();
    }

    // Every name in the folder but the source: a temporary left behind shows.
    std::vector<std::string> names() const
    {
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with a fixed list.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path() != source_)
                out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    bytes pixels_;
    std::string source_;
    std::vector<std::pair<const char*, writer>> writers_;
};

// Returns type and permission bits together, following symbolic links, or 0 when the path cannot
// be examined. Comparing two results therefore also shows a FIFO turned into a regular file, or a
// missing target that has come into being.
mode_t mode_of(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(WriteFailure, TargetsThatStayAsTheyWere)
{
    const std::string old_content = "the texture before";
    const std::string target = path("out.vtf");
    const struct {
        const char* what;
        std::function<std::string()> make; // the target path, set up
        // In bytes; 0 means no cap, not a cap of zero. The 1000 used below is too small for the
        // DXT1 writer: 64 x 64 pixels are 16 x 16 blocks of 8 bytes, 2048 bytes before any header.
        rlim_t size_limit;
        std::function<std::string(const std::string&)> reason;
        std::vector<std::string> left; // names in the folder afterwards
    } cases[] = {
        {"a full disk",
         [&] { return file("out.vtf", old_content); },
         1000,
         [](const std::string& t) { return "cannot write '" + t + "': File too large"; },
         {"out.vtf"}},
        {"a read-only file",
         [&] {
             file("out.vtf", old_content);
             // Renaming a file over this one would need write permission on the folder only, so
             // the mode of the target has to be looked at for this case to fail as expected. The
             // owner's read bit stays, so the old content can still be compared.
             fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);
             return target;
         },
         0,
         [](const std::string& t) { return "cannot write '" + t + "': it is read-only"; },
         {"out.vtf"}},
        {"a folder",
         [&] {
             fs::create_directory(target);
             return target;
         },
         0,
         [](const std::string& t) { return "cannot write '" + t + "': it is not a regular file"; },
         {"out.vtf"}},
        {"a FIFO",
         [&] {
             // Opening a FIFO for writing normally blocks until a reader appears, so a writer that
             // opened it before checking its type could hang here.
             EXPECT_EQ(mkfifo(target.c_str(), 0644), 0);
             return target;
         },
         0,
         [](const std::string& t) { return "cannot write '" + t + "': it is not a regular file"; },
         {"out.vtf"}},
        {"a device",
         [] { return std::string("/dev/full"); },
         0,
         [](const std::string& t) { return "cannot write '" + t + "': it is not a regular file"; },
         {}},
        {"a missing folder",
         [&] { return path("none/out.vtf"); },
         0,
         [](const std::string& t) { return "cannot open '" + t + "' for writing: No such file or directory"; },
         {}},
    };
    for (const auto& [name, write] : writers_) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " on " + c.what);
            const std::string t = c.make();
            // Taken after make has set the target up and before the write, as the baseline for the
            // check below.
            const mode_t mode = mode_of(t);
            int32_t result;
            if (c.size_limit) {
                // The cap object lives only for this one call; make has already run without it.
                file_size_limit cap(c.size_limit);
                result = write(t.c_str());
            } else {
                result = write(t.c_str());
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(tavu_last_error(), c.reason(t));
            EXPECT_EQ(mode_of(t), mode);
            if (S_ISREG(mode)) {
                EXPECT_EQ(read_file(t), bytes(old_content.begin(), old_content.end()));
            }
            EXPECT_EQ(names(), c.left);
            // Changing permissions throws on a missing path, hence the guard. The target must be
            // gone before the next case, since mkfifo fails on an existing name.
            if (fs::is_regular_file(target))
                fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
            fs::remove_all(target);
        }
    }
}

TEST_F(WriteFailure, ReplacedTargetsKeepTheirPermissionsAndLinks)
{
    const std::string target = path("out.vtf");
    const std::string link = path("link.vtf");
    for (const auto& [name, write] : writers_) {
        SCOPED_TRACE(name);
        // The same writer's output on an unused name serves as the expected bytes for both
        // replacements below.
        ASSERT_EQ(write(path("reference").c_str()), 1);
        const bytes expected = read_file(path("reference"));
        file("out.vtf", "old");
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        ASSERT_EQ(write(target.c_str()), 1) << tavu_last_error();
        EXPECT_EQ(mode_of(target) & 07777, 0640u);
        EXPECT_EQ(read_file(target), expected);
        // Through a symbolic link the file it names is replaced, the link kept.
        fs::create_symlink(target, link);
        // The old text is put back so that the content check below cannot pass on the result of
        // the first write.
        file("out.vtf", "old");
        ASSERT_EQ(write(link.c_str()), 1) << tavu_last_error();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(read_file(target), expected);
        EXPECT_EQ(names(), (std::vector<std::string>{"link.vtf", "out.vtf", "reference"}));
        // Removes the link itself, not the file it names. The next writer needs the name free,
        // because create_symlink throws if it exists.
        fs::remove(link);
        fs::remove(target);
        fs::remove(path("reference"));
    }
}

} // namespace
