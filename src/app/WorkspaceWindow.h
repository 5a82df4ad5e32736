#pragma once

#include <QMainWindow>

// A workspace window. For now it is the empty workspace: the program's name
// as its title and the default size; the workspace view fills it later.
class WorkspaceWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{960, 680};

    explicit WorkspaceWindow(QWidget *parent = nullptr);
};
