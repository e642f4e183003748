// Pieces of dump text shared by the MySQL and PostgreSQL writers.
#pragma once

#include <string>
#include <string_view>

#include "db/value.h"

namespace dump {

// The product's web address, shown in the first line of every dump.
inline constexpr std::string_view kProductAddress = "https://quillmeredb.example";

// The local date and time now as year-month-day hour:minute:second (2024-03-09 17:05:00).
std::string NowDumpStamp();
// The local date and time now as fourteen digits, year to second (20240309170500).
std::string NowFileStamp();

// Appends an integer or floating-point value as plain decimal text: integers with a sign when
// negative, floats in their shortest round-trip form (exponent form below 1e-4 and from 1e6).
// REQUIRES: v is kInt, kUint or kFloat.
void AppendNumber(std::string* out, const db::Value& v);

// The value's own clock time as year-month-day hour:minute:second.
void AppendClockTime(std::string* out, const db::TimeValue& t);

}  // namespace dump
