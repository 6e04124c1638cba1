#pragma once

#include <QString>

#include <functional>
#include <unordered_map>

// The state an update handler gives a command: enabled, checked (a check or
// radio mark) and, for commands that show one, a text.
class CCmdUI
{
public:
    explicit CCmdUI(int id) : m_id(id) {}

    int Id() const { return m_id; }
    void Enable(bool on = true) { m_enabled = on; }
    void SetCheck(int check = 1) { m_checkable = true; m_checked = check != 0; }
    void SetRadio(bool on = true) { m_checkable = true; m_checked = on; }
    void SetText(const QString &text) { m_text = text; m_hasText = true; }

    bool IsEnabled() const { return m_enabled; }
    bool IsCheckable() const { return m_checkable; }
    bool IsChecked() const { return m_checked; }
    bool HasText() const { return m_hasText; }
    QString Text() const { return m_text; }

private:
    int m_id;
    bool m_enabled = true;
    bool m_checkable = false;
    bool m_checked = false;
    bool m_hasText = false;
    QString m_text;
};

// Something that handles commands. A command travels along a route of
// targets (panes, their views, the document, the frame, the application);
// the first target that has a handler for it takes it. The same route
// answers update requests, so a command that no target handles is disabled.
class CCmdTarget
{
public:
    using Handler = std::function<void()>;
    using UpdateHandler = std::function<void(CCmdUI &)>;

    virtual ~CCmdTarget() = default;

    // ui == nullptr runs command id, otherwise fills ui with its state. True
    // when a handler on this target's route took it. Targets that hold
    // others override this to ask them first.
    virtual bool OnCmdMsg(int id, CCmdUI *ui) { return DispatchOwn(id, ui); }

protected:
    // A handler for id, with an optional update rule (without one the
    // command is enabled whenever this target is on the route).
    void MapCommand(int id, Handler handler, UpdateHandler update = {});
    bool DispatchOwn(int id, CCmdUI *ui);

private:
    struct Entry {
        Handler handler;
        UpdateHandler update;
    };
    std::unordered_map<int, Entry> m_commands;
};
