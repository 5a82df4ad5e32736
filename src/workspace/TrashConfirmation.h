#pragma once

#include <QString>

#include <functional>

// The question asked before images are moved to the trash. The workspace
// holds its texts and the meaning of its answers; a presenter (the widget
// alert of workspace/views, or a test's closure) shows it and reports the
// response.
namespace TrashConfirmation {

// Which button closed the alert; `other` for a closed window.
enum class Response { firstButton, secondButton, other };

struct Content
{
    QString message;
    QString informativeText;
    QString moveButton;   // first button
    QString cancelButton; // second button, also Escape
};

using Presenter = std::function<Response(const Content &)>;

// The alert's translated texts for `count` images.
Content content(int count);
// True only when the first button, Move to Trash, closed the alert; false
// without a presenter, so that nothing moves unasked.
bool run(int count, const Presenter &presenter);

} // namespace TrashConfirmation
