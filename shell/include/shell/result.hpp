/*
 * Holds either a value of T or an Error, plus a specialisation for operations that return nothing.
 * Callers test ok() or the bool conversion before reaching for the value or the error.
 */
#pragma once
// Operations across the shell's boundary return a value or an error with a message;
// nothing thrown crosses a GLib callback.
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string message;
};

template <class T>
class Result {
 public:
  // Both constructors are implicit, so a function returning Result<T> can return a plain T or the
  // Error from make_error directly.
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when an Error is held, so every accessor here needs
  // ok() first.
  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(m_state); }

 private:
  std::variant<T, Error> m_state;
};

template <>
class Result<void> {
 public:
  // A default-made Result<void> is success; error() on it returns an Error with an empty message
  // rather than throwing.
  Result() = default;
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}

  [[nodiscard]] bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }

 private:
  Error m_error;
  bool m_failed = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace shell
