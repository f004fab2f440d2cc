// How the fuzz targets fail: say what was expected and what came, in hexadecimal units around
// the first difference, then abort, so that libFuzzer keeps the input that did it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <type_traits>

namespace taunt::fuzz {

inline void expect(bool holds, const char* what) {
  if (holds) return;
  std::cerr << what << '\n';
  std::abort();
}

template <typename Char>
void print_units(const char* label, const std::basic_string<Char>& units, std::size_t from) {
  from = std::min(from, units.size());
  const std::size_t to = std::min(units.size(), from + 64);
  std::cerr << label << ", units " << from << " to " << to << " of " << units.size() << ':'
            << std::hex << std::uppercase << std::setfill('0');
  for (std::size_t at = from; at < to; ++at) {
    const auto value =
        static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(units[at]));
    std::cerr << ' ' << std::setw(2 * sizeof(Char)) << value;
  }
  std::cerr << std::dec << '\n';
}

template <typename Char>
void expect_equal(const std::basic_string<Char>& expected, const std::basic_string<Char>& got,
                  const char* what) {
  if (expected == got) return;
  const auto difference = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  const auto at = static_cast<std::size_t>(difference.first - expected.begin());
  const std::size_t from = at < 16 ? 0 : at - 16;
  std::cerr << what << ": the first difference is at unit " << at << '\n';
  print_units("expected", expected, from);
  print_units("got", got, from);
  std::abort();
}

}  // namespace taunt::fuzz
