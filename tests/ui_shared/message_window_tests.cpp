/*
 * Tests of the timed, frameless message windows shown over an owner widget. They cover the
 * template chosen by text length, the size taken from dialog units, texts loaded by string number,
 * placement on the owner's centre line, wrapping inside a narrow owner, and the list of open
 * windows. init creates a fresh owner for every case, and cleanup closes all message windows
 * before deleting it, so the global list starts empty each time. The key writer style is checked
 * separately, because it follows its own rules.
 */
#include "GuiTestMain.h"

#include "ui_shared/DialogUnits.h"
#include "ui_shared/Label.h"
#include "ui_shared/MessageWindow.h"
#include "ui_shared/StringTable.h"

#include <QPointer>
#include <QWidget>

class MessageWindowTests : public QObject
{
    Q_OBJECT

private:
    // Created in init and deleted in cleanup. longTextIsWrappedWithinANarrowOwner replaces it, so
    // cleanup deletes whichever owner is current.
    QWidget *m_owner = nullptr;

private slots:
    void init()
    {
        m_owner = new QWidget;
        // Wide enough for the largest template.
        m_owner->setGeometry(100, 80, 1100, 400);
        m_owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_owner));
    }

    void cleanup()
    {
        // Closing the message windows first means no window outlives the owner it was placed over.
        CloseAllMessageWindows();
        delete m_owner;
    }

    void templateFollowsTextLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("templateId");
        // Template 213 covers up to 20 characters, 214 covers 21 to 60 characters, and 215 covers
        // 61 or more. The empty text takes 213.
        QTest::newRow("20 characters: 213") << 20 << 213;
        QTest::newRow("21 characters: 214") << 21 << 214;
        QTest::newRow("60 characters: 214") << 60 << 214;
        QTest::newRow("61 characters: 215") << 61 << 215;
        QTest::newRow("empty text: 213") << 0 << 213;
    }

    void templateFollowsTextLength()
    {
        QFETCH(int, length);
        QFETCH(int, templateId);
        CMessageWindow *window = ShowMessageWindow(QString(length, QLatin1Char('x')), 5000, m_owner);
        QCOMPARE(window->TemplateId(), templateId);
        // The window's size is exactly its template's dialog units converted with the application
        // font, and the label keeps the text unchanged.
        QCOMPARE(window->size(), DialogUnitsToPixels(MessageTemplateUnits(templateId), QApplication::font()));
        QCOMPARE(window->Label()->text(), QString(length, QLatin1Char('x')));
    }

    void templatesGrowWithTheirTexts()
    {
        // Texts of 4, 40 and 80 characters fall into templates 213, 214 and 215. Each template
        // must be strictly larger than the one before, in both width and height. All three windows
        // stay open at the same time.
        const QSize shortSize = ShowMessageWindow(QStringLiteral("kurz"), 5000, m_owner)->size();
        const QSize mediumSize = ShowMessageWindow(QString(40, QLatin1Char('m')), 5000, m_owner)->size();
        const QSize longSize = ShowMessageWindow(QString(80, QLatin1Char('l')), 5000, m_owner)->size();
        QVERIFY(shortSize.width() < mediumSize.width() && mediumSize.width() < longSize.width());
        QVERIFY(shortSize.height() < mediumSize.height() && mediumSize.height() < longSize.height());
    }

    void stringNumberIsLoadedFromTheTable()
    {
        const KVStringResource entries[] = {{50001, "Gerät verbunden"}};
        CStringTable::Instance().AddBuiltIn(entries, 1);
        // The u suffix selects the string-number overload of ShowMessageWindow. An unknown number
        // gives empty text and template 213, the same as an empty string.
        QCOMPARE(ShowMessageWindow(50001u, 5000, m_owner)->Text(), QStringLiteral("Gerät verbunden"));

        CMessageWindow *unknown = ShowMessageWindow(50999u, 5000, m_owner);
        QCOMPARE(unknown->Text(), QString());
        QCOMPARE(unknown->TemplateId(), 213);
    }

    void placementOnTheOwnersCentreLine_data()
    {
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("above");
        // The duration decides the vertical placement. Up to 1000 ms, the window's lower edge sits
        // on the owner's centre line; from 1001 ms on, its upper edge does.
        QTest::newRow("1000 ms: lower edge on the centre line") << 1000 << true;
        QTest::newRow("1001 ms: upper edge on the centre line") << 1001 << false;
        QTest::newRow("short text, 200 ms") << 200 << true;
    }

    void placementOnTheOwnersCentreLine()
    {
        QFETCH(int, duration);
        QFETCH(bool, above);
        CMessageWindow *window = ShowMessageWindow(QStringLiteral("Verbindung getrennt"), duration, m_owner);
        // Frame geometries are compared because the placement is checked against the owner's
        // frame, not its client area.
        const QRect owner = m_owner->frameGeometry();
        const QRect placed = window->frameGeometry();
        const int centreY = owner.y() + owner.height() / 2;
        const int centreX = owner.x() + owner.width() / 2;
        // Centred horizontally within the pixel that odd sizes leave.
        QVERIFY2(qAbs(placed.x() + placed.width() / 2 - centreX) <= 1,
                 qPrintable(QStringLiteral("x %1 width %2 owner centre %3").arg(placed.x()).arg(placed.width()).arg(centreX)));
        // The lower edge may sit one pixel below the centre line, which the halving of odd heights
        // can cause.
        if (above)
            QVERIFY2(placed.y() + placed.height() >= centreY && placed.y() + placed.height() <= centreY + 1,
                     qPrintable(QStringLiteral("bottom %1, centre %2").arg(placed.y() + placed.height()).arg(centreY)));
        else
            QCOMPARE(placed.y(), centreY);
    }

    // In the 800-pixel owner, a text of more than 60 characters selects template 215, whose
    // natural width is larger than 800. The window narrows to the owner's frame width and stays
    // within its left and right edges.
    void longTextIsWrappedWithinANarrowOwner()
    {
        // Regression: template 215 (about 960 pixels) stuck out of an
        // 800-pixel main window on both sides.
        delete m_owner;
        m_owner = new QWidget;
        m_owner->setGeometry(100, 80, 800, 570);
        m_owner->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_owner));
        const QString text = QStringLiteral(
            "Keine Berechtigung für die Schnittstelle /dev/ttyUSB0. Nehmen Sie Ihren Benutzer in die Gruppe "
            "\"dialout\" auf (sudo usermod -aG dialout $USER) und melden Sie sich neu an.");
        CMessageWindow *window = ShowMessageWindow(text, 5000, m_owner);
        QCOMPARE(window->TemplateId(), 215);
        QVERIFY(DialogUnitsToPixels(MessageTemplateUnits(215), QApplication::font()).width() > 800);
        QVERIFY2(window->width() <= m_owner->frameGeometry().width(), qPrintable(QStringLiteral("%1 %2 %3").arg(window->width()).arg(m_owner->frameGeometry().width()).arg(window->minimumWidth())));
        QVERIFY(window->frameGeometry().left() >= m_owner->frameGeometry().left());
        QVERIFY(window->frameGeometry().right() <= m_owner->frameGeometry().right());
        // Every wrapped line fits.
        CLabel *label = window->Label();
        // heightForWidth at the label's real width must not exceed the label's height, so the
        // wrapped text is not cut off at the bottom.
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
    }

    void windowIsFramelessTopmostWithLargeText()
    {
        CMessageWindow *window = ShowMessageWindow(QStringLiteral("Hallo"), 5000, m_owner);
        QVERIFY(window->isVisible());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The label uses a 20-pixel font and is centred in the window, and the window is not
        // modal.
        QCOMPARE(window->Label()->font().pixelSize(), 20);
        QCOMPARE(window->Label()->geometry().center(), window->rect().center());
        QVERIFY(!window->isModal());
    }

    void twoWindowsAreVisibleAtOnceAndCloseOnTheirOwnTime()
    {
        // Each window hides on its own timer, 60 ms and 1500 ms. Hiding does not remove a window
        // from the list, which stays in the order the windows were shown. Only
        // CloseAllMessageWindows deletes them, as the QPointers turning null show.
        QPointer<CMessageWindow> first = ShowMessageWindow(QStringLiteral("erste"), 60, m_owner);
        QPointer<CMessageWindow> second = ShowMessageWindow(QStringLiteral("zweite"), 1500, m_owner);
        QVERIFY(first->isVisible());
        QVERIFY(second->isVisible());

        QTRY_VERIFY_WITH_TIMEOUT(!first->isVisible(), 2000);
        QVERIFY(second->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!second->isVisible(), 5000);

        // Hidden windows stay listed until they are closed.
        QCOMPARE(OpenMessageWindows(), (QList<CMessageWindow *>{first, second}));
        CloseAllMessageWindows();
        QVERIFY(OpenMessageWindows().isEmpty());
        QVERIFY(first.isNull());
        QVERIFY(second.isNull());
    }

    void closeMessageWindowHidesAndForgetsIt()
    {
        QPointer<CMessageWindow> window = ShowMessageWindow(QStringLiteral("offen"), 10000, m_owner);
        QPointer<CMessageWindow> other = ShowMessageWindow(QStringLiteral("bleibt"), 10000, m_owner);
        // CloseMessageWindow deletes only the window it is given and removes that one from the
        // list.
        CloseMessageWindow(window);
        QVERIFY(window.isNull());
        QCOMPARE(OpenMessageWindows(), (QList<CMessageWindow *>{other}));
        QVERIFY(other->isVisible());
    }

    void refusedTimerKeepsTheWindowUp()
    {
        // With a negative duration, no timer is started (TimerId stays 0) and the window stays
        // visible.
        CMessageWindow *window = ShowMessageWindow(QStringLiteral("bleibt"), -1, m_owner);
        QCOMPARE(window->TimerId(), 0);
        QTest::qWait(50);
        QVERIFY(window->isVisible());
    }

    void keyWriterVariantHasItsOwnRules()
    {
        // In the key writer style, 70 characters still select 214, but at 316 by 30 dialog units.
        // The window has no parent, stays on top, is kept out of OpenMessageWindows, and deletes
        // itself when its 80 ms run out.
        QPointer<CMessageWindow> window =
            ShowMessageWindow(QString(70, QLatin1Char('k')), 80, m_owner, MessageWindowStyle::KeyWriter);
        QCOMPARE(window->TemplateId(), 214);
        // Template 214 of the key writer has the explorer's short size.
        QCOMPARE(window->size(), DialogUnitsToPixels(QSize(316, 30), QApplication::font()));
        QCOMPARE(window->parentWidget(), nullptr);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(OpenMessageWindows().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 2000);
    }
};

KV_GUI_TEST_MAIN(MessageWindowTests)
#include "message_window_tests.moc"
