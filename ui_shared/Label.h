#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QLabel>
#include <QUrl>

#include <optional>

// A static text with its own colours and font, text or background blinking
// and an optional link behaviour: after MakeLink(true) a click opens the
// label's text (a web address, a "mailto:" address, a bare e-mail address
// as a mail link) with the desktop.
// Every operation except the text and background colour changes repaints at
// once.
class CLabel : public QLabel
{
    Q_OBJECT
public:
    enum BlinkKind { NoBlink = 0, TextBlink = 1, BackgroundBlink = 2 };

    explicit CLabel(QWidget *parent = nullptr);
    explicit CLabel(const QString &text, QWidget *parent = nullptr);

    CLabel &ChangeText(const QString &text);
    CLabel &ChangeText(unsigned stringId);
    CLabel &ChangeTextColor(const QColor &color);
    CLabel &ChangeBackColor(const QColor &color);
    CLabel &ApplyFontDescription(const QFont &description);
    CLabel &ChangeFontWeight(bool bold);
    CLabel &ChangeFontItalic(bool italic);
    CLabel &ChangeFontUnderline(bool underline);
    // h pixels of character height (not cell height).
    CLabel &ChangeFontHeight(int h);
    CLabel &ChangeFontFace(const QString &face);
    CLabel &BlinkText(bool on);
    CLabel &BlinkBackground(bool on);
    CLabel &ShowBorder(bool on);
    CLabel &ShowSunken(bool on);
    CLabel &MakeLink(bool on);
    CLabel &ChangeLinkCursor(const QCursor &cursor);

    QColor TextColor() const { return m_textColor; }
    QColor BackColor() const { return m_backColor; }
    QColor BlinkColor() const { return m_blinkColor; }
    // The colour the background shows now.
    QColor CurrentBackColor() const;
    QFont FontDescription() const { return m_fontDescription; }
    QString SavedText() const { return m_savedText; }
    bool IsBlinking() const { return m_blinking; }
    BlinkKind Kind() const { return m_blinkKind; }
    bool BlinkPhase() const { return m_blinkPhase; }
    bool IsLink() const { return m_link; }

    // What a click on a link with text opens.
    static QUrl LinkUrl(const QString &text);

    static constexpr int kBlinkIntervalMs = 500;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void RebuildFont();
    void UpdateFrame();
    void RedrawNow();
    void StopBlinkTimer();

    QColor m_textColor;
    QColor m_backColor;
    QColor m_blinkColor;
    QFont m_fontDescription;
    QString m_savedText;
    bool m_blinkPhase = false;
    bool m_blinking = false;
    BlinkKind m_blinkKind = NoBlink;
    int m_blinkTimer = 0;
    bool m_link = false;
    bool m_border = false;
    bool m_sunken = false;
    std::optional<QCursor> m_linkCursor;
};
