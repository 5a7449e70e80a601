// The constructor parameters of the standard catalogue's classes, as plain data: each is an
// integer or a real with a default and an accepted range. The frame binds and converts them
// (frame.hpp); the classes read them as plain numbers. No Python here.
#pragma once

#include <array>
#include <cstddef>

namespace quernel {

struct Parameter {
  enum class Kind : unsigned char { integer, real };
  Kind kind;
  const char* name;
  double fallback;  // the value when the caller leaves the parameter out
  double low;       // accepted values lie in [low, high]; integers are whole numbers in it
  double high;
};

// An integer parameter (a period, a moving-average type) and a real one (a factor).
constexpr Parameter integer_parameter(const char* name, double fallback, double low, double high) {
  return {Parameter::Kind::integer, name, fallback, low, high};
}
constexpr Parameter real_parameter(const char* name, double fallback, double low, double high) {
  return {Parameter::Kind::real, name, fallback, low, high};
}

// The usual bounds of a period (2 or 1 up to 100000, as TA-Lib accepts) and of a real
// factor (TA-Lib's +-3e37).
inline constexpr double kMaxPeriod = 100000;
inline constexpr double kMaxReal = 3e37;

constexpr Parameter timeperiod(double fallback, double low = 2) {
  return integer_parameter("timeperiod", fallback, low, kMaxPeriod);
}

// The part of a qualified name after its last dot: "quernel.ta.SMA" -> "SMA".
constexpr const char* last_name(const char* qualified) {
  const char* name = qualified;
  for (const char* p = qualified; *p != '\0'; ++p) {
    if (*p == '.')
      name = p + 1;
  }
  return name;
}

}  // namespace quernel
