#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <optional>

// The saved record of one workspace window. Only the open files are kept so
// far; the session store adds the window's other state.
struct WorkspaceSnapshot
{
    // One open file, in the window's asset order.
    struct File
    {
        // The file's URL when the window was saved.
        QUrl url;
        // Finds the file again (Bookmark::data()); none when it could not be
        // made.
        std::optional<QByteArray> bookmark;
        // The window's active image.
        bool isActive = false;
        bool isSelected = false;

        friend bool operator==(const File &, const File &) = default;
    };

    QList<File> files;

    friend bool operator==(const WorkspaceSnapshot &, const WorkspaceSnapshot &) = default;
};
