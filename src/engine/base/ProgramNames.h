#pragma once

#include <QString>

// The programs a conversion runs, installed side by side in the program folder.
namespace ProgramNames {
inline const QString Encoder = QStringLiteral("mencoder");
inline const QString Runner = QStringLiteral("veltrano-run");
inline const QString Prober = QStringLiteral("veltrano-probe");
}  // namespace ProgramNames
