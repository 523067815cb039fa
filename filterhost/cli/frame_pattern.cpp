#include "frame_pattern.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

size_t LeafStart(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field at `at`: its length and digit count, or 0 when there is none. A
// run of `run` is a digit each: '#' as Nuke reads it, '@' as oiiotool does.
size_t FieldAt(const std::string& name, size_t at, int32_t* digits, char run = '#') {
  if (name[at] == run) {
    size_t end = name.find_first_not_of(run, at);
    if (end == std::string::npos) end = name.size();
    *digits = static_cast<int32_t>(end - at);
    return end - at;
  }
  if (name[at] != '%' || run != '#') return 0;
  if (at + 1 < name.size() && name[at + 1] == 'd') {
    *digits = 1;
    return 2;
  }
  // %0Nd, N a single digit from 1: wider fields are no frame numbers.
  if (at + 3 < name.size() && name[at + 1] == '0' && name[at + 2] >= '1' && name[at + 2] <= '9' &&
      name[at + 3] == 'd') {
    *digits = name[at + 2] - '0';
    return 4;
  }
  return 0;
}

// Up to `width` digits, zeros first where a pattern pads that far, for a
// number of at most 9.
bool ParseFrameNumber(const std::string& text, int64_t* frame, size_t width = 9) {
  if (text.empty() || text.size() > std::max<size_t>(width, 9) || !std::all_of(text.begin(), text.end(), IsDigit))
    return false;
  const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
  if (text.size() - first > 9) return false;
  *frame = std::strtoll(text.c_str() + first, nullptr, 10);
  return true;
}

}  // namespace

bool ParseFramePattern(const std::string& name, FramePattern* pattern, std::string* message) {
  *pattern = FramePattern();
  size_t fieldAt = std::string::npos, fieldLength = 0;
  // A run of '@' is a field of a digit each, as oiiotool reads it, only in a
  // name with no other: "shot@2x.####.png" is numbered by its '#'.
  bool other = false;
  for (size_t i = LeafStart(name); i < name.size() && !other; ++i) {
    int32_t ignored = 0;
    other = FieldAt(name, i, &ignored) != 0;
  }
  const char run = other ? '#' : '@';
  for (size_t i = LeafStart(name); i < name.size(); ++i) {
    int32_t digits = 0;
    size_t length = FieldAt(name, i, &digits, run);
    if (length == 0) continue;
    if (fieldAt != std::string::npos) {
      *message = name + " has more than one frame number field";
      return false;
    }
    fieldAt = i;
    fieldLength = length;
    pattern->digits = digits;
    i += length - 1;
  }
  if (fieldAt == std::string::npos) {
    pattern->head = name;
    return true;
  }
  pattern->head = name.substr(0, fieldAt);
  pattern->tail = name.substr(fieldAt + fieldLength);
  pattern->isSequence = true;
  return true;
}

std::string FrameFileName(const FramePattern& pattern, int64_t frame) {
  if (!pattern.isSequence) return pattern.head;
  std::string number = std::to_string(frame);
  if (number.size() < static_cast<size_t>(pattern.digits))
    number.insert(0, static_cast<size_t>(pattern.digits) - number.size(), '0');
  return pattern.head + number + pattern.tail;
}

bool MatchFrameFileName(const FramePattern& pattern, const std::string& leaf, int64_t* frame) {
  if (!pattern.isSequence) return false;
  std::string before = pattern.head.substr(LeafStart(pattern.head));
  if (leaf.size() <= before.size() + pattern.tail.size() || leaf.compare(0, before.size(), before) != 0 ||
      leaf.compare(leaf.size() - pattern.tail.size(), pattern.tail.size(), pattern.tail) != 0)
    return false;
  std::string number = leaf.substr(before.size(), leaf.size() - before.size() - pattern.tail.size());
  int64_t n = 0;
  // Only the spelling FrameFileName gives the number: 0012 is not frame 12 of %03d.
  if (!ParseFrameNumber(number, &n, static_cast<size_t>(pattern.digits)) || FrameFileName(pattern, n) != pattern.head.substr(0, LeafStart(pattern.head)) + leaf)
    return false;
  *frame = n;
  return true;
}

bool ParseFrameList(const std::string& text, std::vector<int64_t>* frames, std::string* message, size_t limit) {
  frames->clear();
  auto refuse = [&](const std::string& why) {
    *message = "--frames " + why + ": " + text +
               " (give FIRST-LAST, FIRST-LASTxSTEP or N, comma-separated, e.g. 1001-1010,1020 or 1001-1100x2)";
    frames->clear();
    return false;
  };
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t dash = item.find('-');
    // oiiotool's step: every STEPth frame of the range, from its first.
    const size_t x = dash == std::string::npos ? std::string::npos : item.find('x', dash);
    int64_t first = 0, last = 0, step = 1;
    if (!ParseFrameNumber(item.substr(0, dash), &first) ||
        (dash != std::string::npos && !ParseFrameNumber(item.substr(dash + 1, x - dash - 1), &last)))
      return refuse("takes frame numbers from 0 to " + std::to_string(kMaxFrameNumber));
    if (x != std::string::npos && (!ParseFrameNumber(item.substr(x + 1), &step) || step < 1))
      return refuse("takes a step from 1 to " + std::to_string(kMaxFrameNumber) + " after x");
    if (dash == std::string::npos) last = first;
    if (last < first) return refuse("has a range that runs backwards");
    if (static_cast<uint64_t>((last - first) / step) >= limit - frames->size())
      return refuse("names more than " + std::to_string(limit) + " frames");
    for (int64_t f = first; f <= last; f += step) frames->push_back(f);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::sort(frames->begin(), frames->end());
  frames->erase(std::unique(frames->begin(), frames->end()), frames->end());
  return true;
}

bool FindFrames(const FramePattern& pattern, std::vector<int64_t>* frames, std::string* message) {
  frames->clear();
  std::string folder = pattern.head.substr(0, LeafStart(pattern.head));
  std::error_code error;
  // Names are UTF-8, whatever the code page the library would take.
  std::filesystem::directory_iterator it(std::filesystem::u8path(folder.empty() ? std::string(".") : folder), error),
      end;
  for (; !error && it != end; it.increment(error)) {
    int64_t frame = 0;
    std::error_code typeError;
    if (it->is_regular_file(typeError) && MatchFrameFileName(pattern, it->path().filename().u8string(), &frame))
      frames->push_back(frame);
  }
  if (error) {
    *message = "cannot list the folder " + (folder.empty() ? std::string(".") : folder) + ": " + error.message();
    return false;
  }
  std::sort(frames->begin(), frames->end());
  return true;
}
