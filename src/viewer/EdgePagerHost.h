#pragma once

#include <QString>

#include <optional>

// What the edge pager reads from and asks of the window's store. The pager
// holds its host weakly. Main thread only.
class EdgePagerHost
{
public:
    virtual ~EdgePagerHost() = default;

    // Paging by pointer is allowed at all (viewer mode, two or more images,
    // no editing tool, idle).
    virtual bool canPageImages() const = 0;
    // The place of the active image in the selection's order; none when
    // there is no active image or it is not in the order.
    virtual std::optional<int> activeImagePosition() const = 0;
    // The number of images of the session.
    virtual int imageCount() const = 0;
    // Moves the selection by `offset` without extending it; `source` is
    // "edge_button".
    virtual void moveSelection(int offset, const QString &source) = 0;
};
