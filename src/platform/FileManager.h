#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

// Handing files to the desktop: revealing them in the file manager, mailing
// them and opening them with another application. Nothing here goes through
// a shell: programs get argument vectors and the bus gets URIs, so no file
// name is ever read as an option or a command.
namespace FileManager {

// Selects the local files `urls` in the file manager through
// org.freedesktop.FileManager1.ShowItems on the session bus; without an
// answer there, opens each parent folder (once, in order) with the desktop's
// handler instead.
void showItems(const QList<QUrl> &urls);

// The parent folders of local files, each once, in the order met.
QList<QUrl> parentFolders(const QList<QUrl> &urls);

// Starts `xdg-email --attach FILE ...` (found on PATH) for the local files.
// False when it cannot be started.
bool emailFiles(const QList<QUrl> &urls);

// How an open-with request ended.
enum class OpenWithOutcome { opened, cancelled, failed };

// Asks the desktop portal (org.freedesktop.portal.OpenURI.OpenURI with its
// application chooser) to open `url`; `done` is called on the main thread
// with the answer. Without a portal, the desktop's default handler opens the
// file (QDesktopServices) and `done` is told whether it did.
void openWith(const QUrl &url, std::function<void(OpenWithOutcome)> done);

} // namespace FileManager
