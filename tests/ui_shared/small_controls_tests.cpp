/*
 * Tests of small widgets: CLabel blinking, link behaviour and its font, colour and frame setters;
 * bitmap drawing that treats pure white as transparent; CBitmapStatic and CTransparentButton
 * painting; and the rename dialog. init replaces the shell's URL opener with one that records URLs
 * in m_opened, so link clicks open nothing outside the test, and cleanup restores the shell
 * services. The helpers advance the blink by hand and read what a widget actually painted by
 * grabbing it.
 */
#include "GuiTestMain.h"

#include "ui_shared/BitmapDrawing.h"
#include "ui_shared/BitmapStatic.h"
#include "ui_shared/Label.h"
#include "ui_shared/RenameDlg.h"
#include "ui_shared/Shell.h"
#include "ui_shared/TransparentButton.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {

// A parent that counts the mouse presses that reach it.
class PressCounter : public QWidget
{
public:
    // Counts only presses that reach the parent. A press the label handles stops at the label,
    // while one it ignores is passed up to here.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Sends one timer event straight to the label, so the blink advances one phase without waiting for
// a real timer. The blink tests below depend on each call flipping the phase once.
void Tick(CLabel &label)
{
    QTimerEvent tick(4711);
    QCoreApplication::sendEvent(&label, &tick);
}

// grab renders the widget into a pixmap, so the pixel read is what was painted, in widget
// coordinates.
QColor PixelOf(QWidget &widget, const QPoint &at)
{
    return QColor(widget.grab().toImage().pixel(at));
}

// Pure white is the colour that transparent drawing leaves out, and Format_RGB32 has no alpha
// channel.
QImage WhiteImage(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

class SmallControlsTests : public QObject
{
    Q_OBJECT

private:
    // URLs passed to the replacement opener, in the order they were opened.
    QList<QUrl> m_opened;

private slots:
    void init()
    {
        m_opened.clear();
        // Returning true reports every open as successful.
        Shell().openUrl = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
    }

    // Restores the real shell services, so the opener that captures this test object does not
    // outlive the case.
    void cleanup() { ResetShellServices(); }

    void blinkTextOffRestoresTheText_data()
    {
        QTest::addColumn<int>("ticks");
        // Each row gives the number of ticks before BlinkText(false) is called.
        QTest::newRow("stopped before the first tick") << 0;
        QTest::newRow("stopped while the text is hidden") << 1;
        QTest::newRow("stopped while the text is shown again") << 2;
        QTest::newRow("stopped after three ticks") << 3;
    }

    void blinkTextOffRestoresTheText()
    {
        QFETCH(int, ticks);
        CLabel label(QStringLiteral("Achtung"));
        label.show();
        label.BlinkText(true);
        QVERIFY(label.IsBlinking());
        for (int i = 0; i < ticks; ++i)
            Tick(label);
        // The text is hidden after an odd number of ticks and shown after an even number.
        // Switching the blink off always restores the text, whatever the phase.
        QCOMPARE(label.text(), ticks % 2 ? QString() : QStringLiteral("Achtung"));
        label.BlinkText(false);
        QCOMPARE(label.text(), QStringLiteral("Achtung"));
        QVERIFY(!label.IsBlinking());
    }

    void blinkTimerRunsOnItsOwn()
    {
        CLabel label(QStringLiteral("blinkt"));
        label.show();
        label.BlinkText(true);
        // The label's own timer must complete both phases, each within 2 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(label.text(), QString(), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(label.text(), QStringLiteral("blinkt"), 2000);
        label.BlinkText(false);
    }

    void blinkBackgroundAlternatesTheBrushes()
    {
        // Five spaces leave pixel (2, 2) showing only the background.
        CLabel label(QStringLiteral("     "));
        label.resize(40, 20);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        label.ChangeBackColor(QColor(200, 0, 0));
        const QColor blink = label.BlinkColor();
        QCOMPARE(PixelOf(label, QPoint(2, 2)), QColor(200, 0, 0));

        // Turning background blinking on paints BlinkColor at once, and each tick alternates
        // between the back colour and the blink colour. Unlike text blinking, the kind stays
        // BackgroundBlink after it is switched off.
        label.BlinkBackground(true);
        QCOMPARE(PixelOf(label, QPoint(2, 2)), blink);
        Tick(label);
        QCOMPARE(PixelOf(label, QPoint(2, 2)), QColor(200, 0, 0));
        Tick(label);
        // Switching off in the "off" phase keeps the blink brush.
        label.BlinkBackground(false);
        QCOMPARE(PixelOf(label, QPoint(2, 2)), blink);
        QCOMPARE(label.Kind(), CLabel::BackgroundBlink);
    }

    void linkOpensOnlyAfterMakeLink_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("opened");
        // A www address is opened with an http scheme, a mailto address is kept as it is, and a
        // bare address containing @ gets a mailto scheme.
        QTest::newRow("web address") << QStringLiteral("www.qel-applikationen.example")
                                     << QUrl(QStringLiteral("http://www.qel-applikationen.example"));
        QTest::newRow("mail address") << QStringLiteral("mailto:info@qel-applikationen.example")
                                      << QUrl(QStringLiteral("mailto:info@qel-applikationen.example"));
        // Regression: a bare address was opened as a web address.
        QTest::newRow("bare mail address shown without its scheme")
            << QStringLiteral("info@qel-applikationen.example")
            << QUrl(QStringLiteral("mailto:info@qel-applikationen.example"));
    }

    void linkOpensOnlyAfterMakeLink()
    {
        QFETCH(QString, text);
        QFETCH(QUrl, opened);
        PressCounter parent;
        auto *label = new CLabel(text, &parent);
        label->setGeometry(0, 0, 300, 20);
        parent.resize(300, 20);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));

