// Checked arithmetic on sizes, offsets and addresses.
//
// Every helper returns std::nullopt instead of wrapping or truncating; the
// caller turns that into its own error message. Wrapping is never silent.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace zyr {

template <std::unsigned_integral T>
constexpr std::optional<T> checked_add(T a, T b) noexcept {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_sub(T a, T b) noexcept {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_mul(T a, T b) noexcept {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Narrowing or sign-changing conversion that fails when the value does not fit.
template <std::integral To, std::integral From>
constexpr std::optional<To> checked_cast(From v) noexcept {
  if (!std::in_range<To>(v)) return std::nullopt;
  return static_cast<To>(v);
}

// Rounds v up to a multiple of align (align > 0); nullopt on overflow.
template <std::unsigned_integral T>
constexpr std::optional<T> checked_align_up(T v, T align) noexcept {
  const T rem = v % align;
  if (rem == 0) return v;
  return checked_add<T>(v, static_cast<T>(align - rem));
}

}  // namespace zyr
