/*
 * Finds the compiled terminfo description of a terminal name and reads it into maps keyed by
 * capability name. find_description_file walks the directories chosen by the environment and
 * returns a path; read_compiled_description checks the header of such a file and hands the rest to
 * parse_body, which cuts it up in file order. Capabilities have no names in the file, only
 * positions, so the name tables turn an index into a key. The first failure ends the work with an
 * error code, and no partial description is returned.
 */
#include "harness/terminal/terminfo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness/base/text.h"
#include "harness/base/utf8_path.h"
#include "harness/platform/profile_dir.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

// Capability names in the order of the compiled format.
constexpr std::array<std::string_view, 44> kBooleanNames = {
    "bw",   "am",   "xsb",   "xhp",  "xenl",  "eo",    "gn",   "hc",   "km",   "hs",   "in",
    "da",   "db",   "mir",   "msgr", "os",    "eslok", "xt",   "hz",   "ul",   "xon",  "nxon",
    "mc5i", "chts", "nrrmc", "npc",  "ndscr", "ccc",   "bce",  "hls",  "xhpa", "crxm", "daisy",
    "xvpa", "sam",  "cpix",  "lpix", "OTbs",  "OTns",  "OTnc", "OTMT", "OTNL", "OTpt", "OTxr",
};

constexpr std::array<std::string_view, 39> kNumberNames = {
    "cols",  "it",     "lines",  "lm",     "xmc",   "pb",   "vt",    "wsl",   "nlab",  "lh",
    "lw",    "ma",     "wnum",   "colors", "pairs", "ncv",  "bufsz", "spinv", "spinh", "maddr",
    "mjump", "mcs",    "mls",    "npins",  "orc",   "orl",  "orhi",  "orvi",  "cps",   "widcs",
    "btns",  "bitwin", "bitype", "OTug",   "OTdC",  "OTdN", "OTdB",  "OTdT",  "OTkn",
};

