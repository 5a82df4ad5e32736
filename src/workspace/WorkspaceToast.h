#pragma once

#include <QString>
#include <QUuid>

// The transient message shown over a workspace window: the text, the name of
// its symbol, and an identifier that tells one showing from the next.
struct WorkspaceToast
{
    QUuid id;
    QString message;
    QString symbol;
    friend bool operator==(const WorkspaceToast &, const WorkspaceToast &) = default;
};
