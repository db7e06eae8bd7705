// Text helpers shared by every file format.
#include "model/text.h"

namespace zetrovan {

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsTrimmable(text[begin]))
    ++begin;
  while (end > begin && IsTrimmable(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::string_view Substring(std::string_view text, std::size_t first, std::size_t count) {
  if (first == 0 || first > text.size())
    return {};
  return text.substr(first - 1, count);
}

std::string RightJustify(std::string_view text, std::size_t width) {
  std::string out;
  if (text.size() < width)
    out.assign(width - text.size(), ' ');
  out.append(text);
  return out;
}

std::string LeftJustify(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width)
    out.append(width - out.size(), ' ');
  return out;
}

} // namespace zetrovan
