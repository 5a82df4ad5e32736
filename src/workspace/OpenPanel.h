#pragma once

#include "platform/ContentType.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The panel in which the user picks files or folders to open, as the
// workspace store drives it; the window's views provide it. It is shown on
// its own (not as a sheet) and answers once, when it closes.
class OpenPanel
{
public:
    struct Options
    {
        bool canChooseFiles = true;
        bool canChooseFolders = true;
        bool allowsMultipleSelection = true;
        // Content-type identifiers, in order of preference.
        QStringList allowedContentTypes;
        friend bool operator==(const Options &, const Options &) = default;

        // The panel of the Open and Open Folder commands: any number of
        // images (or folders), or one folder.
        static Options forOpening(bool foldersOnly)
        {
            Options options;
            options.canChooseFiles = !foldersOnly;
            options.canChooseFolders = true;
            options.allowsMultipleSelection = !foldersOnly;
            options.allowedContentTypes = foldersOnly
                ? QStringList{QLatin1String(ContentType::folder)}
                : QStringList{QLatin1String(ContentType::image), QLatin1String(ContentType::folder)};
            return options;
        }
    };
    // The chosen URLs, or none when the user cancelled.
    using Completion = std::function<void(const std::optional<QList<QUrl>> &chosen)>;

    // Releasing the panel closes it without calling its completion.
    virtual ~OpenPanel() = default;
    // Shows the panel and returns at once; `completion` runs once, when the
    // panel closes. The panel may be released inside the completion.
    virtual void show(Completion completion) = 0;
    // Brings the shown panel to the front as the active window.
    virtual void bringToFront() = 0;
};
