#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

// The saved record of one workspace window, as the session record keeps it
// between runs.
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
    // The display mode's raw text ("viewer", "grid", "compare"); any other
    // text restores as the viewer.
    QString mode = QStringLiteral("viewer");
    // The inspector column was shown.
    bool inspector = false;
    // The grid's thumbnail edge length.
    double thumbnailSize = 144;
    // The origin of the grid's visible area, when one was recorded.
    std::optional<QPointF> gridScrollOrigin;
    // The window's geometry on the desktop.
    std::optional<QRectF> frame;

    friend bool operator==(const WorkspaceSnapshot &, const WorkspaceSnapshot &) = default;
};
