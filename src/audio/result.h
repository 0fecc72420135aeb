#pragma once
// The one way the library's internals say that something failed: a value, or the error
// code that BASS_ErrorGetCode will report for it.

#include "bass.h"

#include <cassert>
#include <utility>
#include <variant>

namespace rondelia::audio {

template <typename T> class Result {
public:
    Result(T value) : m_state(std::move(value)) {} // NOLINT: implicit on purpose
    Result(ErrorCode error) : m_state(error) { assert(error != ErrorOk); } // NOLINT

    explicit operator bool() const { return std::holds_alternative<T>(m_state); }
    ErrorCode error() const { return *this ? ErrorOk : std::get<ErrorCode>(m_state); }

    T& value() { return std::get<T>(m_state); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }

private:
    std::variant<T, ErrorCode> m_state;
};

} // namespace rondelia::audio
