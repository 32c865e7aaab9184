// The byte-at-a-time JSON state machine behind validate, indent, compact and the member
// readers. It keeps its own stack of open containers instead of recursing, so a deeply
// nested document costs heap, not C++ stack, and is refused past a fixed depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace odx::jsontext::detail {

// What a byte meant, so that callers can copy, drop or re-space it.
enum class Op : uint8_t {
  Continue,      // inside a token: copy as is
  BeginLiteral,  // first byte of a string, number or true/false/null
  BeginObject,   // '{'
  ObjectKey,     // ':' after a key
  ObjectValue,   // ',' after a member
  EndObject,     // '}'
  BeginArray,    // '['
  ArrayValue,    // ',' after an element
  EndArray,      // ']'
  SkipSpace,     // white space between tokens
  End,           // a byte after the top-level value (white space only)
  Error,
};

// The deepest nesting of objects and arrays accepted.
inline constexpr size_t maxDepth = 10000;

class Scanner {
 public:
  // Which part of an open container comes next.
  enum class Frame : uint8_t { ObjectKey, ObjectValue, ArrayValue };

  Scanner();

  Op step(unsigned char c);
  // Call after the last byte: true when the input held exactly one whole value.
  bool finish();

  const std::string& error() const { return error_; }
  size_t depth() const { return stack_.size(); }
  // The innermost open container; only meaningful while depth() > 0.
  Frame top() const { return stack_.back(); }

 private:
  enum class State : uint8_t {
    BeginValue,
    BeginValueOrEmpty,
    BeginString,
    BeginStringOrEmpty,
    EndValue,
    EndTop,
    InString,
    InStringEsc,
    InStringEscU,
    InStringEscU1,
    InStringEscU12,
    InStringEscU123,
    Neg,
    Zero,
    Digits,
    Dot,
    Fraction,
    Exp,
    ExpSign,
    ExpDigits,
    Literal,  // inside true, false or null: literal_ + literalPos_ say where
    Failed,
  };

  Op beginValue(unsigned char c);
  Op endValue(unsigned char c);
  Op push(Frame frame, State next, Op op);
  Op pop(Op op);
  Op fail(unsigned char c, const char* context);
  Op failText(std::string text);

  State state_ = State::BeginValue;
  std::vector<Frame> stack_;
  std::string error_;
  const char* literal_ = nullptr;
  size_t literalPos_ = 0;
};

}  // namespace odx::jsontext::detail
