// Whole-file writes on a real folder: what is left behind when a step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file_io.h"
#include "testing/temp_dir.h"

namespace kestrova {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hidden names count as well, so a leftover temporary file that starts with a dot would show up
// here.
size_t entriesIn(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FileIo, ReplaceFileSwapsWholeContentsAndLeavesNoTemporaryFile) {
  testing::TempDir temp;
  const auto target = temp.path() / "entry.secret";
  // An empty result means success; a value describes the step that failed.
  ASSERT_FALSE(replaceFile(target, "first").has_value());
  ASSERT_FALSE(replaceFile(target, "second").has_value());
  EXPECT_EQ(contents(target), "second");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesIn(temp.path()), 1u);

  // A target that cannot be replaced (a folder) fails at the rename; its temporary file goes.
  const auto folder = temp.path() / "taken";
  std::filesystem::create_directory(folder);
  const auto failure = replaceFile(folder, "bytes");
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->what, "cannot replace " + folder.string());
  // The two entries are entry.secret and the folder itself.
  EXPECT_EQ(entriesIn(temp.path()), 2u);
}

TEST(FileIo, WriteNewFileNeverReusesOrFollowsWhatIsThere) {
  testing::TempDir temp;
  const auto existing = temp.path() / "existing";
  std::ofstream(existing) << "kept";
  // The link points at nothing, so an ordinary create would follow it and make the file elsewhere.
  // The call must fail with EEXIST instead, as it does for a real file.
  const auto link = temp.path() / "link";
  std::filesystem::create_symlink(temp.path() / "elsewhere", link);
  for (const auto& path : {existing, link}) {
    const auto failure = writeNewFile(path, "new");
    ASSERT_TRUE(failure.has_value()) << path;
    EXPECT_EQ(failure->error, EEXIST) << path;
  }
  EXPECT_EQ(contents(existing), "kept");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "elsewhere"));
  ASSERT_FALSE(writeNewFile(temp.path() / "fresh", "new").has_value());
  EXPECT_EQ(contents(temp.path() / "fresh"), "new");
}

TEST(FileIo, TemporarySiblingNamesAreRecognisedExactly) {
  const auto made = temporarySibling("/data/store/abc.secret");
  // The temporary file sits in the target's own folder, because a rename only works within one
  // file system.
  EXPECT_EQ(made.parent_path(), "/data/store");
  EXPECT_EQ(temporarySiblingTarget(made.filename().string()), "abc.secret");
  // Each name misses the form in one way: a plain target, no hex part, upper-case hex, no target
  // name, text after .tmp, no leading dot.
  const std::vector<std::string> others = {
      "abc.secret",
      ".abc.secret.tmp",
      ".abc.secret.0123456789ABCDEF.tmp",
      ".0123456789abcdef.tmp",
      ".abc.secret.0123456789abcdef.tmp.1",
      "abc.secret.0123456789abcdef.tmp",
  };
  for (const auto& name : others)
    EXPECT_EQ(temporarySiblingTarget(name), std::nullopt) << name;
}

}  // namespace
}  // namespace kestrova