// The position is the meaning: the string at index 359 is setaf because of where it stands here,
// so inserting or moving an entry renames those after it. The table's size is also the largest
// offset count that is accepted.
constexpr std::array<std::string_view, 414> kStringNames = {
    "cbt",   "bel",    "cr",    "csr",   "tbc",     "clear", "el",      "ed",       "hpa",
    "cmdch", "cup",    "cud1",  "home",  "civis",   "cub1",  "mrcup",   "cnorm",    "cuf1",
    "ll",    "cuu1",   "cvvis", "dch1",  "dl1",     "dsl",   "hd",      "smacs",    "blink",
    "bold",  "smcup",  "smdc",  "dim",   "smir",    "invis", "prot",    "rev",      "smso",
    "smul",  "ech",    "rmacs", "sgr0",  "rmcup",   "rmdc",  "rmir",    "rmso",     "rmul",
    "flash", "ff",     "fsl",   "is1",   "is2",     "is3",   "if",      "ich1",     "il1",
    "ip",    "kbs",    "ktbc",  "kclr",  "kctab",   "kdch1", "kdl1",    "kcud1",    "krmir",
    "kel",   "ked",    "kf0",   "kf1",   "kf10",    "kf2",   "kf3",     "kf4",      "kf5",
    "kf6",   "kf7",    "kf8",   "kf9",   "khome",   "kich1", "kil1",    "kcub1",    "kll",
    "knp",   "kpp",    "kcuf1", "kind",  "kri",     "khts",  "kcuu1",   "rmkx",     "smkx",
    "lf0",   "lf1",    "lf10",  "lf2",   "lf3",     "lf4",   "lf5",     "lf6",      "lf7",
    "lf8",   "lf9",    "rmm",   "smm",   "nel",     "pad",   "dch",     "dl",       "cud",
    "ich",   "indn",   "il",    "cub",   "cuf",     "rin",   "cuu",     "pfkey",    "pfloc",
    "pfx",   "mc0",    "mc4",   "mc5",   "rep",     "rs1",   "rs2",     "rs3",      "rf",
    "rc",    "vpa",    "sc",    "ind",   "ri",      "sgr",   "hts",     "wind",     "ht",
    "tsl",   "uc",     "hu",    "iprog", "ka1",     "ka3",   "kb2",     "kc1",      "kc3",
    "mc5p",  "rmp",    "acsc",  "pln",   "kcbt",    "smxon", "rmxon",   "smam",     "rmam",
    "xonc",  "xoffc",  "enacs", "smln",  "rmln",    "kbeg",  "kcan",    "kclo",     "kcmd",
    "kcpy",  "kcrt",   "kend",  "kent",  "kext",    "kfnd",  "khlp",    "kmrk",     "kmsg",
    "kmov",  "knxt",   "kopn",  "kopt",  "kprv",    "kprt",  "krdo",    "kref",     "krfr",
    "krpl",  "krst",   "kres",  "ksav",  "kspd",    "kund",  "kBEG",    "kCAN",     "kCMD",
    "kCPY",  "kCRT",   "kDC",   "kDL",   "kslt",    "kEND",  "kEOL",    "kEXT",     "kFND",
    "kHLP",  "kHOM",   "kIC",   "kLFT",  "kMSG",    "kMOV",  "kNXT",    "kOPT",     "kPRV",
    "kPRT",  "kRDO",   "kRPL",  "kRIT",  "kRES",    "kSAV",  "kSPD",    "kUND",     "rfi",
    "kf11",  "kf12",   "kf13",  "kf14",  "kf15",    "kf16",  "kf17",    "kf18",     "kf19",
    "kf20",  "kf21",   "kf22",  "kf23",  "kf24",    "kf25",  "kf26",    "kf27",     "kf28",
    "kf29",  "kf30",   "kf31",  "kf32",  "kf33",    "kf34",  "kf35",    "kf36",     "kf37",
    "kf38",  "kf39",   "kf40",  "kf41",  "kf42",    "kf43",  "kf44",    "kf45",     "kf46",
    "kf47",  "kf48",   "kf49",  "kf50",  "kf51",    "kf52",  "kf53",    "kf54",     "kf55",
    "kf56",  "kf57",   "kf58",  "kf59",  "kf60",    "kf61",  "kf62",    "kf63",     "el1",
    "mgc",   "smgl",   "smgr",  "fln",   "sclk",    "dclk",  "rmclk",   "cwin",     "wingo",
    "hup",   "dial",   "qdial", "tone",  "pulse",   "hook",  "pause",   "wait",     "u0",
    "u1",    "u2",     "u3",    "u4",    "u5",      "u6",    "u7",      "u8",       "u9",
    "op",    "oc",     "initc", "initp", "scp",     "setf",  "setb",    "cpi",      "lpi",
    "chr",   "cvr",    "defc",  "swidm", "sdrfq",   "sitm",  "slm",     "smicm",    "snlq",
    "snrmq", "sshm",   "ssubm", "ssupm", "sum",     "rwidm", "ritm",    "rlm",      "rmicm",
    "rshm",  "rsubm",  "rsupm", "rum",   "mhpa",    "mcud1", "mcub1",   "mcuf1",    "mvpa",
    "mcuu1", "porder", "mcud",  "mcub",  "mcuf",    "mcuu",  "scs",     "smgb",     "smgbp",
    "smglp", "smgrp",  "smgt",  "smgtp", "sbim",    "scsd",  "rbim",    "rcsd",     "subcs",
    "supcs", "docr",   "zerom", "csnm",  "kmous",   "minfo", "reqmp",   "getm",     "setaf",
    "setab", "pfxl",   "devt",  "csin",  "s0ds",    "s1ds",  "s2ds",    "s3ds",     "smglr",
    "smgtb", "birep",  "binel", "bicr",  "colornm", "defbi", "endbi",   "setcolor", "slines",
    "dispc", "smpch",  "rmpch", "smsc",  "rmsc",    "pctrm", "scesc",   "scesa",    "ehhlm",
    "elhlm", "elohlm", "erhlm", "ethlm", "evhlm",   "sgr1",  "slength", "OTi2",     "OTrs",
    "OTnl",  "OTbc",   "OTko",  "OTma",  "OTG2",    "OTG3",  "OTG1",    "OTG4",     "OTGR",
    "OTGL",  "OTGU",   "OTGD",  "OTGH",  "OTGV",    "OTGC",  "meml",    "memu",     "box1",
};

