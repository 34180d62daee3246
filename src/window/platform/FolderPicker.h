#pragma once

#include <QString>

class Dialogs;
class FileSystem;

// Asks for a folder with the prompt shown and the start folder preselected (an empty or
// vanished one is ignored). The chosen folder comes back without a trailing separator,
// except the root "/"; cancelling gives empty text.
QString BrowseForFolder(Dialogs& dialogs, const FileSystem& fileSystem, const QString& prompt,
                        const QString& startFolder);
