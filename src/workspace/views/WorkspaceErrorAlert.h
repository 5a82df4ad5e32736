#pragma once

class QWidget;
class WorkspaceStore;

// The window's error alert: while the store's error message is set, a
// window-modal warning over `window` titled "Unable to Complete Action" shows
// the message as plain text, with one button, OK. A long run of text without
// spaces (a long file name) wraps instead of being cut at the alert's edge. Closing it in any way
// clears the message; a new message replaces the text of the alert on screen.
// The alert is a child of `window` and goes with it.
namespace WorkspaceErrorAlert {

void attach(WorkspaceStore &store, QWidget *window);

} // namespace WorkspaceErrorAlert
