#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "platform/test_dir.h"

namespace {

struct LookupCase {
  const char* Name;      // relative to the directory
  const char* Expected;  // relative path found, "" for none
};

// An unchanged directory's listing is read once; a changed one is read again.
TEST(ResolveExisting, SeesEntriesAddedToADirectoryItListedBefore) {
  TempDir dir;
  dir.Write("Foo.pas", "");
  const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Path.c_str(), old, 0), 0);
  EXPECT_EQ(ResolveExisting(dir / "FOO.PAS"), dir / "Foo.pas");
  EXPECT_EQ(ResolveExisting(dir / "BAR.PAS"), "");
  dir.Write("Bar.pas", "");
  EXPECT_EQ(ResolveExisting(dir / "BAR.PAS"), dir / "Bar.pas");
  ASSERT_EQ(unlink((dir / "Foo.pas").c_str()), 0);
  EXPECT_EQ(ResolveExisting(dir / "FOO.PAS"), "");
}

TEST(ResolveExisting, MatchesEachComponentWithoutCase) {
  TempDir dir;
  dir.Write("Src/Units/Screen.pas", "");
  dir.Write("Src/main.PAS", "");
  dir.Write("exact.pas", "");
  dir.Write("EXACT.PAS", "");
  dir.Write("b.pas", "");
  dir.Write("B.PaS", "");  // sorts first ('B' < 'b')
  const LookupCase cases[] = {
      {"Src/main.PAS", "Src/main.PAS"},
      {"SRC/MAIN.PAS", "Src/main.PAS"},
      {"src\\units\\SCREEN.PAS", "Src/Units/Screen.pas"},
      {"SRC\\Units/screen.pas", "Src/Units/Screen.pas"},
      {"EXACT.PAS", "EXACT.PAS"},
      {"exact.pas", "exact.pas"},
      {"Exact.Pas", "EXACT.PAS"},  // no exact match: the first in byte order
      {"B.PAS", "B.PaS"},
      {"SRC", "Src"},
      {"missing.pas", ""},
      {"SRC/MISSING/SCREEN.PAS", ""},
      {"SRC/MAIN.PAS/X", ""},  // a file is no directory
  };
  for (const LookupCase& c : cases) {
    std::string want = *c.Expected ? dir / c.Expected : "";
    EXPECT_EQ(ResolveExisting(dir / c.Name), want) << c.Name;
  }
  EXPECT_EQ(ResolveExisting(""), "");
}

TEST(ResolveExisting, RelativeNamesStayRelative) {
  TempDir dir;
  dir.Write("Rel/File.Pas", "");
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.Path.c_str()), 0);
  EXPECT_EQ(ResolveExisting("REL\\FILE.PAS"), "Rel/File.Pas");
  EXPECT_EQ(ResolveForCreate("OUT.LST"), "out.lst");
  EXPECT_EQ(ResolveForCreate("rel/OUT.LST"), "Rel/out.lst");
  ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST(ResolveForCreate, UsesExistingFileElseSmallLetters) {
  TempDir dir;
  dir.Write("Out/Prog.Lst", "");
  dir.Write("Out/SAME.LST", "");
  const LookupCase cases[] = {
      {"OUT/PROG.LST", "Out/Prog.Lst"},   // the existing file under another case
      {"out\\SAME.LST", "Out/SAME.LST"},
      {"OUT/NEW.LST", "Out/new.lst"},     // directories keep their case, the file is made small
      {"NEW.LST", "new.lst"},
      {"NODIR/NEW.LST", ""},
      {"OUT/PROG.LST/X", ""},
  };
  for (const LookupCase& c : cases) {
    std::string want = *c.Expected ? dir / c.Expected : "";
    EXPECT_EQ(ResolveForCreate(dir / c.Name), want) << c.Name;
  }
}

TEST(FileExists, OnlyRegularReadableFiles) {
  TempDir dir;
  dir.Write("Prog.pas", "x");
  std::filesystem::create_directory(dir / "UNIT.PAS");
  ASSERT_EQ(mkfifo((dir / "pipe.pas").c_str(), 0600), 0);
  EXPECT_TRUE(FileExists(dir / "PROG.PAS"));
  EXPECT_TRUE(FileExists(dir / "prog.pas"));
  EXPECT_FALSE(FileExists(dir / "UNIT.PAS"));  // a directory named like the file
  EXPECT_FALSE(FileExists(dir / "PIPE.PAS"));  // returns at once: never opened
  EXPECT_FALSE(FileExists(dir / "NONE.PAS"));
  EXPECT_FALSE(FileExists("/dev/null"));
  if (geteuid() != 0) {  // root reads everything
    std::string locked = dir.Write("locked.pas", "x");
    chmod(locked.c_str(), 0);
    EXPECT_FALSE(FileExists(locked));
  }
}

TEST(FileExists, TheListingBeingWrittenIsNoFile) {
  TempDir dir;
  std::string out = dir.Write("prog.lst", "");
  std::string other = dir.Write("prog.pas", "");
  int fd = open(out.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ForbidReading(fd);
  EXPECT_FALSE(FileExists(dir / "PROG.LST"));
  EXPECT_TRUE(FileExists(other));
  int rd = open(out.c_str(), O_RDONLY);
  EXPECT_TRUE(IsForbiddenForReading(rd));
  AllowAllReading();
  EXPECT_FALSE(IsForbiddenForReading(rd));
  EXPECT_TRUE(FileExists(dir / "PROG.LST"));
  close(rd);
  close(fd);
}

TEST(SameFile, ComparesTheFilesNotTheNames) {
  TempDir dir;
  std::string a = dir.Write("a.pas", "");
  dir.Write("b.pas", "");
  ASSERT_EQ(link(a.c_str(), (dir / "hard.pas").c_str()), 0);
  EXPECT_TRUE(SameFile(a, dir / "A.PAS"));
  EXPECT_TRUE(SameFile(dir / "HARD.PAS", a));
  EXPECT_TRUE(SameFile(dir.Path + "/./a.pas", a));
  EXPECT_FALSE(SameFile(a, dir / "b.pas"));
  EXPECT_FALSE(SameFile(a, dir / "none.pas"));
}

TEST(ExecutableDir, IsTheDirectoryOfThisProgram) {
  std::string d = ExecutableDir();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), '/');
  std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(d + std::filesystem::path(exe).filename().string(), exe);
  EXPECT_EQ(d, std::string(TZ_BINARY_DIR) + "/");
}

}  // namespace
