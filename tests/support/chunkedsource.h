// A byte source that gives at most a few bytes a call, so that records cross a reader's refills.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "sheet/csv.h"

namespace zetrovan::testing {

/// Gives `text` at most `chunk` bytes a call.
class ChunkedSource : public ByteSource {
public:
  ChunkedSource(std::string_view text, std::size_t chunk) : text_(text), chunk_(chunk) {}
  std::size_t Read(char *buffer, std::size_t size) override {
    StringByteSource part(text_.substr(0, std::min({size, chunk_, text_.size()})));
    const std::size_t got = part.Read(buffer, size);
    text_.remove_prefix(got);
    return got;
  }

private:
  std::string_view text_;
  std::size_t chunk_;
};

} // namespace zetrovan::testing
