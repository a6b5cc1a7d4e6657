#pragma once

#include "valuetype.h"

#include <QtGlobal>

// One sample of one channel, exactly 16 bytes so that long captures stay compact.
struct SampleRecord
{
    quint32 timestamp = 0; // time stamp of the sampling record it came in, copied unchanged
    qint32 type = TYPE_UNKNOWN; // the channel's ValueType when the sample was taken
    unsigned char value[8] = {}; // the variable's bytes, little-endian, as the probe delivered
};

static_assert(sizeof(SampleRecord) == 16, "SampleRecord must stay 16 bytes");

// The sample's value as a double, reading the first bytes of value little-endian as its type
// says. For TYPE_UNKNOWN (and any code outside 1..8) returns 0.0 and sets *ok to false.
double sampleToDouble(const SampleRecord &record, bool *ok = nullptr);

// The same for value bytes alone: the first bytes of value (8 readable bytes) read
// little-endian as type says; 0.0 and *ok false for TYPE_UNKNOWN and codes outside 1..8.
double valueBytesToDouble(qint32 type, const unsigned char *value, bool *ok = nullptr);
