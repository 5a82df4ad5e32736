#pragma once

#include <QString>

// The keeper of keyboard focus in one workspace window, as its store sees it:
// the store names the view role that should hold focus, and reports each
// sheet, alert and panel it puts up and takes down. The window supplies the
// implementation; the store relies on nothing but these two calls, made on
// the main thread.
class WindowFocusCoordinator
{
public:
    // The view role that should hold keyboard focus.
    struct Owner
    {
        enum class Role { compare, viewer, grid, crop, markup, erase, cutout, enhance, empty };

        Role role = Role::empty;
        // compare only: the active asset's identifier (empty when none).
        QString activeID;

        friend bool operator==(const Owner &, const Owner &) = default;
    };

    virtual ~WindowFocusCoordinator() = default;

    // Focus goes to the registered view of `owner`'s role.
    virtual void setOwner(const Owner &owner) = 0;
    // A modal question, sheet or panel named `identifier` ("open", "resize",
    // "unsaved", "trash", "error", "conversion", "conversionResult", ...)
    // appears (true) or goes (false); reported in pairs.
    virtual void setPresentation(const QString &identifier, bool isActive) = 0;
};
