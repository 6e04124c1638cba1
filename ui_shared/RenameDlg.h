#pragma once

#include <QDialog>

class QLineEdit;

// Dialog 210 "Datei umbenennen": the old name read-only and the new name to
// edit. The caller sets both names before showing it and reads NewName()
// after exec() returned Accepted. The new name is a plain file name.
class CRenameDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRenameDlg(QWidget *owner = nullptr);

    void SetOldName(const QString &name) { m_oldName = name; }
    void SetNewName(const QString &name) { m_newName = name; }
    QString OldName() const { return m_oldName; }
    QString NewName() const { return m_newName; }

    QLineEdit *OldNameEdit() const { return m_oldEdit; }
    QLineEdit *NewNameEdit() const { return m_newEdit; }

    // A new name that is empty or names a folder ("/") is refused with a
    // message; the dialog stays open.
    void accept() override;
    static bool IsValidName(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The names into the edits (toDialog) or back.
    void ExchangeData(bool toDialog);

    QString m_oldName;
    QString m_newName;
    QLineEdit *m_oldEdit = nullptr;
    QLineEdit *m_newEdit = nullptr;
};
