#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSize>

class CLabel;

// How a message window is sized, placed and kept.
enum class MessageWindowStyle {
    // The explorer's: template by text length, placed on the owner's centre
    // line, kept in the list of open message windows.
    Explorer,
    // The key writer's: always its template 214 (316 x 30 dialog units), no
    // owner, centred on the screen, not listed; it deletes itself once its
    // time is up.
    KeyWriter,
};

// A short text in large letters in a frameless topmost window that hides
// itself after its duration.
class CMessageWindow : public QDialog
{
    Q_OBJECT
public:
    CMessageWindow(int templateId, const QSize &templateUnits, const QString &text, int durationMs,
                   QWidget *owner);
    ~CMessageWindow() override;

    int TemplateId() const { return m_templateId; }
    QString Text() const { return m_text; }
    int Duration() const { return m_duration; }
    // The running close timer, 0 when none runs.
    int TimerId() const { return m_timerId; }
    CLabel *Label() const { return m_label; }
    // Narrows the window to width when it is wider, growing it downwards
    // as far as the wrapped text needs.
    void FitWidth(int width);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void InitDialog();

    int m_templateId;
    QString m_text;
    int m_duration;
    int m_timerId = 0;
    CLabel *m_label = nullptr;
};

// Templates of the explorer's message window.
enum { IDD_MESSAGE_SHORT = 213, IDD_MESSAGE_MEDIUM = 214, IDD_MESSAGE_LONG = 215 };

// 213 up to 20 characters, 214 for 21 to 60, 215 from 61.
int MessageTemplateFor(int textLength);
// A template's size in dialog units.
QSize MessageTemplateUnits(int templateId);

// Shows text for durationMs over owner and returns at once; the window hides
// itself when the time is up. A duration of 1000 ms or less puts the
// window's lower edge on the owner's horizontal centre line, a longer one
// its upper edge; horizontally it is centred on the owner. A window wider
// than the owner's window is narrowed to that width and the text wraps.
CMessageWindow *ShowMessageWindow(const QString &text, int durationMs, QWidget *owner,
                                  MessageWindowStyle style = MessageWindowStyle::Explorer);
// The same with a string number of the table in force (an unknown number
// gives an empty text).
CMessageWindow *ShowMessageWindow(unsigned stringId, int durationMs, QWidget *owner,
                                  MessageWindowStyle style = MessageWindowStyle::Explorer);

// Hides window if it is visible, deletes it and drops it from the list.
void CloseMessageWindow(CMessageWindow *window);
// CloseMessageWindow for every listed window; the programs call it on exit.
void CloseAllMessageWindows();
// The listed message windows, oldest first.
QList<CMessageWindow *> OpenMessageWindows();
