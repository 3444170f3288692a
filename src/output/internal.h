#pragma once
// Number forms shared by the YAML writer and the table cells.
#include <string>

namespace quorvel::output::detail {

/// Shortest digits that read back exactly, in exponent form (at least two exponent digits) when the decimal
/// exponent is below -4 or at least 6: 42, 123456, 1e+06, 1.234567e+06, 1e-05.
std::string formatShortest(double d);

/// Shortest digits that read back exactly, never in exponent form:
/// 1e21 gives 1000000000000000000000, 1e-7 gives 0.0000001.
std::string formatPlainDecimal(double d);

}  // namespace quorvel::output::detail
