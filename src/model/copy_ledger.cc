#include "model/copy_ledger.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

#include "io/file.h"

namespace quillmora {

namespace {

// The newest part of the file that is read: far more than the entries of any
// site, and little enough that a damaged or planted file costs nothing.
constexpr std::size_t kReadLimit = std::size_t{64} << 20;
// Entries kept of each copy when the file is written anew: the newest is
// that of the copy in place (entries are added once copies are in place).
constexpr std::size_t kKeptPerCopy = 1;
// The file is written anew once it holds this many times the entries of the
// project's copies (and 1 MiB at least).
constexpr std::size_t kGrowth = 4;
constexpr std::size_t kSmallest = std::size_t{1} << 20;

void append_entry(std::string& out, const CopyLedger::Entry& e) {
  char number[24];
  out.append(number, std::to_chars(number, number + sizeof number, e.size).ptr);
  out += ' ';
  char crc[8];
  auto [end, ec] = std::to_chars(crc, crc + sizeof crc, e.crc, 16);
  out.append(8 - static_cast<std::size_t>(end - crc), '0');
  out.append(crc, end);
  out += ' ';
  out += e.path;
  out += '\0';
}

// Calls fn(entry) for each whole entry of `text`; one cut short or of
// another form is skipped.
template <class Fn>
void for_each_entry_of(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) return;
    const std::string_view e = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t first = e.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : e.find(' ', first + 1);
    if (second == std::string_view::npos || second - first != 9 || second + 1 == e.size()) continue;
    CopyLedger::Entry entry;
    const char* size_end = e.data() + first;
    const char* crc_end = e.data() + second;
    if (std::from_chars(e.data(), size_end, entry.size).ptr != size_end) continue;
    if (std::from_chars(e.data() + first + 1, crc_end, entry.crc, 16).ptr != crc_end) continue;
    entry.path = std::string(e.substr(second + 1));
    fn(entry);
  }
}

// The newest part of the file, up to kReadLimit, from the start of an entry.
std::string read_newest(const std::string& path) {
  std::string data = io::read_at_most(path, kReadLimit, io::Part::kLast);
  // Cut inside an entry: it starts after the first end.
  if (data.size() == kReadLimit) data.erase(0, std::min(data.size(), data.find('\0') + 1));
  return data;
}

// The entries of `old` that are kept when the file is written anew: the
// newest of each copy whose path still holds a file.
std::string kept_entries(std::string_view old) {
  std::unordered_map<std::string, std::size_t> left;  // entries of each path not yet passed
  for_each_entry_of(old, [&left](const CopyLedger::Entry& e) { ++left[e.path]; });
  std::unordered_map<std::string, bool> there;
  std::string out;
  for_each_entry_of(old, [&](const CopyLedger::Entry& e) {
    if (left[e.path]-- > kKeptPerCopy) return;
    auto [it, added] = there.try_emplace(e.path, false);
    if (added) {
      io::FileStatus st;
      it->second = io::status(e.path, /*follow=*/false, st) == 0 && st.kind == io::FileKind::kFile;
    }
    if (it->second) append_entry(out, e);
  });
  return out;
}

}  // namespace

CopyLedger::CopyLedger(std::string path) : path_(std::move(path)) {}

CopyLedger::Fingerprint CopyLedger::fingerprint(std::string_view data) {
  const auto crc = ::crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), data.size());
  return {data.size(), static_cast<std::uint32_t>(crc)};
}

CopyLedger::Entry CopyLedger::entry(std::string path, std::string_view data) {
  return entry(std::move(path), fingerprint(data));
}

CopyLedger::Entry CopyLedger::entry(std::string path, Fingerprint bytes) {
  return {io::collapse_path(path), bytes.size, bytes.crc};
}

void CopyLedger::load() {
  for_each_entry_of(read_newest(path_), [this](const Entry& e) {
    std::vector<Seen>& seen = seen_[e.path];
    const Seen s{e.size, e.crc};
    if (std::none_of(seen.begin(), seen.end(), [&s](const Seen& o) { return o.size == s.size && o.crc == s.crc; })) {
      seen.push_back(s);
    }
  });
}

bool CopyLedger::vouches_for(const std::string& path, std::string_view data) {
  std::call_once(loaded_, [this] { load(); });
  const auto found = seen_.find(io::collapse_path(path));
  if (found == seen_.end()) return false;
  const Entry e = entry(path, data);
  return std::any_of(found->second.begin(), found->second.end(),
                     [&e](const Seen& s) { return s.size == e.size && s.crc == e.crc; });
}

std::optional<std::string> CopyLedger::add(const std::vector<Entry>& entries, std::size_t copies) {
  // Each run's entries start after an end of their own: an entry that a
  // kill cut short before them stays apart, and is skipped.
  std::string added(1, '\0');
  for (const Entry& e : entries) append_entry(added, e);
  const std::size_t average = entries.empty() ? 64 : std::max<std::size_t>(added.size() / entries.size(), 16);
  const std::size_t large = std::max(kSmallest, kGrowth * average * std::max<std::size_t>(copies, 1));
  if (io::append_if_alone(path_, added, large)) return std::nullopt;
  // A new file in its place: linked into another release, not the running
  // user's to write, or grown large.
  return kept_entries(read_newest(path_)) + added;
}

}  // namespace quillmora
