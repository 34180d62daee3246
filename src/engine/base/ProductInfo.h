#pragma once

#include <QString>

// The product's names and the maker's addresses, kept in one place.
namespace ProductInfo {
inline const QString ProductName = QStringLiteral("Veltrano");
inline const QString ApplicationTitle = QStringLiteral("Veltrano");
inline const QString Version = QStringLiteral(VELTRANO_VERSION);
// The menu entry's id (its .desktop file's name less the suffix): desktops tie the running
// window, its icon and its progress to it.
inline const QString DesktopFileId = QStringLiteral("example.quillmere.Veltrano");
inline const QString HomePage = QStringLiteral("https://www.quillmere.example/veltrano");
inline const QString SupportAddress = QStringLiteral("support@quillmere.example");
inline const QString ErrorLocationPrefix = QStringLiteral("Morvane2021/08/31");
}  // namespace ProductInfo
