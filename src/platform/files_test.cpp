#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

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
      {"OUT/PROG.LST", "Out/Prog.Lst"},  // the existing file under another case
      {"out\\SAME.LST", "Out/SAME.LST"},
      {"OUT/NEW.LST", "Out/new.lst"},  // directories keep their case, the file is made small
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

// Only a regular file is read; a FIFO (no writer ever comes), a device or a directory is
// refused at once.
TEST(ReadRegularFile, ReadsRegularFilesAndWaitsForNothing) {
  TempDir dir;
  dir.Write("font.ttf", std::string("\0\1bytes", 7));
  dir.Write("sub/x", "");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string bytes = "old";
  ASSERT_TRUE(ReadRegularFile(dir / "font.ttf", bytes));
  EXPECT_EQ(bytes, std::string("\0\1bytes", 7));
  const struct {
    std::string Path;
    int Errno;
  } refused[] = {{dir / "fifo", EINVAL},
                 {"/dev/zero", EINVAL},
                 {dir / "sub", EINVAL},
                 {dir / "FONT.TTF", ENOENT},
                 {dir / "gone/x", ENOENT}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_FALSE(ReadRegularFile(c.Path, bytes)) << c.Path;
    EXPECT_EQ(errno, c.Errno) << c.Path;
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

namespace {

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv {
  std::string Name;
  bool Had;
  std::string Old;
  ScopedEnv(const char* name, const char* value) : Name(name) {
    const char* old = std::getenv(name);
    Had = old != nullptr;
    if (Had) Old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (Had) {
      setenv(Name.c_str(), Old.c_str(), 1);
    } else {
      unsetenv(Name.c_str());
    }
  }
};

}  // namespace

// The places in their order: each row puts the file in some of them; the first must win.
TEST(FindDataFile, BesideTheProgramThenShareThenEachDataDirectory) {
  struct Case {
    std::vector<const char*> Copies;  // where the file is, relative to the scratch directory
    const char* Found;                // "" for the place beside the program, as when none has it
  };
  const Case cases[] = {
      {{"bin/x.rsv", "share/tz-olm/x.rsv", "one/tz-olm/x.rsv"}, "bin/x.rsv"},
      {{"share/tz-olm/x.rsv", "one/tz-olm/x.rsv"}, "bin/../share/tz-olm/x.rsv"},
      {{"one/tz-olm/x.rsv", "two/tz-olm/x.rsv"}, "one/tz-olm/x.rsv"},
      {{"two/tz-olm/x.rsv", "tz-olm/x.rsv"}, "two/tz-olm/x.rsv"},
      {{"bin/x.rsv/inside", "two/tz-olm/x.rsv"}, "two/tz-olm/x.rsv"},  // a directory is no file
      {{"tz-olm/x.rsv"}, ""},  // only in the relative entry of the list, which is ignored
      {{}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    for (const char* copy : c.Copies) dir.Write(copy, "words\r\n");
    // "." would be the scratch directory itself, were relative entries not ignored.
    std::string list = dir / "one" + ":tz-olm-relative::" + dir / "two/" + ":.";
    ScopedEnv env("XDG_DATA_DIRS", list.c_str());
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path);
    std::string found = FindDataFile(dir / "bin/", "x.rsv");
    std::filesystem::current_path(old);
    EXPECT_EQ(found, *c.Found == '\0' ? dir / "bin/x.rsv" : dir / c.Found)
        << (c.Copies.empty() ? "none" : c.Copies[0]);
  }
}

TEST(LocalDate, SourceDateEpochGivesItsUtcDate) {
  struct Case {
    const char* Value;
    int Year, Month, Day;  // 0: today's date
    bool Invalid;
  };
  const Case cases[] = {
      {"0", 1970, 1, 1, false},
      {"1700000000", 2023, 11, 14, false},
      {"951782399", 2000, 2, 28, false},  // 23:59:59 UTC: a later local date must not show
      {"951782400", 2000, 2, 29, false},
      {"", 0, 0, 0, false},
      {"12x", 0, 0, 0, true},
      {"-5", 0, 0, 0, true},
      {"99999999999999999999", 0, 0, 0, true},
  };
  ScopedEnv zone("TZ", "<+14>-14");  // fourteen hours ahead of UTC: a local date would differ
  tzset();
  for (const Case& c : cases) {
    ScopedEnv env("SOURCE_DATE_EPOCH", c.Value);
    int year = 0, month = 0, day = 0;
    LocalDate(year, month, day);
    EXPECT_EQ(SourceDateEpochInvalid(), c.Invalid) << c.Value;
    if (c.Year == 0) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      EXPECT_EQ(year * 10000 + month * 100 + day,
                (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday)
          << c.Value;
    } else {
      EXPECT_EQ(year * 10000 + month * 100 + day, c.Year * 10000 + c.Month * 100 + c.Day)
          << c.Value;
    }
  }
}
