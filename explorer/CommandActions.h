#pragma once

#include <QHash>
#include <QObject>
#include <QSize>

#include <initializer_list>

class QAction;
class QToolBar;
class QWidget;

// One QAction per command id, shared by every toolbar, menu and accelerator
// that offers the command. Triggering an action emits CommandTriggered; the
// main frame routes it. Texts come from the command's string: the part
// before "\n" is the menu and status text, the part after it the tooltip.
class CCommandActions : public QObject
{
    Q_OBJECT
public:
    explicit CCommandActions(QObject *parent = nullptr);

    // The action of id, created on first use.
    QAction *Action(int id);
    QAction *Find(int id) const { return m_actions.value(id); }
    QList<int> Ids() const { return m_actions.keys(); }

    // A toolbar of the given commands (0 = separator) with images of
    // imageSize; vertical toolbars stack their buttons.
    QToolBar *CreateToolBar(QWidget *parent, std::initializer_list<int> ids, const QSize &imageSize,
                            Qt::Orientation orientation = Qt::Horizontal);

signals:
    void CommandTriggered(int id);

private:
    QHash<int, QAction *> m_actions;
};
