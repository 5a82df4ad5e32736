#pragma once

#include <QString>

// How this copy of the program is installed. A self-contained installation
// is a folder as a release archive unpacks it: the executable in "bin/" and,
// beside it, the marker file "bin/ostrani-install-root", whose first line
// names that folder ("..", or its absolute path). Only such a folder can
// replace itself. Anything else (no marker, a marker naming any other
// folder, or an executable or folder the user cannot write) belongs to the
// package manager, and updates are only pointed to.
struct InstallLayout
{
    // Where a release keeps its marker, relative to its root.
    static QString markerPath() { return QStringLiteral("bin/ostrani-install-root"); }

    // The installation's folder; empty when package-managed.
    QString root;
    // The executable, relative to root.
    QString executablePath;

    bool isSelfContained() const { return !root.isEmpty(); }

    // The layout of the executable at `executableFilePath`.
    static InstallLayout detect(const QString &executableFilePath);
};
