/*
 * A modal, frameless notice that shows the success text and closes itself with accept. showEvent
 * starts the close timer, timerEvent accepts when that timer fires, and done stops the timer.
 * Every way of closing (timer, Enter, Esc through QDialog's reject) goes through done, so no timer
 * outlives the close.
 */
#include "tagsmith/SchreibErfolgDlg.h"

#include "tagsmith/TagsmithResources.h"
#include "ui_shared/DialogTemplate.h"
#include "ui_shared/StringTable.h"

#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QTimerEvent>

CSchreibErfolgDlg::CSchreibErfolgDlg(QWidget *parent, int durationMs)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_durationMs(durationMs)
{
    setObjectName(QStringLiteral("dialog%1").arg(IDD_SCHREIB_ERFOLG));
    setModal(true);
    QFont large(QStringLiteral("Arial"));
    large.setPointSize(28);
    setFont(large);

    m_text = new QLabel(KVString(IDS_WRITE_SUCCEEDED), this);
    m_text->setObjectName(QStringLiteral("static%1").arg(IDS_WRITE_SUCCEEDED));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    // A frame, since the window itself has none.
    setStyleSheet(QStringLiteral("CSchreibErfolgDlg { border: 1px solid palette(dark); }"));
    PlaceTemplate(this, QSize(110, 39), {{m_text, QRect(2, 2, 106, 35)}});
}

void CSchreibErfolgDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a show sent by Qt, not one from the window system, starts the timer. A show while a
    // timer runs starts no second one.
    if (!event->spontaneous() && m_timerId == 0)
        m_timerId = startTimer(m_durationMs);
}

void CSchreibErfolgDlg::timerEvent(QTimerEvent *event)
{
    // Other timers go on to QDialog unchanged.
    if (event->timerId() == m_timerId)
        accept();
    QDialog::timerEvent(event);
}

void CSchreibErfolgDlg::done(int result)
{
    // m_timerId goes back to 0 so that the next show can start a new timer.
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
    QDialog::done(result);
}

void CSchreibErfolgDlg::keyPressEvent(QKeyEvent *event)
{
    // No buttons: Enter closes as OK would, Esc as cancel.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
