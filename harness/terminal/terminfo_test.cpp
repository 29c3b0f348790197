/*
 * Checks how compiled terminal descriptions are decoded and how the file for a terminal name is
 * located. The reading tests build a file image with TerminfoFile, alter one aspect of it, and
 * pass its bytes through read_bytes, which stores them in a temporary directory and reads them
 * back. The lookup tests lay out small directory trees and pass an Environment made from fixed
 * variables, so the process's own variables play no part. Tests that list folders in TERMINFO_DIRS
 * hold an OnTemporaryDrive, because dirs_entry and found_on_this_drive rely on the current
 * directory's drive. Those that need a system database skip themselves when there is none.
 */
#include "harness/terminal/terminfo.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "harness/testing/fake_environment.h"
#include "harness/testing/terminfo_fixture.h"

namespace harness {
namespace {

namespace fs = std::filesystem;
using fixture::env_of;
using fixture::TempDir;
using fixture::TerminfoFile;

// TERMINFO_DIRS is split at every ":", so on Windows its entries cannot carry a drive letter: the
// tests that set it work on the temporary directory's drive and name folders from its root.
class OnTemporaryDrive {
 public:
  // The initializer runs before the body, so the old directory is saved before the change.
  OnTemporaryDrive() : previous_(fs::current_path()) {
    fs::current_path(fs::temp_directory_path());
  }
  // A copy would restore the directory a second time, at a moment nobody expects.
  OnTemporaryDrive(const OnTemporaryDrive&) = delete;
  OnTemporaryDrive& operator=(const OnTemporaryDrive&) = delete;
  ~OnTemporaryDrive() {
    // The overload without an error_code throws, and an exception leaving a destructor ends the
    // process.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
  }

