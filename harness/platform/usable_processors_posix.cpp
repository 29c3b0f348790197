#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/platform/usable_processors.h"

namespace harness {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<unsigned> processors_of(std::optional<std::int64_t> quota,
                                      std::optional<std::int64_t> period) {
  // A negative quota (v1's -1) is none; "max" does not parse.
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  const std::int64_t rounded_up = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::min<std::int64_t>(rounded_up, 1 << 20));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(at + 1);
  }
}

// mountinfo writes a space, tab, newline or backslash in a path as a three-digit octal escape.
std::string unescape_mount_path(std::string_view field) {
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        path +=
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    path += field[i];
  }
  return path;
}

struct CgroupMount {
  std::string root;  // the folder of the hierarchy mounted there
  std::filesystem::path mount_point;
};

// The first mount of a cgroup2 hierarchy (`v2`) or of a v1 hierarchy with the cpu controller.
std::optional<CgroupMount> find_mount(std::string_view mounts, bool v2) {
  for (const std::string_view line : split(mounts, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Before the dash come at least id, parent, device, root and mount point; after it the
    // filesystem type, the source and the superblock options.
    if (dash - fields.begin() < 5 || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    if (v2 ? type != "cgroup2"
           : type != "cgroup" || !std::ranges::count(split(dash[3], ','), "cpu")) {
      continue;
    }
    return CgroupMount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
  }
  return std::nullopt;
}

// The process's folder in the hierarchy of `mount`, from its line of /proc/self/cgroup.
std::filesystem::path own_folder(const CgroupMount& mount, std::string_view cgroup_path) {
  std::string_view relative = cgroup_path;
  // A cgroup namespace shows a folder outside its own root with "..": the mount is all it sees.
  if (relative.find("/..") != std::string_view::npos) {
    return mount.mount_point;
  }
  if (mount.root != "/") {
    // A mount of a folder deeper in the hierarchy (a container's) holds the paths below it; a
    // path outside it is the process's own from another namespace's view: the mount is its folder.
    if (relative.substr(0, mount.root.size()) != mount.root ||
        (relative.size() > mount.root.size() && relative[mount.root.size()] != '/')) {
      return mount.mount_point;
    }
    relative.remove_prefix(mount.root.size());
  }
  while (!relative.empty() && relative.front() == '/') {
    relative.remove_prefix(1);
  }
  return relative.empty() ? mount.mount_point : mount.mount_point / relative;
}

// The smallest quota of `folder` and its ancestors up to the mount point.
std::optional<unsigned> smallest_limit_up_to(std::filesystem::path folder,
                                             const std::filesystem::path& mount_point) {
  std::optional<unsigned> smallest;
  for (;;) {
    if (const std::optional<unsigned> limit = cgroup_folder_cpu_limit(folder)) {
      smallest = std::min(smallest.value_or(*limit), *limit);
    }
    if (folder == mount_point || folder == folder.parent_path() ||
        folder.native().size() <= mount_point.native().size()) {
      return smallest;
    }
    folder = folder.parent_path();
  }
}

unsigned affinity_count() {
  // A fixed cpu_set_t holds 1024 processors; a machine with more needs a larger set.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) {
      break;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int status = sched_getaffinity(0, bytes, set);
    const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (status == 0) {
      return static_cast<unsigned>(count);
    }
    if (error != EINVAL) {
      break;
    }
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<unsigned> cgroup_folder_cpu_limit(const std::filesystem::path& folder) {
  const std::string max = read_text(folder / "cpu.max");
  if (!max.empty()) {
    const std::size_t space = max.find(' ');
    if (space == std::string::npos) {
      return std::nullopt;
    }
    return processors_of(parse_integer(std::string_view(max).substr(0, space)),
                         parse_integer(std::string_view(max).substr(space + 1)));
  }
  return processors_of(parse_integer(read_text(folder / "cpu.cfs_quota_us")),
                       parse_integer(read_text(folder / "cpu.cfs_period_us")));
}

std::optional<unsigned> cgroup_cpu_limit(std::string_view own_cgroups, std::string_view mounts) {
  std::optional<unsigned> smallest;
  for (const std::string_view line : split(own_cgroups, '\n')) {
    // hierarchy-id:controllers:path, the controllers empty for cgroup v2.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !std::ranges::count(split(controllers, ','), "cpu")) {
      continue;
    }
    const std::optional<CgroupMount> mount = find_mount(mounts, v2);
    if (!mount) {
      continue;
    }
    const std::filesystem::path folder = own_folder(*mount, line.substr(second + 1));
    if (const std::optional<unsigned> limit = smallest_limit_up_to(folder, mount->mount_point)) {
      smallest = std::min(smallest.value_or(*limit), *limit);
    }
  }
  return smallest;
}

unsigned usable_processors() {
  unsigned count = affinity_count();
  if (const std::optional<unsigned> limit =
          cgroup_cpu_limit(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"))) {
    count = std::min(count, *limit);
  }
  return std::max(1u, count);
}

}  // namespace harness
