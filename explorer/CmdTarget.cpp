/*
 * Looks commands up in this target's own map: an update request counts as taken even when it has
 * no update rule and leaves ui as it is, while a run request without a handler is passed on along
 * the route.
 */
#include "explorer/CmdTarget.h"

void CCmdTarget::MapCommand(int id, Handler handler, UpdateHandler update)
{
    m_commands[id] = Entry{std::move(handler), std::move(update)};
}

bool CCmdTarget::DispatchOwn(int id, CCmdUI *ui)
{
    const auto it = m_commands.find(id);
    if (it == m_commands.end())
        return false;
    if (ui) {
        if (it->second.update)
            it->second.update(*ui);
        return true;
    }
    if (!it->second.handler)
        return false;
    it->second.handler();
    return true;
}
