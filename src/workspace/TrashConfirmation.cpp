/*
 * Builds the texts of the trash question and reduces the presenter's response to yes or no.
 */
#include "workspace/TrashConfirmation.h"

#include <QCoreApplication>

namespace TrashConfirmation {

Content content(int count)
{
    // One image has its own sentence without a number; 3 gives "Move 3 images to the Trash?".
    const QString message = count == 1
        ? QCoreApplication::translate("TrashConfirmation", "Move this image to the Trash?",
                                      "Single image confirmation")
        : QCoreApplication::translate("TrashConfirmation", "Move %1 images to the Trash?", "Trash confirmation")
              .arg(count);
    return Content{
        message,
        QCoreApplication::translate("TrashConfirmation", "You can undo this action to put the files back.",
                                    "Trash confirmation"),
        QCoreApplication::translate("TrashConfirmation", "Move to Trash", "Trash action"),
        QCoreApplication::translate("TrashConfirmation", "Cancel", "Keep files"),
    };
}

bool run(int count, const Presenter &presenter)
{
    // The presenter is tested first, since calling an empty std::function throws; a closed window
    // counts as no.
    return presenter && presenter(content(count)) == Response::firstButton;
}

} // namespace TrashConfirmation
