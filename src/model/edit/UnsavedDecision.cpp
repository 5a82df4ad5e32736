/*
 * Supplies the texts of the save warning and turns the pressed button into a decision. run()
 * passes content() to the presenter and its response to decision().
 */
#include "model/edit/UnsavedDecision.h"

#include <QCoreApplication>

namespace UnsavedDecisionAlert {

Content content()
{
    return Content{
        QCoreApplication::translate("UnsavedDecision", "Save changes?", "Dirty protection"),
        QCoreApplication::translate("UnsavedDecision",
                                    "Save changes to the edited images before continuing?",
                                    "Dirty protection"),
        QCoreApplication::translate("UnsavedDecision", "Save", "Save edits"),
        QCoreApplication::translate("UnsavedDecision", "Cancel", "Keep edits"),
        QCoreApplication::translate("UnsavedDecision", "Discard Changes", "Discard edits"),
    };
}

// The button order in Content fixes this mapping: the second button cancels and the third
// discards, so reordering the buttons means changing both.
UnsavedDecision decision(Response response)
{
    switch (response) {
    case Response::firstButton:
        return UnsavedDecision::save;
    case Response::thirdButton:
        return UnsavedDecision::discard;
    case Response::secondButton:
    case Response::other:
        break;
    }
    return UnsavedDecision::cancel;
}

UnsavedDecision run(const Presenter &presenter)
{
    // Calling an empty std::function would throw, so this test must come before the call.
    if (!presenter)
        return UnsavedDecision::cancel;
    return decision(presenter(content()));
}

} // namespace UnsavedDecisionAlert
