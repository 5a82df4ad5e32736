#pragma once

#include "system/DefaultViewerService.h"

class QWidget;

// Shows the first-launch default-viewer prompt as a modal information box:
// the accept button is the default, the decline button answers Escape, and
// the suppression checkbox sits under the texts.
DefaultViewerService::PromptAnswer runDefaultViewerPrompt(const DefaultViewerService::PromptAlert &alert,
                                                          QWidget *parent = nullptr);
