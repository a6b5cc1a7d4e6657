#pragma once

#include "valuetype.h"

#include <QtGlobal>

// One sample of one channel, as a reader copies it out of the capture store.
struct SampleRecord
{
    qint64 timeUs = 0; // time of the sampling record it came in, in microseconds
    qint32 type = TYPE_UNKNOWN; // the channel's ValueType when the sample was taken
    unsigned char value[8] = {}; // the variable's bytes, little-endian, as the probe delivered
};

// The sample's value as a double, reading the first bytes of value little-endian as its type
// says. For TYPE_UNKNOWN (and any code outside 1..8) returns 0.0 and sets *ok to false.
double sampleToDouble(const SampleRecord &record, bool *ok = nullptr);

// The same for value bytes alone: the first bytes of value (8 readable bytes) read
// little-endian as type says; 0.0 and *ok false for TYPE_UNKNOWN and codes outside 1..8.
double valueBytesToDouble(qint32 type, const unsigned char *value, bool *ok = nullptr);
