/*
 * Implements a QLabel with its own colours, font description, blinking and link click. Colours
 * start from the application palette, and the text colour is written into the label's own palette.
 * Font changes edit m_fontDescription and reapply it whole. One QObject timer toggles
 * m_blinkPhase: a text blink swaps the shown text between empty and m_savedText, while a
 * background blink repaints with the colour CurrentBackColor picks. A link label opens its text
 * through ShellOpenUrl on a left click.
 */
#include "ui_shared/Label.h"

#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QTimerEvent>

CLabel::CLabel(QWidget *parent)
    : CLabel(QString(), parent)
{
}

CLabel::CLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    // Plain text, so markup in a label's text is never rendered.
    setTextFormat(Qt::PlainText);
    const QPalette system = QApplication::palette();
    m_textColor = system.color(QPalette::WindowText);
    // Back and blink colours both start as the palette's button colour, so a background blink
    // shows no change until one of them is changed.
    m_backColor = system.color(QPalette::Button);
    m_blinkColor = system.color(QPalette::Button);
    m_fontDescription = QApplication::font();
    RebuildFont();
    QPalette own = palette();
    own.setColor(QPalette::WindowText, m_textColor);
    setPalette(own);
}

CLabel &CLabel::ChangeText(const QString &text)
{
    // Remembered so that a text blink can restore it.
    m_savedText = text;
    setText(text);
    return *this;
}

CLabel &CLabel::ChangeText(unsigned stringId)
{
    return ChangeText(KVString(stringId));
}

CLabel &CLabel::ChangeTextColor(const QColor &color)
{
    m_textColor = color;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color);
    setPalette(own);
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeBackColor(const QColor &color)
{
    m_backColor = color;
    // Only schedules a repaint, because paintEvent reads m_backColor.
    update();
    return *this;
}

CLabel &CLabel::ApplyFontDescription(const QFont &description)
{
    m_fontDescription = description;
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeFontWeight(bool bold)
{
    m_fontDescription.setWeight(bold ? QFont::Bold : QFont::Normal);
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeFontItalic(bool italic)
{
    m_fontDescription.setItalic(italic);
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeFontUnderline(bool underline)
{
    m_fontDescription.setUnderline(underline);
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeFontHeight(int h)
{
    // A height of zero or less keeps the current size; the font is still reapplied.
    if (h > 0)
        m_fontDescription.setPixelSize(h);
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::ChangeFontFace(const QString &face)
{
    m_fontDescription.setFamily(face);
    RebuildFont();
    RedrawNow();
    return *this;
}

CLabel &CLabel::BlinkText(bool on)
{
    // A running blink of either kind is stopped and its saved text restored before the new text is
    // captured, so a blank phase is never saved as the text.
    if (m_blinking) {
        setText(m_savedText);
        StopBlinkTimer();
    }
    if (on) {
        m_savedText = text();
        // Phase false means visible, and the first tick hides the text.
        m_blinkPhase = false;
        m_blinking = true;
        m_blinkTimer = startTimer(kBlinkIntervalMs);
        m_blinkKind = TextBlink;
    }
    RedrawNow();
    return *this;
}

CLabel &CLabel::BlinkBackground(bool on)
{
    if (m_blinking)
        StopBlinkTimer();
    if (on) {
        // Starts in the off phase, so the background shows m_blinkColor right away.
        m_blinkPhase = false;
        m_blinking = true;
        m_blinkTimer = startTimer(kBlinkIntervalMs);
        m_blinkKind = BackgroundBlink;
    }
    RedrawNow();
    return *this;
}

CLabel &CLabel::ShowBorder(bool on)
{
    m_border = on;
    UpdateFrame();
    return *this;
}

CLabel &CLabel::ShowSunken(bool on)
{
    m_sunken = on;
    UpdateFrame();
    return *this;
}

CLabel &CLabel::MakeLink(bool on)
{
    m_link = on;
    RedrawNow();
    return *this;
}

QUrl CLabel::LinkUrl(const QString &text)
{
    // A bare e-mail address is shown as it is and opened as a mail link.
    const QString trimmed = text.trimmed();
    // Matches text with exactly one @ and no whitespace, colon or slash; text that already begins
    // with "mailto:" has a colon and goes through fromUserInput instead.
    static const QRegularExpression mail(QStringLiteral("^[^@\\s:/]+@[^@\\s:/]+$"));
    if (mail.match(trimmed).hasMatch())
        return QUrl(QStringLiteral("mailto:") + trimmed);
    return QUrl::fromUserInput(trimmed);
}

CLabel &CLabel::ChangeLinkCursor(const QCursor &cursor)
{
    m_linkCursor = cursor;
    setCursor(cursor);
    RedrawNow();
    return *this;
}

QColor CLabel::CurrentBackColor() const
{
    // Switching blinking off keeps kind and phase, so a background caught in
    // its "off" phase keeps the blink colour until the next change.
    return (m_blinkKind == BackgroundBlink && !m_blinkPhase) ? m_blinkColor : m_backColor;
}

void CLabel::paintEvent(QPaintEvent *event)
{
    {
        // The painter is closed in its own scope before QLabel paints the text over the filled
        // background.
        QPainter painter(this);
        painter.fillRect(rect(), CurrentBackColor());
    }
    QLabel::paintEvent(event);
}

void CLabel::timerEvent(QTimerEvent *event)
{
    m_blinkPhase = !m_blinkPhase;
    if (m_blinkKind == TextBlink)
        setText(m_blinkPhase ? QString() : m_savedText);
    else if (m_blinkKind == BackgroundBlink)
        RedrawNow();
    QLabel::timerEvent(event);
}

void CLabel::mousePressEvent(QMouseEvent *event)
{
    if (!m_link) {
        // A plain static text lets the click through to its parent.
        event->ignore();
        return;
    }
    // Only the left button opens the link, but every click on a link is accepted so that it never
    // reaches the parent.
    if (event->button() == Qt::LeftButton)
        ShellOpenUrl(LinkUrl(text()));
    QLabel::mousePressEvent(event);
    event->accept();
}

void CLabel::RebuildFont()
{
    setFont(m_fontDescription);
}

void CLabel::UpdateFrame()
{
    // Sunken wins over border when both are on.
    if (m_sunken)
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (m_border)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    else
        setFrameStyle(QFrame::NoFrame);
    setLineWidth(1);
    RedrawNow();
}

void CLabel::RedrawNow()
{
    // A hidden label is not repainted; it paints when it is shown.
    if (isVisible())
        repaint();
}

void CLabel::StopBlinkTimer()
{
    if (m_blinkTimer)
        killTimer(m_blinkTimer);
    m_blinkTimer = 0;
    m_blinking = false;
}
