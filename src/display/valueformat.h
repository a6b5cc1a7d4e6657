#pragma once

#include "sampling/samplerecord.h"

#include <QString>

// The text of a sampled value as the tree's value column and the CSV files show it:
//   unsigned types in hexadecimal ("0x" and 2, 4 or 8 uppercase digits) when hex is true,
//   otherwise in decimal; signed types in decimal; float as "%1.6f" of the value widened to
//   double, double as "%1.12f"; "0" for TYPE_UNKNOWN and any other code.
// The texts are the same in every locale (no separators, '.' as the decimal point).
QString sampleText(const SampleRecord &record, bool hex);

// Longest text formatValueText writes: a double's "%1.12f" of the largest finite value has
// 309 digits before the point, a sign and 13 after it.
constexpr int MaxValueTextLength = 330;

// Writes the text of the value bytes of type (8 readable bytes, little-endian) to out, which
// has room for MaxValueTextLength characters, and returns the number of characters written
// (no terminating NUL). The fast path of sampleText, for long exports.
int formatValueText(char *out, qint32 type, const unsigned char *value, bool hex);
