// The glue prints numbers only in std::to_chars's shortest form (the
// numbers that its messages quote, as JavaScript prints them). libc++'s
// shortest printer also holds the branches of the fixed and exponent forms
// with a precision, whose tables are more than 100 KB of the module; these
// two take their place, with the two digit writers that the float printer
// shares with them, so that those tables are never linked. Nothing here
// asks for a precision, so neither printer is reached; if one were, the
// module traps instead of printing a wrong number.
#include <charconv>
#include <cstdint>

_LIBCPP_BEGIN_NAMESPACE_STD

to_chars_result __d2fixed_buffered_n(char*, char* const, const double, const uint32_t) { __builtin_trap(); }

to_chars_result __d2exp_buffered_n(char*, char* const, const double, const uint32_t) { __builtin_trap(); }

// `count` decimal digits of `digits`, the last one at result[count - 1].
void __append_n_digits(const uint32_t count, uint32_t digits, char* const result) {
  for (uint32_t k = count; k > 0; --k) {
    result[k - 1] = static_cast<char>('0' + digits % 10);
    digits /= 10;
  }
}

void __append_nine_digits(uint32_t digits, char* const result) { __append_n_digits(9, digits, result); }

_LIBCPP_END_NAMESPACE_STD
