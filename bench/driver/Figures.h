// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace wrenlow::bench {

// How the tables print figures; NaN (no figure) prints as "–".
double median(std::vector<double> v);
std::string fmt(const char* format, double value);
std::string count(double value); // 123456 -> "123,456"
std::string us(double ns);
std::string ms(double ns);

} // namespace wrenlow::bench
