// Fuzz target: number conversion, and the loader's short cut for plain coordinates, against the shape rules and
// the C library's correctly rounded strtold_l.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <string_view>

#include "oracles.h"
#include "zipdb/lineacceptance.h"
#include "zipdb/number.h"

using namespace zetrovan;
using namespace zetrovan::fuzz;

namespace {

/// The field an input stands for. Two bytes repeat what came before, so that
/// short inputs reach the long digit runs where the conversion changes
/// method: 0x01 k repeats the previous byte 64*k times, 0x02 k repeats it k
/// times. Every other byte stands for itself.
std::string ExpandField(std::string_view input) {
  std::string field;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if ((c == 1 || c == 2) && i + 1 < input.size() && !field.empty()) {
      const std::size_t k = static_cast<unsigned char>(input[++i]);
      field.append(c == 1 ? 64 * k : k, field.back());
    } else {
      field += c;
    }
  }
  return field;
}

/// The 10 bytes that hold an 80-bit value; the rest of a long double is padding.
std::string Bits(long double value) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &value, sizeof value);
  char text[32];
  std::snprintf(text, sizeof text, "%02x%02x %02x%02x%02x%02x%02x%02x%02x%02x", bytes[9], bytes[8], bytes[7], bytes[6],
                bytes[5], bytes[4], bytes[3], bytes[2], bytes[1], bytes[0]);
  return text;
}

bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string field = ExpandField(std::string_view(reinterpret_cast<const char *>(data), size));

  // A value no conversion gives, to see that a failure leaves it alone.
  const long double untouched = -12345.678L;
  long double value = untouched;
  const bool converted = ConvertNumber(field, value);
  // The loader keeps plain short coordinates as digits and converts them
  // when it sums them: the same bits, and only for numbers.
  std::uint32_t digits = 0;
  std::uint8_t form = 0;
  const bool plain = detail::ParseShortCoordinate(field.data(), field.data() + field.size(), digits, form);
  FUZZ_CHECK(!plain || (converted && SameBits(detail::CoordinateValue(digits, form), value)),
             "the short cut gives " + Bits(detail::CoordinateValue(digits, form)) + " for " + Escaped(field) +
                 ", ConvertNumber " + (converted ? Bits(value) : std::string("nothing")));

  std::string decimal;
  if (!ReferenceNumberShape(field, decimal)) {
    FUZZ_CHECK(!converted, "converted a field without the shape of a number: " + Escaped(field) + " to " + Bits(value));
    FUZZ_CHECK(SameBits(value, untouched), "a rejected field changed the value: " + Escaped(field));
    return 0;
  }

  char *end = nullptr;
  errno = 0;
  const long double expected = strtold_l(decimal.c_str(), &end, cLocale);
  const bool overflow = errno == ERANGE && std::isinf(expected);
  FUZZ_CHECK(end == decimal.c_str() + decimal.size(), "strtold_l did not read all of " + Escaped(decimal));

  if (overflow) {
    FUZZ_CHECK(!converted, "converted a value beyond the range: " + Escaped(field) + " to " + Bits(value));
    FUZZ_CHECK(SameBits(value, untouched), "an out-of-range field changed the value: " + Escaped(field));
    return 0;
  }
  FUZZ_CHECK(converted, "rejected a number: " + Escaped(field) + " (strtold_l gives " + Bits(expected) + ")");
  FUZZ_CHECK(SameBits(value, expected),
             "converted " + Escaped(field) + " to " + Bits(value) + ", nearest is " + Bits(expected));
  return 0;
}
