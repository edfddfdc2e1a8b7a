#pragma once
// Numbers as the system's texts show them (log lines, reports, error text forms, JSON): the
// shortest decimal form that reads back as the same value, with at least one decimal place,
// positional from 1e-4 up to 1e16 and in exponent form outside ("1e-05", "1e+16"), "nan", "inf"
// and "-inf" for the values that are not finite. A float is written as a float ("42.7"), never
// widened first. The C notation is used whatever the process locale says.

#include <string>

namespace vocastrand {

std::string numberText(double value);
std::string numberText(float value);

// The double that a float's shortest text names (42.7f becomes 42.7, not 42.70000076293945), for
// writers such as JSON that store every number as a double. Values that are not finite stay as they
// are.
double decimalDouble(float value);

}  // namespace vocastrand
