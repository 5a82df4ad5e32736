#pragma once

#include "platform/Cancellation.h"
#include "text/TextBlock.h"
#include "workspace/ImageTranslationState.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class Pasteboard;
class WorkspaceStore;

// The text commands of one workspace window: Live Text on and off, Copy All
// Text and the translation popup (a published ImageTextRequest that the
// window's presentation runs), and in-image translation (the store's
// ImageTranslationState, driven by the window's translation host). Every
// outcome is reported through the store: its requests, toasts, error message
// and usage events. Answers that arrive for another image, another edit
// revision or a replaced request are dropped. Main thread only.
class ImageTextActions
{
public:
    explicit ImageTextActions(WorkspaceStore &store);

    // A current, loaded, editable image (not animated, multi-image, SVG,
    // Photoshop or raw), an idle store and no markup open.
    bool canTranslate() const;
    // canTranslate() (an open crop aside: turning Live Text on ends it),
    // a canvas showing the image, text recognition installed, and not the
    // grid.
    bool canUseLiveText() const;

    // Turns Live Text on or off; "No text found." when it finds none.
    void toggleLiveText();
    // Publishes a new request for the current image's text, replacing any
    // earlier one.
    void recognizeText(bool translates);
    // The popup with the Live Text selection when there is one, else with
    // the image's recognised text; "No text found." when the canvas knows
    // there is none.
    void translateInPopover();
    // One run of `request`: its text goes to `pasteboard` (unless someone
    // else changed it meanwhile) or to the popup. Throws nothing.
    static QCoro::Task<> performTextRequest(QPointer<WorkspaceStore> store, ImageTextRequest request,
                                            Pasteboard *pasteboard, CancellationToken cancellation);

    // In-image translation.
    // Starts a translation of the current image, or clears the one running
    // or shown; with a Live Text selection the popup translates it instead.
    void toggleTranslation();
    // Writes the shown translations, joined by line feeds; "Translation
    // Copied" only when something was written.
    void copyTranslation(Pasteboard &pasteboard);
    // The blocks to draw over `assetID`: none for another image, without a
    // result, or while crop, markup, erase or cutout is open.
    std::optional<std::vector<TextBlock>> translationBlocks(const QString &assetID) const;
    // The recognised, coloured blocks of the request's image; none when the
    // request is no longer current, on failure (reported here) or when it
    // has no text ("No text found.").
    static QCoro::Task<std::optional<std::vector<TextBlock>>>
    recognizeTranslationBlocks(QPointer<WorkspaceStore> store, ImageTextRequest request,
                               CancellationToken cancellation);
    // The request is the stored one, for the current image at its current
    // revision.
    bool isCurrentTranslation(const ImageTextRequest &request) const;
    void finishTranslation(std::vector<TextBlock> blocks, const ImageTextRequest &request);
    void failTranslation(const QString &message, const ImageTextRequest &request);
    void reportNoTranslatableText();
    // Marks the running translation as translating.
    void setTranslating(const ImageTextRequest &request);

    // QLocale's UI languages, with C and POSIX counted as en-US.
    static QStringList systemPreferredLanguages();
    static QStringList preferredLanguages(QStringList uiLanguages);

    // The current image's revision; 0 without an edit session.
    qint64 currentRevision() const;

private:
    std::optional<ImageTextRequest> makeRequest(bool translates) const;
    bool isIdleApartFromCrop() const;
    void showNoText();

    WorkspaceStore &m_store;
};
