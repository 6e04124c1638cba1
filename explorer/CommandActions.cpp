/*
 * Creates one QAction per command id on first request, owned by this object and reused from
 * m_actions afterwards, with icon, texts and a trigger that re-emits the id; toolbars are built
 * from id lists over these same actions.
 */
#include "explorer/CommandActions.h"

#include "explorer/ToolbarImages.h"
#include "ui_shared/StringTable.h"

#include <QAction>
#include <QToolBar>
#include <QToolButton>

CCommandActions::CCommandActions(QObject *parent)
    : QObject(parent)
{
}

QAction *CCommandActions::Action(int id)
{
    // Later calls hand back the same action, so a menu entry and a toolbar button for one id share
    // enabled, checked and text state.
    if (QAction *existing = m_actions.value(id))
        return existing;
    auto *action = new QAction(this);
    action->setObjectName(QStringLiteral("command%1").arg(id));
    action->setData(id);
    action->setIcon(CommandIcon(id));
    action->setText(KVStatusText(unsigned(id)));
    action->setStatusTip(KVStatusText(unsigned(id)));
    action->setToolTip(KVTooltipText(unsigned(id)));
    // The id is captured by value, so each action's trigger reports its own command.
    connect(action, &QAction::triggered, this, [this, id] { emit CommandTriggered(id); });
    m_actions.insert(id, action);
    return action;
}

QToolBar *CCommandActions::CreateToolBar(QWidget *parent, std::initializer_list<int> ids,
                                         const QSize &imageSize, Qt::Orientation orientation)
{
    auto *bar = new QToolBar(parent);
    bar->setOrientation(orientation);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(imageSize);
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (int id : ids) {
        // Id 0 always means a separator, so no command can be placed on a toolbar under that
        // number.
        if (id == 0)
            bar->addSeparator();
        else
            bar->addAction(Action(id));
    }
    return bar;
}