 private:
  fs::path previous_;
};

// Drops the root name and keeps the rest: "C:\Temp\a" becomes "\Temp\a", with no ":" left to split
// at. A POSIX path has no root name and comes out unchanged.
std::string dirs_entry(const TempDir& dir) {
  return (dir.path().root_directory() / dir.path().relative_path()).string();
}

// The file found, with the drive that such an entry leaves out.
fs::path found_on_this_drive(std::string_view term, const Environment& env) {
  // Fills in the current directory's drive, so the result equals a path from TempDir only while an
  // OnTemporaryDrive is alive. A path that is already absolute stays as it is.
  return fs::absolute(*find_description_file(term, env));
}

Result<TerminalDescription> read_bytes(const std::string& bytes) {
  TempDir dir;
  // The result is built before dir is destroyed, so the file still exists while it is read.
  return read_compiled_description(dir.write("t/test", bytes));
}

TEST(ReadCompiledDescription, ReadsCapabilitiesAtTheirPositions) {
  TerminfoFile file;
  // 29 characters and the NUL make 30 bytes; with 4 booleans that is 34, an even offset, so no pad
  // byte may be skipped here.
  file.names = "tst|tst-alias|A test terminal";  // odd names bytes with an even boolean count
  // Only the value 1 counts as true: positions 0 and 3 become bw and xhp, while the 0 and the 2
  // leave no entry in the map.
  file.booleans = {1, 0, 2, 1};
  file.set_number(0, 80);
  file.set_number(13, 256);
  file.set_string(39, "\x1b[m");
  file.set_string(131, "sgr");
  file.set_string(297, "\x1b[39;49m");
  file.set_string(359, "\x1b[3%p1%dm");
  file.set_string(360, "\x1b[4%p1%dm");
  // 0xFFFE yields a capability that is present but empty, here bel. It differs from 0xFFFF, which
  // yields no entry.
  file.offsets[1] = 0xFFFE;
  // Bytes after the string table must be ignored: they neither add capabilities nor cause a
  // missing-NUL error.
  file.trailer = "\x01\x02\x03 extended capabilities without any NUL";
  const auto description = read_bytes(file.bytes());
  ASSERT_TRUE(description.has_value()) << description.error().message();
  EXPECT_EQ(description->names, (std::vector<std::string>{"tst", "tst-alias", "A test terminal"}));
  EXPECT_EQ(description->booleans,
            (std::map<std::string, bool, std::less<>>{{"bw", true}, {"xhp", true}}));
  EXPECT_EQ(description->numbers,
            (std::map<std::string, std::uint32_t, std::less<>>{{"cols", 80}, {"colors", 256}}));
  EXPECT_EQ(description->strings,
            (std::map<std::string, std::string, std::less<>>{{"bel", ""},
                                                             {"sgr0", "\x1b[m"},
                                                             {"sgr", "sgr"},
                                                             {"op", "\x1b[39;49m"},
                                                             {"setaf", "\x1b[3%p1%dm"},
                                                             {"setab", "\x1b[4%p1%dm"}}));
}

TEST(ReadCompiledDescription, ReadsAlignmentByteWhenNamesAndBooleansAreOdd) {
  TerminfoFile file;
  file.names = "ab";  // 3 bytes with the NUL, plus 2 booleans: odd, so one pad byte follows
  file.booleans = {0, 1};
  // If the pad byte were taken as data, every number would be read one byte off and colors would
  // not be 8.
  file.set_number(13, 8);
  const auto description = read_bytes(file.bytes());
  ASSERT_TRUE(description.has_value()) << description.error().message();
  EXPECT_EQ(description->numbers.at("colors"), 8u);
  EXPECT_TRUE(description->booleans.at("am"));
}

TEST(ReadCompiledDescription, ReadsThirtyTwoBitNumbers) {
  TerminfoFile file;
  // This magic number selects four-byte numbers; the other sections keep their layout.
  file.magic = 0x021E;
  // Absent in the 16-bit format, but an ordinary 65535 here.
  file.set_number(0, 0xFFFF);
  file.set_number(13, 0x1000000);
  // All 32 bits set is the absent mark in this format, so position 2 must not appear in the
  // result.
  file.set_number(2, 0xFFFFFFFF);
  // The offsets follow the numbers, so this string is found only if each number was counted as
  // four bytes.
  file.set_string(359, "x");
  const auto description = read_bytes(file.bytes());
  ASSERT_TRUE(description.has_value()) << description.error().message();
  EXPECT_EQ(description->numbers, (std::map<std::string, std::uint32_t, std::less<>>{
                                      {"cols", 0xFFFF}, {"colors", 0x1000000}}));
  EXPECT_EQ(description->strings.at("setaf"), "x");
}

TEST(ReadCompiledDescription, SixteenBitAllOnesIsAbsentOtherValuesAreKept) {
  TerminfoFile file;
  file.set_number(0, 0xFFFF);
  // 65534 would be -2 as a signed 16-bit value; it must be kept as an unsigned number.
  file.set_number(1, 0xFFFE);
  const auto description = read_bytes(file.bytes());
  ASSERT_TRUE(description.has_value()) << description.error().message();
  EXPECT_EQ(description->numbers,
            (std::map<std::string, std::uint32_t, std::less<>>{{"it", 0xFFFE}}));
}

TEST(ReadCompiledDescription, AcceptsTheLargestCountsAndMinusOne) {
  TerminfoFile full;
  full.booleans.assign(44, 1);
  full.numbers.assign(39, 1);
  full.offsets.assign(414, 0xFFFF);
  // 413 is the last valid index of 414 offsets, which makes this the upper edge of the name table.
  full.set_string(413, "last");
  const auto description = read_bytes(full.bytes());
  ASSERT_TRUE(description.has_value()) << description.error().message();
  EXPECT_EQ(description->booleans.size(), 44u);
  EXPECT_EQ(description->numbers.size(), 39u);
  EXPECT_EQ(description->strings.at("box1"), "last");

  TerminfoFile empty;
  // -1 is accepted for the four fields after the names size. The names size itself keeps its built
  // value, since -1 there is rejected (see the cases below).
  empty.sizes = {std::nullopt, -1, -1, -1, -1};
  EXPECT_TRUE(read_bytes(empty.bytes()).has_value());
}

TEST(ReadCompiledDescription, RejectsMalformedFiles) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // Starts each case from the same good file with one string, so the error can come only from the
  // change. The string has 9 characters and a NUL, so the table is 10 bytes long and offset 10 is
  // the first one outside it.
  const auto with = [](auto change) {
    TerminfoFile file;
    file.set_string(359, "\x1b[3%p1%dm");
    change(file);
    return file.bytes();
  };
  // Source of the truncated cases. The header is six 16-bit fields, 12 bytes: a cut at 7 falls
  // inside it, a cut at 15 leaves 3 bytes of names.
  const std::string valid = with([](TerminfoFile&) {});
  // Magic numbers are reported in octal: 0x1234 is 11064 and 0x1A01 is 15001.
  const Case cases[] = {
      {"bad magic", with([](TerminfoFile& f) { f.magic = 0x1234; }),
       "invalid magic number, found 11064"},
      {"byte-swapped magic", with([](TerminfoFile& f) { f.magic = 0x1A01; }),
       "invalid magic number, found 15001"},
      {"negative names size", with([](TerminfoFile& f) { f.sizes[0] = -2; }),
       "incompatible file: length fields must be  >= -1"},
      {"negative table size", with([](TerminfoFile& f) { f.sizes[4] = -32768; }),
       "incompatible file: length fields must be  >= -1"},
      {"names size zero", with([](TerminfoFile& f) { f.sizes[0] = 0; }),
       "incompatible file: names field must be at least 1 byte wide"},
      {"names size minus one", with([](TerminfoFile& f) { f.sizes[0] = -1; }),
       "incompatible file: names field must be at least 1 byte wide"},
      {"names checked before counts", with([](TerminfoFile& f) {
         // Two fields are wrong at once here and in the other "checked before" cases; the expected
         // message fixes which check comes first.
         f.sizes[0] = 0;
         f.sizes[1] = 45;
       }),
       "incompatible file: names field must be at least 1 byte wide"},
      {"too many booleans", with([](TerminfoFile& f) { f.booleans.assign(45, 0); }),
       "incompatible file: more booleans than expected"},
      {"booleans checked before numbers", with([](TerminfoFile& f) {
         f.sizes[1] = 45;
         f.sizes[2] = 40;
       }),
       "incompatible file: more booleans than expected"},
      {"too many numbers", with([](TerminfoFile& f) { f.numbers.assign(40, 0); }),
       "incompatible file: more numbers than expected"},
      {"numbers checked before strings", with([](TerminfoFile& f) {
         f.sizes[2] = 40;
         f.sizes[3] = 415;
       }),
       "incompatible file: more numbers than expected"},
      {"too many string offsets", with([](TerminfoFile& f) { f.offsets.resize(415, 0xFFFF); }),
       "incompatible file: more string offsets than expected"},
      {"names not UTF-8", with([](TerminfoFile& f) { f.names = "bad\xff|name"; }),
       "input not utf-8"},
      {"names without terminator", with([](TerminfoFile& f) { f.names_terminator = false; }),
       "incompatible file: missing null terminator for names section"},
      {"string without NUL", with([](TerminfoFile& f) { f.table.pop_back(); }),
       "invalid file: missing NUL in string_table"},
      {"offset beyond table", with([](TerminfoFile& f) { f.offsets[359] = 500; }),
       "invalid file: string offset beyond string_table"},
      {"offset at table end", with([](TerminfoFile& f) { f.offsets[359] = 10; }),
       "invalid file: string offset beyond string_table"},
      {"empty file", "", "invalid file: unexpected end of file"},
      {"header cut short", valid.substr(0, 7), "invalid file: unexpected end of file"},
      {"names cut short", valid.substr(0, 15), "invalid file: unexpected end of file"},
      {"table shorter than declared", valid.substr(0, valid.size() - 1),
       "invalid file: unexpected end of file"},
      {"forged table size", with([](TerminfoFile& f) { f.sizes[4] = 32767; }),
       "invalid file: unexpected end of file"},
      {"forged names size", with([](TerminfoFile& f) { f.sizes[0] = 32767; }),
       "invalid file: unexpected end of file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto description = read_bytes(c.bytes);
    // Leaves the whole test at the first file that is wrongly accepted, since error() below needs
    // a failed result.
    ASSERT_FALSE(description.has_value());
    EXPECT_EQ(description.error().message(), c.message);
  }
}

TEST(ReadCompiledDescription, FailsOnAMissingFile) {
  TempDir dir;
  const auto description = read_compiled_description(dir.path() / "none");
  ASSERT_FALSE(description.has_value());
  // Comparing with std::errc matches by meaning, so the platform's own error code for a missing
  // file also passes.
  EXPECT_EQ(description.error(), std::errc::no_such_file_or_directory);
}

TEST(FindDescriptionFile, PrefersTheLetterDirectoryThenTheHexDirectory) {
  TempDir dir;
  const Environment env = env_of({{"TERMINFO", dir.path().string()}, {"TERMINFO_DIRS", ""}});
  // 78 is the hexadecimal code of "x". Only this file exists at first, so the lookup has to fall
  // back to it.
  const auto hex = dir.write("78/xyz", "hex");
  EXPECT_EQ(*find_description_file("xyz", env), hex);
  const auto letter = dir.write("x/xyz", "letter");
  EXPECT_EQ(*find_description_file("xyz", env), letter);
  // The directory comes from the code point U+00E9, not from the first UTF-8 byte, which would
  // give c3.
  const auto accented = dir.write(fs::path(u8"e9/\u00e9term"), "hex");
  EXPECT_EQ(*find_description_file("\xc3\xa9term", env), accented);
}

TEST(FindDescriptionFile, SearchesTerminfoFirstThenEachTerminfoDirsEntry) {
  const OnTemporaryDrive on_temporary_drive;
  TempDir terminfo;
  TempDir first;
  TempDir second;
  TempDir home;
  // Files are added from the lowest precedence to the highest, so each new one must take over from
  // the one found before.
  const auto in_second = second.write("q/qterm", "");
  // hterm exists only below the home directory, so finding it would show that the home directory
  // was searched.
  home.write(".terminfo/h/hterm", "");
  const Environment env = env_of({{"TERMINFO", terminfo.path().string()},
                                  {"TERMINFO_DIRS", dirs_entry(first) + ":" + dirs_entry(second)},
                                  {"USERPROFILE", home.path().string()}});
  EXPECT_EQ(found_on_this_drive("qterm", env), in_second);
  const auto in_first = first.write("q/qterm", "");
  EXPECT_EQ(found_on_this_drive("qterm", env), in_first);
  const auto in_terminfo = terminfo.write("q/qterm", "");
  EXPECT_EQ(found_on_this_drive("qterm", env), in_terminfo);
  // With TERMINFO_DIRS set, neither the home directory nor the fixed ones are searched.
  EXPECT_FALSE(find_description_file("hterm", env).has_value());
}

TEST(FindDescriptionFile, EmptyTerminfoDirsEntryStandsForTheSystemDirectory) {
  const OnTemporaryDrive on_temporary_drive;
  std::error_code error;
  fs::directory_iterator entries("/usr/share/terminfo/x", error);
  // An end iterator without an error means the directory is there but empty, which also leaves
  // nothing to look up.
  if (error || entries == fs::directory_iterator()) {
    GTEST_SKIP() << "no system terminfo database";
  }
  const fs::path system_file = entries->path();
  const std::string name = system_file.filename().string();
  TempDir extra;
  // The same name exists in both places, so the lookup shows that the empty entry keeps its
  // position ahead of the extra directory.
  extra.write("x/" + name, "");
  // Found only if the search goes on to the next entry after the system directory misses.
  const auto only_extra = extra.write("x/xterm-only-here", "");
  const Environment env = env_of({{"TERMINFO_DIRS", ":" + dirs_entry(extra)}});
  EXPECT_EQ(*find_description_file(name, env), system_file);
  EXPECT_EQ(found_on_this_drive("xterm-only-here", env), only_extra);
}

TEST(FindDescriptionFile, SearchesTheHomeDirectoryBeforeTheFixedOnes) {
  TempDir home;
  // A system database may have its own xterm; the home copy must win over it.
  const auto in_home = home.write(".terminfo/x/xterm", "");
  EXPECT_EQ(*find_description_file("xterm", env_of({{"USERPROFILE", home.path().string()}})),
            in_home);
  // An invalid TERMINFO_DIRS is treated as unset.
  EXPECT_EQ(
      *find_description_file("xterm", env_of({{"USERPROFILE", home.path().string()},
                                              {"TERMINFO_DIRS", std::string("/nowhere\xff")}})),
      in_home);
}

TEST(FindDescriptionFile, FailsForUnknownEmptyAndPathLikeNames) {
  TempDir dir;
  dir.write("x/xterm", "");
  // With TERMINFO set to the x folder, joining "." and "../secret" to it would reach this file.
  // The lookup must therefore refuse the name itself, not merely miss a file.
  dir.write("secret", "");
  const Environment env = env_of({{"TERMINFO", (dir.path() / "x").string()},
                                  {"TERMINFO_DIRS", (dir.path() / "missing").string()}});
  for (const char* name : {"no-such-terminal", "", "../secret", ".", "..", "x/../xterm"}) {
    SCOPED_TRACE(name);
    const auto file = find_description_file(name, env);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), "terminfo file not found");
  }
}

// Every description in the system's database must read cleanly.
TEST(ReadCompiledDescription, ReadsTheSystemDatabase) {
  std::size_t read = 0;
  for (const char* root : {"/usr/share/terminfo", "/lib/terminfo"}) {
    // A root that does not exist sets the error and ends its loop at once, without affecting the
    // other root.
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      // Follows symbolic links, so aliases that link to a description are read as well.
      if (!it->is_regular_file()) {
        continue;
      }
      const auto description = read_compiled_description(it->path());
      // The message is evaluated only on failure, so error() is not called on a good result.
      // EXPECT lets one run report every bad file.
      EXPECT_TRUE(description.has_value()) << it->path() << ": " << description.error().message();
      if (description.has_value()) {
        EXPECT_FALSE(description->names.empty()) << it->path();
      }
      // Counts failed reads too, so the skip below means that no file was found, not that none
      // could be read.
      ++read;
    }
  }
  if (read == 0) {
    GTEST_SKIP() << "no system terminfo database";
  }
}

}  // namespace
}  // namespace harness
