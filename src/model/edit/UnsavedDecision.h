#pragma once

#include <QString>

#include <functional>

// The user's answer when edited images would be left without saving.
enum class UnsavedDecision { save, discard, cancel };

// The modal warning that asks for an UnsavedDecision. The model holds its
// texts and the meaning of its answers; a presenter (the widget alert of
// model/views, or a test's closure) shows it and reports the response.
namespace UnsavedDecisionAlert {

// Which button closed the alert; `other` for Escape or a closed window.
enum class Response { firstButton, secondButton, thirdButton, other };

struct Content
{
    QString message;
    QString informativeText;
    QString saveButton;    // first button
    QString cancelButton;  // second button, also Escape
    QString discardButton; // third button
};

using Presenter = std::function<Response(const Content &)>;

// The alert's translated texts.
Content content();
// The first button saves, the third discards, anything else cancels.
UnsavedDecision decision(Response response);
// Shows the alert through `presenter` and returns the decision; cancel when
// there is no presenter, so nothing is lost.
UnsavedDecision run(const Presenter &presenter);

} // namespace UnsavedDecisionAlert