// Stored little-endian, as the bytes 1A 01; numbers then take 2 bytes.
constexpr std::uint16_t kMagic16 = 0x011A;
// Stored as 1E 02; numbers then take 4 bytes, while string offsets still take 2.
constexpr std::uint16_t kMagic32 = 0x021E;
// Six 2-byte fields: the magic number and five section sizes.
constexpr std::size_t kHeaderSize = 12;

class TerminfoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "terminfo"; }

  std::string message(int value) const override {
    // invalid_magic_number adds the magic it found to InvalidMagicNumber, so this range is tested
    // before the plain enumerators. Masking gives the magic back only while InvalidMagicNumber has
    // its low 16 bits clear and lies above the other codes.
    if (value >= static_cast<int>(TerminfoError::InvalidMagicNumber)) {
      const auto magic = static_cast<unsigned>(value) & 0xFFFFu;
      std::string octal;
      unsigned rest = magic;
      // Digits come out lowest first and are put in front: 256 gives "400". The loop runs at least
      // once, so 0 gives "0".
      do {
        octal.insert(octal.begin(), static_cast<char>('0' + rest % 8));
        rest /= 8;
      } while (rest != 0);
      return "invalid magic number, found " + octal;
    }
    switch (static_cast<TerminfoError>(value)) {
      case TerminfoError::FileNotFound:
        return "terminfo file not found";
      case TerminfoError::UnexpectedEnd:
        return "invalid file: unexpected end of file";
      case TerminfoError::NegativeLengthField:
        return "incompatible file: length fields must be  >= -1";
      case TerminfoError::NamesFieldEmpty:
        return "incompatible file: names field must be at least 1 byte wide";
      case TerminfoError::TooManyBooleans:
        return "incompatible file: more booleans than expected";
      case TerminfoError::TooManyNumbers:
        return "incompatible file: more numbers than expected";
      case TerminfoError::TooManyStringOffsets:
        return "incompatible file: more string offsets than expected";
      case TerminfoError::NamesNotUtf8:
        return "input not utf-8";
      case TerminfoError::MissingNamesTerminator:
        return "incompatible file: missing null terminator for names section";
      case TerminfoError::MissingNulInStringTable:
        return "invalid file: missing NUL in string_table";
      case TerminfoError::StringOffsetOutOfRange:
        return "invalid file: string offset beyond string_table";
      case TerminfoError::InvalidMagicNumber:
        break;
    }
    return "unknown terminfo error";
  }
};

