#pragma once

#include <QString>

// Removes the qualifiers "static", "volatile" and "const" (every occurrence) and every
// "signed" that is not part of "unsigned", case-sensitively and in that order, then trims
// both ends. Inner blanks stay as they are. Used for the size table of the type analysis
// and for the value types of sampling.
QString removeTypeQualifiers(const QString &typeText);
