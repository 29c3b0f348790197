#include "harness/platform/cgroup_posix.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace harness {
namespace {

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

// The first mount of a cgroup2 hierarchy (`v2`) or of a v1 hierarchy with `controller`.
std::optional<CgroupMount> find_mount(std::string_view mounts, bool v2,
                                      std::string_view controller) {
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
           : type != "cgroup" || !std::ranges::count(split(dash[3], ','), controller)) {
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

}  // namespace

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

std::vector<CgroupFolder> own_cgroup_folders(std::string_view own_cgroups, std::string_view mounts,
                                             std::string_view controller) {
  std::vector<CgroupFolder> folders;
  for (const std::string_view line : split(own_cgroups, '\n')) {
    // hierarchy-id:controllers:path, the controllers empty for cgroup v2.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !std::ranges::count(split(controllers, ','), controller)) {
      continue;
    }
    if (const std::optional<CgroupMount> mount = find_mount(mounts, v2, controller)) {
      folders.push_back({own_folder(*mount, line.substr(second + 1)), mount->mount_point});
    }
  }
  return folders;
}

std::vector<std::filesystem::path> folder_and_ancestors(const CgroupFolder& cgroup) {
  std::vector<std::filesystem::path> folders;
  for (std::filesystem::path folder = cgroup.folder;; folder = folder.parent_path()) {
    folders.push_back(folder);
    if (folder == cgroup.mount_point || folder == folder.parent_path() ||
        folder.native().size() <= cgroup.mount_point.native().size()) {
      return folders;
    }
  }
}

}  // namespace harness