// Reads little-endian fields from a buffer; every read fails once the buffer is used up.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  // position_ never passes the end, so the subtraction cannot wrap, and comparing this way avoids
  // overflow in position_ + count. A failed take leaves the position where it was; a count of 0
  // succeeds even at the end.
  std::optional<std::string_view> take(std::size_t count) {
    if (bytes_.size() - position_ < count) {
      return std::nullopt;
    }
    const std::string_view taken = bytes_.substr(position_, count);
    position_ += count;
    return taken;
  }

  // Goes from the last byte to the first, so 1A 01 becomes 0x01 and then 0x011A. The width must be
  // at most 4 to fit the result. The cast to unsigned char keeps bytes from 0x80 up from being
  // sign-extended.
  std::optional<std::uint32_t> unsigned_field(std::size_t width) {
    const auto bytes = take(width);
    if (!bytes) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
      value = (value << 8) | static_cast<unsigned char>((*bytes)[i]);
    }
    return value;
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Reads at most `count` bytes from `in`; fewer when the file ends first.
std::string read_up_to(std::ifstream& in, std::size_t count) {
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::vector<std::string> split_names(std::string_view names) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = names.find('|', start);
    // For the last name bar is npos, and substr cuts the huge count down to the rest of the text.
    // Empty parts are kept, so "a||b" gives three names and an empty input gives one empty name.
    parts.emplace_back(names.substr(start, bar - start));
    if (bar == std::string_view::npos) {
      return parts;
    }
    start = bar + 1;
  }
}

// Section sizes from the header. Names and table are in bytes, and names includes the closing NUL;
// the others count entries, whose width depends on the section.
struct Sizes {
  std::size_t names = 0;
  std::size_t booleans = 0;
  std::size_t numbers = 0;
  std::size_t offsets = 0;
  std::size_t table = 0;
};

// The caller must have checked that sizes.names is at least 1, or the subtraction below wraps, and
// that the three counts fit the name tables, which are indexed without a further check. The
// sections must be taken in this order, because the cursor only moves forward.
Result<TerminalDescription> parse_body(Cursor& body, const Sizes& sizes, std::size_t width) {
  const auto end = make_error_code(TerminfoError::UnexpectedEnd);
  TerminalDescription description;

  const auto names = body.take(sizes.names - 1);
  if (!names) {
    return end;
  }
  if (!is_valid_utf8(*names)) {
    return make_error_code(TerminfoError::NamesNotUtf8);
  }
  description.names = split_names(*names);
  const auto terminator = body.take(1);
  if (!terminator) {
    return end;
  }
  if ((*terminator)[0] != '\0') {
    return make_error_code(TerminfoError::MissingNamesTerminator);
  }

  const auto booleans = body.take(sizes.booleans);
  if (!booleans) {
    return end;
  }
  for (std::size_t i = 0; i < sizes.booleans; ++i) {
    // A byte other than 1 leaves the capability out of the map, so false is never stored.
    if ((*booleans)[i] == 1) {
      description.booleans.emplace(kBooleanNames[i], true);
    }
  }
  // Numbers start at an even offset. The header is 12 bytes long, so the parity of these two
  // sections decides: 20 bytes of names and 3 booleans make 23, and one padding byte is skipped.
  if ((sizes.names + sizes.booleans) % 2 != 0 && !body.take(1)) {
    return end;
  }

  const std::uint32_t absent_number = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  for (std::size_t i = 0; i < sizes.numbers; ++i) {
    const auto number = body.unsigned_field(width);
    if (!number) {
      return end;
    }
    if (*number != absent_number) {
      description.numbers.emplace(kNumberNames[i], *number);
    }
  }

  std::vector<std::uint16_t> offsets;
  for (std::size_t i = 0; i < sizes.offsets; ++i) {
    const auto offset = body.unsigned_field(2);
    if (!offset) {
      return end;
    }
    offsets.push_back(static_cast<std::uint16_t>(*offset));
  }
  const auto table = body.take(sizes.table);
  if (!table) {
    return end;
  }
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint16_t offset = offsets[i];
    if (offset == 0xFFFF) {
      continue;
    }
    // Unlike 0xFFFF, this offset puts the name in the map with an empty string, so a lookup by
    // name finds it.
    if (offset == 0xFFFE) {
      description.strings.emplace(kStringNames[i], std::string());
      continue;
    }
    if (offset >= table->size()) {
      return make_error_code(TerminfoError::StringOffsetOutOfRange);
    }
    const std::size_t nul = table->find('\0', offset);
    if (nul == std::string_view::npos) {
      return make_error_code(TerminfoError::MissingNulInStringTable);
    }
    // Copies the text up to its NUL, since the table is only a view of the caller's buffer.
    // Offsets may share a string or point into the middle of one.
    description.strings.emplace(kStringNames[i], table->substr(offset, nul - offset));
  }
  return description;
}

