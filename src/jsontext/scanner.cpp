/*
 * Reads JSON one byte at a time: step combines the current state with the next byte, moves to a
 * new state and returns an Op that says what the byte meant. The stack remembers, for the open
 * containers, whether a key, a member's value or an element is being read, which decides what a
 * comma, colon or bracket may do. A number has no closing byte, so the byte after it both ends it
 * and is judged by endValue. Callers feed the bytes in order and then call finish, since only the
 * end of input can complete a top-level number.
 */
#include "jsontext/scanner.h"

#include <fmt/format.h>

#include "support/numbers.h"
#include "support/quote.h"

namespace odx::jsontext::detail {

namespace {

// Only the four blanks that JSON allows; std::isspace would also let vertical tab and form feed
// through.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

Scanner::Scanner() {
  stack_.reserve(16);
}

// The byte is shown as the code point of the same number, the way the error texts of this
// family have always shown it, so 0xE9 reads as 'é' and 0x85 as '\u0085'.
Op Scanner::fail(unsigned char c, const char* context) {
  return failText(fmt::format("invalid character {} {}", quoteRune(c), context));
}

Op Scanner::failText(std::string text) {
  state_ = State::Failed;
  // The first error text stays, so what error() returns still names the original fault if another
  // failure is recorded.
  if (error_.empty()) error_ = std::move(text);
  return Op::Error;
}

Op Scanner::push(Frame frame, State next, Op op) {
  // The size is tested before the push, so the stack can reach maxDepth but not pass it: container
  // 10000 is accepted and container 10001 fails.
  if (stack_.size() >= maxDepth) return failText("exceeded max depth");
  stack_.push_back(frame);
  state_ = next;
  return op;
}

Op Scanner::pop(Op op) {
  stack_.pop_back();
  // Closing the outermost container leaves room for white space only. Otherwise the container just
  // closed is itself a value of the one around it: in [{}] the '}' uncovers the ArrayValue frame,
  // and EndValue then accepts ',' or ']'.
  state_ = stack_.empty() ? State::EndTop : State::EndValue;
  return op;
}

Op Scanner::beginValue(unsigned char c) {
  if (isSpace(c)) return Op::SkipSpace;
  switch (c) {
    case '{':
      // The "OrEmpty" states accept the closing bracket straight after the opening one. After a
      // comma the plain states are used instead, so {} passes while {"a":1,} fails at the '}'.
      return push(Frame::ObjectKey, State::BeginStringOrEmpty, Op::BeginObject);
    case '[':
      return push(Frame::ArrayValue, State::BeginValueOrEmpty, Op::BeginArray);
    case '"':
      state_ = State::InString;
      return Op::BeginLiteral;
    case '-':
      state_ = State::Neg;
      return Op::BeginLiteral;
    // A leading zero gets a state of its own that takes no further digit: in 01 the '1' goes to
    // endValue and is refused.
    case '0':
      state_ = State::Zero;
      return Op::BeginLiteral;
    case 't':
      literal_ = "true";
      break;
    case 'f':
      literal_ = "false";
      break;
    case 'n':
      literal_ = "null";
      break;
    default:
      if (c >= '1' && c <= '9') {
        state_ = State::Digits;
        return Op::BeginLiteral;
      }
      return fail(c, "looking for beginning of value");
  }
  // The first letter has been matched by the switch, so comparison goes on at index 1.
  literalPos_ = 1;
  state_ = State::Literal;
  return Op::BeginLiteral;
}

// A value has just ended (or the byte that ends a number has come): what may follow
// depends on the container it sits in.
Op Scanner::endValue(unsigned char c) {
  // This test must come before the switch below, because back() on an empty vector is undefined.
  if (stack_.empty()) {
    state_ = State::EndTop;
    if (!isSpace(c)) return fail(c, "after top-level value");
    return Op::End;
  }
  // Set even when a number state called this, so that the number is really over: in [1 2] the
  // blank moves to EndValue, and the '2' is refused instead of being read as another digit.
  state_ = State::EndValue;
  if (isSpace(c)) return Op::SkipSpace;
  switch (stack_.back()) {
    case Frame::ObjectKey:
      if (c == ':') {
        // The frame flips to ObjectValue at ':' and back to ObjectKey at ',', which lets one
        // EndValue state serve both keys and values. In {"a":1} only ':' may follow "a", and only
        // ',' or '}' may follow 1.
        stack_.back() = Frame::ObjectValue;
        state_ = State::BeginValue;
        return Op::ObjectKey;
      }
      return fail(c, "after object key");
    case Frame::ObjectValue:
      if (c == ',') {
        stack_.back() = Frame::ObjectKey;
        state_ = State::BeginString;
        return Op::ObjectValue;
      }
      if (c == '}') return pop(Op::EndObject);
      return fail(c, "after object key:value pair");
    case Frame::ArrayValue:
      if (c == ',') {
        state_ = State::BeginValue;
        return Op::ArrayValue;
      }
      if (c == ']') return pop(Op::EndArray);
      return fail(c, "after array element");
  }
  return fail(c, "after array element");
}

Op Scanner::step(unsigned char c) {
  switch (state_) {
    // Failure is final: further bytes change nothing until the scanner is discarded.
    case State::Failed:
      return Op::Error;
    case State::BeginValue:
      return beginValue(c);
    case State::BeginValueOrEmpty:
      if (isSpace(c)) return Op::SkipSpace;
      if (c == ']') return pop(Op::EndArray);
      return beginValue(c);
    case State::BeginStringOrEmpty:
      if (isSpace(c)) return Op::SkipSpace;
      if (c == '}') {
        // An empty object: its frame still says "key", which is fine to pop.
        return pop(Op::EndObject);
      }
      [[fallthrough]];
    case State::BeginString:
      if (isSpace(c)) return Op::SkipSpace;
      if (c == '"') {
        state_ = State::InString;
        return Op::BeginLiteral;
      }
      return fail(c, "looking for beginning of object key string");
    case State::EndValue:
      return endValue(c);
    case State::EndTop:
      if (!isSpace(c)) return fail(c, "after top-level value");
      return Op::End;
    case State::InString:
      if (c == '"') {
        // The closing quote still belongs to the token. Whether the string was a key or a value is
        // settled by the frame when the next byte comes.
        state_ = State::EndValue;
        return Op::Continue;
      }
      if (c == '\\') {
        state_ = State::InStringEsc;
        return Op::Continue;
      }
      // Only the C0 controls are refused. DEL and bytes from 0x80 up pass, so malformed UTF-8
      // inside a string is not an error here.
      if (c < 0x20) return fail(c, "in string literal");
      return Op::Continue;
    case State::InStringEsc:
      switch (c) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '\\':
        case '/':
        case '"':
          state_ = State::InString;
          return Op::Continue;
        case 'u':
          state_ = State::InStringEscU;
          return Op::Continue;
        default:
          return fail(c, "in string escape code");
      }
    case State::InStringEscU:
    case State::InStringEscU1:
    case State::InStringEscU12:
    case State::InStringEscU123:
      if (hexDigitValue(static_cast<char>(c)) < 0)
        return fail(c, "in \\u hexadecimal character escape");
      state_ = state_ == State::InStringEscU     ? State::InStringEscU1
               : state_ == State::InStringEscU1  ? State::InStringEscU12
               : state_ == State::InStringEscU12 ? State::InStringEscU123
                                                 : State::InString;
      return Op::Continue;
    case State::Neg:
      if (c == '0') {
        state_ = State::Zero;
        return Op::Continue;
      }
      if (c >= '1' && c <= '9') {
        state_ = State::Digits;
        return Op::Continue;
      }
      return fail(c, "in numeric literal");
    case State::Digits:
      if (isDigit(c)) return Op::Continue;
      // Once its digits stop, an integer may go on just as a zero may: with a point, an exponent
      // or its end.
      [[fallthrough]];
    case State::Zero:
      if (c == '.') {
        state_ = State::Dot;
        return Op::Continue;
      }
      if (c == 'e' || c == 'E') {
        state_ = State::Exp;
        return Op::Continue;
      }
      // The byte is not part of the number, and the Op returned describes what follows it. In
      // [12,3] the ',' arrives in Digits and comes back as ArrayValue, with BeginValue as the next
      // state.
      return endValue(c);
    case State::Dot:
      if (isDigit(c)) {
        state_ = State::Fraction;
        return Op::Continue;
      }
      return fail(c, "after decimal point in numeric literal");
    case State::Fraction:
      if (isDigit(c)) return Op::Continue;
      if (c == 'e' || c == 'E') {
        state_ = State::Exp;
        return Op::Continue;
      }
      return endValue(c);
    // One sign is optional, but a digit must follow either way: 1e5 and 1e+5 pass, 1e+-5 fails at
    // the '-'.
    case State::Exp:
      if (c == '+' || c == '-') {
        state_ = State::ExpSign;
        return Op::Continue;
      }
      [[fallthrough]];
    case State::ExpSign:
      if (isDigit(c)) {
        state_ = State::ExpDigits;
        return Op::Continue;
      }
      return fail(c, "in exponent of numeric literal");
    case State::ExpDigits:
      if (isDigit(c)) return Op::Continue;
      return endValue(c);
    case State::Literal: {
      const char want = literal_[literalPos_];
      if (c != static_cast<unsigned char>(want)) {
        return failText(fmt::format("invalid character {} in literal {} (expecting '{}')",
                                    quoteRune(c), literal_, want));
      }
      ++literalPos_;
      // The terminating NUL marks the end of the word: for true, matching 'r', 'u' and 'e' takes
      // the position from 1 to 4. The value ends here without waiting for another byte, unlike a
      // number.
      if (literal_[literalPos_] == '\0') state_ = State::EndValue;
      return Op::Continue;
    }
  }
  return Op::Error;
}

bool Scanner::finish() {
  if (state_ == State::Failed) return false;
  // An open container means the value is incomplete even in EndValue, as with [1 or ["a". With
  // none open, 12 is whole, while "12.", "-" and empty input stop in states that need more.
  if (stack_.empty()) {
    switch (state_) {
      case State::EndTop:
      case State::EndValue:  // a top-level string or literal that ended on the last byte
      case State::Zero:
      case State::Digits:
      case State::Fraction:
      case State::ExpDigits:
        state_ = State::EndTop;
        return true;
      default:
        break;
    }
  }
  // Whatever the state, the input stopped inside a value: say so rather than blame the
  // byte that never came.
  failText("unexpected end of JSON input");
  return false;
}

}  // namespace odx::jsontext::detail