        // Before MakeLink, the label ignores the click, so it reaches the parent. Once it is a
        // link, the click opens the URL and is consumed, and the parent's count stays at 1. After
        // MakeLink(false), nothing more is opened.
        QTest::mouseClick(label, Qt::LeftButton);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(parent.presses, 1);

        label->MakeLink(true);
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(m_opened, QList<QUrl>{opened});
        QCOMPARE(parent.presses, 1);

        label->MakeLink(false);
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(m_opened.size(), 1);
    }

    void labelOperationsChangeWhatIsDrawn()
    {
        CLabel label(QStringLiteral("Text"));
        // Each setter returns the label, so the calls chain.
        label.ChangeFontHeight(20).ChangeFontWeight(true).ChangeFontItalic(true).ChangeFontUnderline(true);
        QCOMPARE(label.font().pixelSize(), 20);
        QVERIFY(label.font().bold());
        QVERIFY(label.font().italic());
        QVERIFY(label.font().underline());
        label.ChangeFontWeight(false);
        QVERIFY(!label.font().bold());

        QFont description = label.font();
        description.setStrikeOut(true);
        // ApplyFontDescription takes a whole QFont, so an attribute with no setter of its own,
        // such as strike-out, also takes effect.
        label.ApplyFontDescription(description);
        QVERIFY(label.font().strikeOut());

        label.ChangeTextColor(QColor(0, 0, 255));
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0, 0, 255));
        label.ChangeLinkCursor(QCursor(Qt::PointingHandCursor));
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);

        // ShowBorder(true) draws a box, and ShowBorder(false) removes the frame entirely.
        label.ShowSunken(true);
        QCOMPARE(label.frameShadow(), QFrame::Sunken);
        label.ShowSunken(false);
        label.ShowBorder(true);
        QCOMPARE(label.frameShape(), QFrame::Box);
        label.ShowBorder(false);
        QCOMPARE(label.frameShape(), QFrame::NoFrame);
    }

    void transparentDrawingOfSinglePixels_data()
    {
        QTest::addColumn<QColor>("pixel");
        QTest::addColumn<QColor>("shown");
        const QColor ground(10, 120, 30);
        // Only exact white (255, 255, 255) is transparent. A value one step away in any single
        // channel is drawn as it is.
        QTest::newRow("pure white shows the background") << QColor(255, 255, 255) << ground;
        QTest::newRow("one step from white in red is opaque") << QColor(254, 255, 255) << QColor(254, 255, 255);
        QTest::newRow("one step from white in blue is opaque") << QColor(255, 255, 254) << QColor(255, 255, 254);
        QTest::newRow("black is opaque") << QColor(0, 0, 0) << QColor(0, 0, 0);
    }

    void transparentDrawingOfSinglePixels()
    {
        QFETCH(QColor, pixel);
        QFETCH(QColor, shown);
        QImage bitmap(1, 1, QImage::Format_RGB32);
        bitmap.setPixel(0, 0, pixel.rgb());
        QImage target(3, 3, QImage::Format_RGB32);
        target.fill(QColor(10, 120, 30));
        QPainter painter(&target);
        // The 1x1 bitmap is drawn at (1, 1). Pixel (0, 0) keeps the ground colour, showing that
        // only the bitmap's own area is touched.
        DrawBitmapTransparent(painter, 1, 1, bitmap);
        painter.end();
        QCOMPARE(QColor(target.pixel(1, 1)), shown);
        QCOMPARE(QColor(target.pixel(0, 0)), QColor(10, 120, 30));
    }

    void bitmapStaticDrawsTransparentOnlyWhenAsked()
    {
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette palette = ground.palette();
        palette.setColor(QPalette::Window, QColor(10, 120, 30));
        ground.setPalette(palette);
        ground.resize(20, 20);
        auto *picture = new CBitmapStatic(&ground);
        QImage bitmap = WhiteImage(QSize(8, 8));
        bitmap.setPixel(3, 4, qRgb(0, 0, 200));
        picture->SetBitmap(bitmap);
        picture->setGeometry(0, 0, 8, 8);
        ground.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ground));

        // Without transparent drawing, the bitmap's white pixel at (0, 0) covers the green ground.
        // With it, white lets the ground show while the blue pixel stays. Each grab after a setter
        // already shows the new state.
        QCOMPARE(PixelOf(ground, QPoint(0, 0)), QColor(Qt::white));
        picture->SetTransparentDrawing(true);
        QCOMPARE(PixelOf(ground, QPoint(0, 0)), QColor(10, 120, 30));
        QCOMPARE(PixelOf(ground, QPoint(3, 4)), QColor(0, 0, 200));

        picture->SetBitmap(QImage());
        // An empty image draws nothing, so the ground shows where the blue pixel was.
        QCOMPARE(PixelOf(ground, QPoint(3, 4)), QColor(10, 120, 30));
    }

    void transparentButtonCentresItsBitmapAndMovesWhenPressed()
    {
        CTransparentButton button;
        QImage bitmap = WhiteImage(QSize(10, 10));
        bitmap.setPixel(5, 5, qRgb(0, 0, 0));
        button.SetButtonBitmap(bitmap);
        button.setFixedSize(40, 40);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        // The 10x10 bitmap is centred in the 40x40 button: (40 - 10) / 2 = 15, so bitmap pixel (5,
        // 5) lands at 15 + 5 = 20.
        QCOMPARE(PixelOf(button, QPoint(20, 20)), QColor(Qt::black));
        // The white pixels of the bitmap show the button face.
        QVERIFY(PixelOf(button, QPoint(16, 16)) != QColor(Qt::white));
        button.setDown(true);
        // Pressing shifts the bitmap by 2 pixels in both directions, so its black pixel moves from
        // (20, 20) to (22, 22).
        QCOMPARE(PixelOf(button, QPoint(22, 22)), QColor(Qt::black));
        QVERIFY(PixelOf(button, QPoint(20, 20)) != QColor(Qt::black));
    }

    void renameDialogExchangesBothNames()
    {
        CRenameDlg dialog;
        dialog.SetOldName(QStringLiteral("data.txt"));
        dialog.SetNewName(QStringLiteral("data.txt"));
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Datei umbenennen"));
        // The old name is shown read-only. Accepting returns the edited new name, while the old
        // name stays unchanged.
        QVERIFY(dialog.OldNameEdit()->isReadOnly());
        QCOMPARE(dialog.OldNameEdit()->text(), QStringLiteral("data.txt"));
        dialog.NewNameEdit()->setText(QStringLiteral("log.txt"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.NewName(), QStringLiteral("log.txt"));
        QCOMPARE(dialog.OldName(), QStringLiteral("data.txt"));

        CRenameDlg cancelled;
        cancelled.SetOldName(QStringLiteral("a.bas"));
        cancelled.SetNewName(QStringLiteral("a.bas"));
        cancelled.show();
        cancelled.NewNameEdit()->setText(QStringLiteral("b.bas"));
        // Rejecting discards the edit, so NewName returns the value set before the dialog was
        // shown.
        cancelled.reject();
        QCOMPARE(cancelled.NewName(), QStringLiteral("a.bas"));
    }
};

KV_GUI_TEST_MAIN(SmallControlsTests)
#include "small_controls_tests.moc"
