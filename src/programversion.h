#pragma once

#include <QString>

// The line "--version" prints: the program's name and the version the build was made with
// (the project version), followed by " (revision R)" when the build knew its source revision.
QString programVersionText(const QString &program, const QString &revision);