// Length in bytes of the first character of `text`, which must not be empty.
std::size_t first_char_length(std::string_view text) {
  const std::size_t length = utf8_sequence_length(text[0]);
  // When the bytes are not valid UTF-8, the first byte alone counts as the character.
  return is_valid_utf8(text.substr(0, length)) ? length : 1;
}

std::uint32_t code_point(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) {
    return lead;
  }
  // The shift removes the length bits of the lead byte: 0x1F is left for 2 bytes, 0x0F for 3 and
  // 0x07 for 4. For C3 A9, the lead gives 3, and 3 * 64 + 0x29 is 0xE9.
  std::uint32_t value = lead & (0xFFu >> (character.size() + 1));
  for (std::size_t i = 1; i < character.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(character[i]) & 0x3Fu);
  }
  return value;
}

std::string lower_hex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

bool path_exists(const fs::path& path) {
  // With an error code passed in, a path that cannot be examined counts as missing instead of
  // throwing.
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Only a regular file can be a description: opening a FIFO or a device would block or read
// without end.
bool is_description_file(const fs::path& path) {
  // The check follows symbolic links, so a link to a regular file is accepted.
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The order is the priority. TERMINFO comes first; TERMINFO_DIRS, when set and valid UTF-8, then
// completes the list by itself. Otherwise the home directory's .terminfo and the fixed system
// directories follow.
std::vector<fs::path> search_directories(const Environment& env) {
  std::vector<fs::path> directories;
  if (const auto terminfo = env("TERMINFO")) {
    directories.push_back(path_from_utf8(*terminfo));
  }
  if (const auto dirs = env("TERMINFO_DIRS"); dirs && is_valid_utf8(*dirs)) {
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = dirs->find(':', start);
      const std::string_view entry = std::string_view(*dirs).substr(start, colon - start);
      // An empty entry stands for the system directory: "/a::/b" gives /a, /usr/share/terminfo and
      // /b.
      directories.push_back(entry.empty() ? fs::path("/usr/share/terminfo")
                                          : path_from_utf8(entry));
      if (colon == std::string::npos) {
        break;
      }
      start = colon + 1;
    }
    return directories;
  }
  std::optional<fs::path> home;
  // An empty USERPROFILE is treated as unset; joined with ".terminfo" it would give a path
  // relative to the working directory.
  if (const auto profile = env("USERPROFILE"); profile && !profile->empty()) {
    home = path_from_utf8(*profile);
  } else {
    home = profile_directory();
  }
  if (home) {
    directories.push_back(*home / ".terminfo");
  }
  for (const char* fixed :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    directories.emplace_back(fixed);
  }
  return directories;
}

}  // namespace

const std::error_category& terminfo_category() {
  // Error categories are compared by address, so the codes made here must share this one object.
  static const TerminfoCategory category;
  return category;
}

std::error_code make_error_code(TerminfoError error) {
  return {static_cast<int>(error), terminfo_category()};
}

std::error_code invalid_magic_number(std::uint16_t magic) {
  return {static_cast<int>(TerminfoError::InvalidMagicNumber) + magic, terminfo_category()};
}

