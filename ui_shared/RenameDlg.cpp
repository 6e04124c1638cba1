/*
 * The rename dialog keeps both names in m_oldName and m_newName. It copies them into the edits
 * when the program shows it, and copies the edits back only when OK passes validation. Cancel
 * leaves the names exactly as the caller set them.
 */
#include "ui_shared/RenameDlg.h"

#include "ui_shared/SharedStrings.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

CRenameDlg::CRenameDlg(QWidget *owner)
    : QDialog(owner)
{
    setWindowTitle(KVString(IDS_RENAME_CAPTION));
    m_oldEdit = new QLineEdit(this);
    // Fixed object names let code find the edits with findChild.
    m_oldEdit->setObjectName(QStringLiteral("edit1018"));
    m_oldEdit->setReadOnly(true);
    m_newEdit = new QLineEdit(this);
    m_newEdit->setObjectName(QStringLiteral("edit1019"));

    auto *form = new QFormLayout;
    form->addRow(KVString(IDS_RENAME_OLD_NAME), m_oldEdit);
    form->addRow(KVString(IDS_RENAME_NEW_NAME), m_newEdit);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(KVString(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    buttons->addButton(KVString(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRenameDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRenameDlg::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // The minimum width is 60 average characters of the dialog's font.
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);
}

void CRenameDlg::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for example on restore after
    // minimising. Reloading the names only on a show by the program keeps text the user has
    // already typed.
    if (!event->spontaneous())
        ExchangeData(true);
    QDialog::showEvent(event);
    // Focus and selection are set after the base show, so typing replaces the whole proposed new
    // name.
    m_newEdit->setFocus();
    m_newEdit->selectAll();
}

bool CRenameDlg::IsValidName(const QString &name)
{
    // "/" separates the device's folders: a name with it would move the file.
    return !name.trimmed().isEmpty() && !name.contains(QLatin1Char('/'));
}

void CRenameDlg::accept()
{
    if (!IsValidName(m_newEdit->text())) {
        ShowMessageBox(this, KVString(IDS_RENAME_INVALID_NAME), QMessageBox::Warning);
        m_newEdit->setFocus();
        m_newEdit->selectAll();
        return;
    }
    // Names are copied back only after validation, so a refused name never reaches NewName().
    ExchangeData(false);
    QDialog::accept();
}

void CRenameDlg::ExchangeData(bool toDialog)
{
    if (toDialog) {
        m_oldEdit->setText(m_oldName);
        m_newEdit->setText(m_newName);
    } else {
        m_oldName = m_oldEdit->text();
        m_newName = m_newEdit->text();
    }
}
