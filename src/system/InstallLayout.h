#pragma once

#include <QString>

// How this copy of the program is installed. A self-contained installation
// has a marker file beside its executable ("ostrani-install-root") naming
// the user-writable folder that holds the whole installation; it can replace
// itself. Anything else (no marker, or an executable the user cannot write)
// belongs to the package manager, and updates are only pointed to.
struct InstallLayout
{
    // The installation's folder; empty when package-managed.
    QString root;
    // The executable, relative to root.
    QString executablePath;

    bool isSelfContained() const { return !root.isEmpty(); }

    // The layout of the executable at `executableFilePath`.
    static InstallLayout detect(const QString &executableFilePath);
};
