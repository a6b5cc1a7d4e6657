#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Helpers shared by the symbol suites: paths of fixtures and captured replies, addresses from
// arm-none-eabi-nm, and expected trees with their address placeholders resolved.
namespace SymbolTestSupport {

// A built fixture ELF, e.g. fixturePath("fixture_symbols").
QString fixturePath(const QString &name);

// The content of a captured debugger reply in tests/symbols/data/.
QString capturedReply(const QString &fileName);

// Symbol addresses of an ELF from "arm-none-eabi-nm -l": "name" and "name@file.c" (the base
// name of the defining source file, for statics that share a name). Empty on failure.
QHash<QString, quint32> nmSymbols(const QString &elfPath);

// Lines of an expected tree file (tests/symbols/expected/) with comments left out,
// "$FIXTURES" replaced by the fixture source folder and each "@symbol[+offset]" replaced by
// the address as 8 hex digits (at the end of a line or before a tab). An unknown symbol stays as
// "@symbol?" so the diff shows it.
QStringList expectedTree(const QString &fileName, const QHash<QString, quint32> &symbols);

// The lines of a text, split at line feeds, without a trailing empty line.
QStringList lines(const QString &text);

} // namespace SymbolTestSupport
