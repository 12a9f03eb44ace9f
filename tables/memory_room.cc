/*
 * Works out how many more bytes the process may take, as limit less use, under its cgroups and
 * under its resource limits. CgroupMemoryRoom reads the two /proc files once and passes their text
 * to HierarchyRoom for v1 and for v2; that joins the mount from FindMount with the path from
 * CgroupPath and visits each level up to the mount point. ResourceLimitRoom is independent and
 * shares only the reading and parsing helpers. What cannot be read counts as no limit or as no
 * use, never as an error.
 */
#include "tables/memory_room.h"

#include "tables/host_features.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace tables {

namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Keeps empty parts: "0::/a" split at ':' gives "0", "" and "/a". The parts are views into text,
// which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines = Split(text, '\n');
  // A final newline leaves an empty last part, which is no line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits 64 bits: "4096\n" gives 4096, while "max", "12 kB"
  // and an overflow give none.
  if (error != std::errc() || end != text.data() + text.size() ||
      text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The number of a file that holds one (v2 "max" and anything unreadable
// give none).
std::optional<std::uint64_t> ReadNumber(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return std::nullopt;
  return ParseNumber(*text);
}

// The value of `key` in a memory.stat file ("key value" lines); 0 when
// absent.
std::uint64_t StatValue(const std::string& path, std::string_view key) {
  const std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return 0;
  for (std::string_view line : Lines(*text)) {
    // Matching at the line's start keeps inactive_file from finding total_inactive_file, and the
    // space after it rules out longer keys that begin alike.
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == ' ') {
      return ParseNumber(line.substr(key.size() + 1)).value_or(0);
    }
  }
  return 0;
}

// A path field of mountinfo with its octal escapes (\040 for a space)
// decoded.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Four characters are needed, the backslash and three digits: \040 gives 0 * 64 + 4 * 8 + 0 =
    // 32, a space. The loop's own ++i steps over the fourth.
    if (field[i] == '\\' && field.size() - i >= 4) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(),
                      [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 +
                                        (digits[1] - '0') * 8 +
                                        (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct CgroupMount {
  std::string root;         // the part of the hierarchy mounted
  std::string mount_point;  // where
};

enum class Hierarchy { kV1Memory, kV2 };

// The first mount of the hierarchy in mountinfo.
std::optional<CgroupMount> FindMount(std::string_view mountinfo,
                                     Hierarchy hierarchy) {
  for (std::string_view line : Lines(mountinfo)) {
    const std::vector<std::string_view> f = Split(line, ' ');
    // id parent dev root mount-point options [optional...] - type source
    // super-options
    const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // The optional fields vary in number, so the type is found from the dash. Four entries from
    // the dash on make dash[3], the super-options, valid to read.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    bool wanted = false;
    if (hierarchy == Hierarchy::kV2) {
      wanted = type == "cgroup2";
    } else if (type == "cgroup") {
      // A v1 mount has the type "cgroup" whatever its controller; the super-options, such as
      // "rw,memory", tell which it carries.
      for (std::string_view option : Split(dash[3], ',')) {
        wanted = wanted || option == "memory";
      }
    }
    if (wanted) return CgroupMount{Unescape(f[3]), Unescape(f[4])};
  }
  return std::nullopt;
}

// The process's cgroup path in the hierarchy (from /proc/self/cgroup).
std::optional<std::string> CgroupPath(std::string_view self_cgroup,
                                      Hierarchy hierarchy) {
  for (std::string_view line : Lines(self_cgroup)) {
    const std::size_t first = line.find(':');
    const std::size_t second =
        first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers =
        line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (hierarchy == Hierarchy::kV2) {
      // The v2 entry has the form "0::/path", with ID 0 and no controllers; v1 entries name
      // theirs.
      if (line.substr(0, first) == "0" && controllers.empty())
        return std::string(path);
    } else {
      for (std::string_view c : Split(controllers, ',')) {
        if (c == "memory") return std::string(path);
      }
    }
  }
  return std::nullopt;
}

// The smallest room of the levels of one hierarchy.
std::uint64_t HierarchyRoom(const std::string& root,
                            std::string_view mountinfo,
                            std::string_view self_cgroup,
                            Hierarchy hierarchy) {
  const std::optional<CgroupMount> mount = FindMount(mountinfo, hierarchy);
  const std::optional<std::string> path = CgroupPath(self_cgroup, hierarchy);
  if (!mount || !path) return kNoMemoryLimit;
  // The path as seen below the mount point.
  std::string below = *path;
  // Under a mount of /a, the path /a/b becomes /b. A root of "/" is left out, since erasing it
  // would take the path's leading slash.
  if (mount->root != "/") {
    if (below.compare(0, mount->root.size(), mount->root) != 0) {
      return kNoMemoryLimit;  // the process's cgroup is not under this mount
    }
    below.erase(0, mount->root.size());
  }
  const bool v2 = hierarchy == Hierarchy::kV2;
  const char* limit_file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usage_file = v2 ? "/memory.current" : "/memory.usage_in_bytes";
  const char* inactive_key = v2 ? "inactive_file" : "total_inactive_file";
  std::uint64_t room = kNoMemoryLimit;
  for (;;) {
    while (!below.empty() && below.back() == '/') below.pop_back();
    const std::string dir = root + mount->mount_point + below;
    const std::optional<std::uint64_t> limit = ReadNumber(dir + limit_file);
    const std::optional<std::uint64_t> usage = ReadNumber(dir + usage_file);
    // A level without both numbers sets no bound; "max" in memory.max is such a case.
    if (limit && usage) {
      const std::uint64_t inactive = StatValue(dir + "/memory.stat", inactive_key);
      // Inactive file cache is taken as free, since the kernel can reclaim it. Limit 600, usage
      // 700 and inactive 200 give 500 used and a room of 100. The files are read one after
      // another, so the min guards against inactive exceeding usage.
      const std::uint64_t used = *usage - std::min(*usage, inactive);
      room = std::min(room, *limit > used ? *limit - used : 0);
    }
    // Tested after the reading, so that the mount point's own limit counts too: /a/b, then /a,
    // then the empty path.
    if (below.empty()) break;
    below.erase(below.rfind('/'));
  }
  return room;
}

}  // namespace

std::uint64_t CgroupMemoryRoom(const std::string& root) {
  const std::optional<std::string> mountinfo =
      ReadWholeFile(root + "/proc/self/mountinfo");
  const std::optional<std::string> self_cgroup =
      ReadWholeFile(root + "/proc/self/cgroup");
  if (!mountinfo || !self_cgroup) return kNoMemoryLimit;
  // Both are asked because a host can mount v1 and v2 side by side; one that is not found gives
  // kNoMemoryLimit.
  return std::min(
      HierarchyRoom(root, *mountinfo, *self_cgroup, Hierarchy::kV1Memory),
      HierarchyRoom(root, *mountinfo, *self_cgroup, Hierarchy::kV2));
}

std::uint64_t ResourceLimitRoom() {
  const long page_size = ::sysconf(_SC_PAGESIZE);
#if ACCTSETUP_HAVE_STATM
  const std::optional<std::string> statm = ReadWholeFile("/proc/self/statm");
#else
  const std::optional<std::string> statm;  // not known: none counts as used
#endif
  std::uint64_t address_space = 0, data = 0;
  // sysconf gives -1 on failure, which must not reach the unsigned cast below.
  if (statm && page_size > 0) {
    const std::vector<std::string_view> f = Split(*statm, ' ');
    const auto pages = static_cast<std::uint64_t>(page_size);
    // statm counts in pages: field 0 is the total program size, field 5 data plus stack. With
    // 4096-byte pages, 1000 pages are 4096000 bytes.
    if (f.size() >= 6) {
      address_space = ParseNumber(f[0]).value_or(0) * pages;
      data = ParseNumber(f[5]).value_or(0) * pages;
    }
  }
  std::uint64_t room = kNoMemoryLimit;
  const auto left = [&room](int resource, std::uint64_t used) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return;
    // The soft limit is the one enforced. Use at or above it gives 0 rather than a wrapped
    // difference.
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    room = std::min(room, cap > used ? cap - used : 0);
  };
  left(RLIMIT_AS, address_space);
  left(RLIMIT_DATA, data);
  return room;
}

}  // namespace tables