// Tries two layouts in each directory before going on to the next: for "xterm", x/xterm and then
// 78/xterm, where 78 is the character's code in hex. The first regular file wins and its content
// is not looked at, so a malformed file hides a good one in a later directory. The forbidden
// characters are passed with their length because the last of them is NUL.
Result<fs::path> find_description_file(std::string_view term, const Environment& env) {
  const auto not_found = make_error_code(TerminfoError::FileNotFound);
  // A name that could climb out of the search directories is no terminal name.
  if (term.empty() || term == "." || term == ".." ||
      term.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return not_found;
  }
  const std::string_view first = term.substr(0, first_char_length(term));
  const std::string hex = lower_hex(code_point(first));
  const fs::path name = path_from_utf8(term);
  for (const fs::path& directory : search_directories(env)) {
    if (!path_exists(directory)) {
      continue;
    }
    if (fs::path file = directory / path_from_utf8(first) / name; is_description_file(file)) {
      return file;
    }
    if (fs::path file = directory / hex / name; is_description_file(file)) {
      return file;
    }
  }
  return not_found;
}

Result<TerminalDescription> read_compiled_description(const fs::path& file) {
  // A path that does not exist goes on to the open below, which reports the system's own error.
  if (path_exists(file) && !is_description_file(file)) {
    return make_error_code(TerminfoError::FileNotFound);
  }
  // Cleared so that a failed open does not report an older error; EIO stands in when the library
  // leaves errno at 0.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  }
  const auto end = make_error_code(TerminfoError::UnexpectedEnd);
  const std::string header = read_up_to(in, kHeaderSize);
  Cursor cursor(header);
  const auto magic = cursor.unsigned_field(2);
  if (!magic) {
    return end;
  }
  std::size_t width = 0;
  if (*magic == kMagic16) {
    width = 2;
  } else if (*magic == kMagic32) {
    width = 4;
  } else {
    return invalid_magic_number(static_cast<std::uint16_t>(*magic));
  }
  std::array<std::size_t, 5> fields{};
  for (std::size_t& field : fields) {
    const auto raw = cursor.unsigned_field(2);
    if (!raw) {
      return end;
    }
    // Read as signed: 0xFFFF is -1 and means an absent section, stored as size 0, while 0xFFFE is
    // -2 and is refused.
    const auto value = static_cast<std::int16_t>(*raw);
    if (value < -1) {
      return make_error_code(TerminfoError::NegativeLengthField);
    }
    field = value == -1 ? 0 : static_cast<std::size_t>(value);
  }
  const Sizes sizes{fields[0], fields[1], fields[2], fields[3], fields[4]};
  if (sizes.names == 0) {
    return make_error_code(TerminfoError::NamesFieldEmpty);
  }
  // These three limits keep the indexes in parse_body inside the name tables.
  if (sizes.booleans > kBooleanNames.size()) {
    return make_error_code(TerminfoError::TooManyBooleans);
  }
  if (sizes.numbers > kNumberNames.size()) {
    return make_error_code(TerminfoError::TooManyNumbers);
  }
  if (sizes.offsets > kStringNames.size()) {
    return make_error_code(TerminfoError::TooManyStringOffsets);
  }

  // The sections' sizes are 16-bit, so this stays small; the file's own size bounds it further.
  const std::size_t body_size = sizes.names + sizes.booleans + (sizes.names + sizes.booleans) % 2 +
                                sizes.numbers * width + sizes.offsets * 2 + sizes.table;
  // For 20 bytes of names, 3 booleans, 14 two-byte numbers, 10 offsets and a 100-byte table,
  // body_size is 20 + 3 + 1 + 28 + 20 + 100 = 172.
  std::size_t available = body_size;
  const auto here = in.tellg();
  in.seekg(0, std::ios::end);
  const auto file_end = in.tellg();
  in.seekg(here);
  // Keeps the buffer no larger than what the file still holds. If the stream cannot tell its
  // position, body_size stands and read_up_to shortens the result.
  if (here >= 0 && file_end >= here) {
    available = std::min(body_size, static_cast<std::size_t>(file_end - here));
  }
  // A body cut short is not an error yet; parse_body reports it at the field that runs out. Bytes
  // after the string table are not read.
  const std::string body_bytes = read_up_to(in, available);
  Cursor body(body_bytes);
  return parse_body(body, sizes, width);
}

}  // namespace harness
