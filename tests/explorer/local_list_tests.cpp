// The local file list: what it shows (size and time texts, which entries),
// sorting by header clicks, the context menu and its commands, deleting to
// the trash and stopping at a failure, names that are not UTF-8, the reload
// by the folder watcher (in place, one at a time, none for hidden temporary
// files), a big folder arriving in batches, a folder that does not answer,
// the drag's scrolling and its drop on the device list.
#include "HangingMount.h"
#include "LocalTestSupport.h"

#include "explorer/CommandActions.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/MainFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/SortedHeaderCtrl.h"
#include "explorer/local/QelExplorerView.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Shell.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QDateTime>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>

#include <functional>
#include <memory>

namespace {

// Turns a wall-clock date and time in the local time zone into seconds since the epoch, the file
// time the tests hand to MakeFile, so the texts the list formats in local time come out as written
// here whatever zone the machine is in.
qint64 LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime).toSecsSinceEpoch();
}

// Text and enabled state of one menu action; operator== compares both, so a QCOMPARE of two lists
// catches a wrong order, a missing or extra item and a wrong state alike.
struct MenuItem {
    QString text;
    bool enabled;
    bool operator==(const MenuItem &other) const { return text == other.text && enabled == other.enabled; }
};

// Found by argument-dependent lookup when a QCOMPARE of MenuItem values fails, so the failure
// shows readable items such as "Datei löschen (off)" instead of no values at all.
char *toString(const MenuItem &item)
{
    return QTest::toString(item.text + (item.enabled ? QStringLiteral(" (on)") : QStringLiteral(" (off)")));
}

} // namespace

// Lets QList<MenuItem> be a column of QTest::addColumn and be read back with QFETCH in
// contextMenuEnableRules.
Q_DECLARE_METATYPE(QList<MenuItem>)

class LocalListTests : public QObject
{
    Q_OBJECT

private:
    // A fresh temporary folder for each test function and data row, made in init and removed in
    // cleanup after the list that shows it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The view under test, made anew by each call of ShowList; cleanup destroys it before the
    // folder it shows.
    std::unique_ptr<CQelExplorerView> m_list;
    // Texts of the message boxes the list asked the shell to show, recorded instead of shown.
    QStringList m_messages;
    // URLs the list asked the shell to open, in the order asked.
    QList<QUrl> m_opened;
    // Each program the list asked the shell to start, with its argument list exactly as passed.
    QList<QPair<QString, QStringList>> m_started;

    // The folder's path as bytes, the form every file-system call of these tests takes.
    QByteArray Folder() const { return Bytes(m_dir->path()); }
    // Joins bytes, not text, so a name that is not UTF-8, such as "caf\xe9.txt", reaches the file
    // system unchanged.
    QByteArray PathOf(const QByteArray &name) const { return Folder() + '/' + name; }

    // Builds a new list for the current folder, sized and shown; assigning a new one destroys any
    // list made before in the same test.
    void ShowList()
    {
        // The folder source is a lambda holding a copy of the path, so later tests can point the
        // same list at other folders by giving it another lambda.
        m_list = std::make_unique<CQelExplorerView>();
        const QByteArray folder = Folder();
        m_list->SetFolderSource([folder] { return folder; });
        m_list->OnInitialUpdate();
        m_list->resize(500, 300);
        m_list->show();
        // Mouse clicks and visual rectangles are only meaningful once the window is really on
        // screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
        WaitForRows();
    }

    // The folder is read on a thread of its own: its rows come after the call.
    void WaitForRows(CQelExplorerView *list = nullptr)
    {
        // Without an argument the list of ShowList is meant.
        list = list ? list : m_list.get();
        // Polls IsReading until it turns false, for up to 5 seconds, so the checks that follow see
        // the rows of a finished reading.
        QTRY_VERIFY_WITH_TIMEOUT(!list->IsReading(), 5000);
    }

    // Names of column 0 from the top row down, the display order every sorting check compares
    // against.
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < m_list->topLevelItemCount(); ++row)
            names.append(m_list->topLevelItem(row)->text(0));
        return names;
    }

    // In the viewport's coordinates, the ones the mouse events sent to m_list->viewport() use.
    QPoint RowCentre(int row) const { return m_list->visualItemRect(m_list->topLevelItem(row)).center(); }

    // Clicks rows as the user does: the first plainly, the others with Ctrl.
    void SelectRows(const QStringList &names)
    {
        // Only the first click is plain: it replaces any earlier selection, and each Ctrl click
        // then adds one row.
        bool first = true;
        for (const QString &name : names) {
            const int row = m_list->RowOfName(name);
            // RowOfName gives a negative row for a name the list does not show; the name is
            // printed when that happens.
            QVERIFY2(row >= 0, qPrintable(name));
            QTest::mouseClick(m_list->viewport(), Qt::LeftButton, first ? Qt::NoModifier : Qt::ControlModifier,
                              RowCentre(row));
            first = false;
        }
        // The selected count must match the names asked for, which proves each click really
        // selected its row.
        QCOMPARE(m_list->SelectedCount(), int(names.size()));
    }

    // A real double click: press and release, then the double click.
    void DoubleClick(int row)
    {
        // The plain click comes first, as in a real double click, where the press and release
        // before it already select the row.
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(row));
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(row));
    }

    void ClickHeader(int column)
    {
        // sectionViewportPosition is the section's left edge as scrolled, so the click hits the
        // section's middle even when the header is scrolled sideways.
        QHeaderView *header = m_list->header();
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    // Right-clicks at pos and hands the open menu to inspect, which may
    // click one of its items; the menu is closed otherwise.
    // Runs open, which may open the context menu, and inspects the menu.
    void OpenMenu(const std::function<void()> &open, const std::function<void(QMenu *)> &inspect,
                  bool *menuShown = nullptr)
    {
        // Set only when the timer found an open popup menu; a call in which no menu appears leaves
        // it false.
        bool shown = false;
        // A timer of this call's own: when no menu opens it goes with the
        // call instead of firing later into a finished call's variables.
        QTimer inspectMenu;
        // A menu run with exec inside open gives the timer the event loop it needs to fire 50 ms
        // later; the lambda then inspects the menu and closes it, which lets exec return.
        inspectMenu.setSingleShot(true);
        connect(&inspectMenu, &QTimer::timeout, this, [&] {
            // activePopupWidget is the open menu, or null when nothing popped up in those 50 ms;
            // then nothing is recorded.
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            shown = true;
            inspect(menu);
            // Clicking an item in inspect already closes the menu; only a menu still open is
            // closed here.
            if (menu->isVisible())
                menu->close();
        });
        inspectMenu.start(50);
        open();
        // One pass of the event loop after open returns; when no menu opened, it usually ends
        // before the 50 ms are up and the timer dies with this call without firing.
        QCoreApplication::processEvents();
        if (menuShown)
            *menuShown = shown;
    }

    // Sends the right click as a context menu event straight to the viewport, with pos in viewport
    // coordinates and its global counterpart.
    void RightClick(const QPoint &pos, const std::function<void(QMenu *)> &inspect, bool *menuShown = nullptr)
    {
        OpenMenu([&] {
            // sendEvent is synchronous: a menu the list runs with exec keeps this call waiting
            // until the timer in OpenMenu closes it.
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, m_list->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(m_list->viewport(), &event);
        }, inspect, menuShown);
    }

    // Text and enabled state of every action of the menu, in menu order.
    static QList<MenuItem> Items(QMenu *menu)
    {
        QList<MenuItem> items;
        for (QAction *action : menu->actions())
            items.append({action->text(), action->isEnabled()});
        return items;
    }

    // Clicks the middle of the first action with the given text; the click goes to the menu
    // itself, as a user's would.
    static void ClickItem(QMenu *menu, const QString &text)
    {
        for (QAction *action : menu->actions())
            if (action->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                return;
            }
        // Marks the test failed when no action has that text; QFAIL returns only from this helper.
        QFAIL(qPrintable(QStringLiteral("no menu item ") + text));
    }

private slots:
    // Runs before each test function and each data row, so every case starts with an empty folder,
    // empty settings and fresh recorders.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Clears the settings store, so a sort order saved by an earlier test, as
        // headerClicksSortByEachColumn saves one, does not reach the next list.
        QSettings().clear();
        m_messages.clear();
        m_opened.clear();
        m_started.clear();
        // Message boxes are recorded instead of shown, so no modal box waits for a user.
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon) { m_messages.append(text); };
        // By default every URL opens; openingAFile replaces this with one that can fail.
        Shell().openUrl = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
        // Records the program and its arguments and answers with a result whose first field is
        // true, so no real program starts.
        Shell().startProgram = [this](const QString &program, const QStringList &arguments, const QString &) {
            m_started.append({program, arguments});
            return ProgramStartResult{true, 0, false};
        };
    }

    // Runs after each test function and data row: the list goes first, while its folder still
    // exists.
    void cleanup()
    {
        m_list.reset();
        // Only when init got as far as making the folder.
        if (m_dir) {
            ::chmod(Folder().constData(), 0755);
            // A name that is not UTF-8 is beyond QTemporaryDir's clean-up.
            ::unlink(PathOf("caf\xe9.txt").constData());
        }
        // Removing the temporary folder also removes every file a test made in it.
        m_dir.reset();
        // Puts back the shell services init replaced with recorders.
        ResetShellServices();
    }

    // Below 1024 the size is shown in bytes, from 1024 in KB with one decimal, from 1048576 in MB;
    // 1048575 bytes is 1023.999 KB and rounds to "1024.0 KB", and 5 GiB is 5368709120 / 1048576 =
    // "5120.0 MB", as MB is the largest unit shown.
    void sizeTexts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << qint64(0) << "0 Byte";
        QTest::newRow("1023 bytes") << qint64(1023) << "1023 Byte";
        QTest::newRow("1024 bytes") << qint64(1024) << "1.0 KB";
        QTest::newRow("1048575 bytes") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1048576 bytes") << qint64(1048576) << "1.0 MB";
        QTest::newRow("5 GiB") << (qint64(5) << 30) << "5120.0 MB";
    }

    // One file of the given size, so row 0 is that file and column 1 is its size text.
    void sizeTexts()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QVERIFY(MakeFile(PathOf("file.bin"), size));
        ShowList();
        QCOMPARE(Names(), QStringList{QStringLiteral("file.bin")});
        QCOMPARE(m_list->topLevelItem(0)->text(1), text);
    }

    // A file with exactly this time shows "---", while one second later is formatted normally; the
    // format is day.month.two-digit year, then hour:minute, with the seconds dropped.
    void timeTexts()
    {
        const qint64 placeholder = LocalTime(1980, 1, 1, 1, 1, 1);
        QVERIFY(MakeFile(PathOf("old.txt"), 1, placeholder));
        QVERIFY(MakeFile(PathOf("second-later.txt"), 1, placeholder + 1));
        QVERIFY(MakeFile(PathOf("new.txt"), 1, LocalTime(2024, 3, 5, 14, 7, 30)));
        ShowList();
        QCOMPARE(m_list->topLevelItem(m_list->RowOfName(QStringLiteral("old.txt")))->text(2), QStringLiteral("---"));
        QCOMPARE(m_list->topLevelItem(m_list->RowOfName(QStringLiteral("second-later.txt")))->text(2),
                 QStringLiteral("01.01.80 01:01"));
        QCOMPARE(m_list->topLevelItem(m_list->RowOfName(QStringLiteral("new.txt")))->text(2),
                 QStringLiteral("05.03.24 14:07"));
    }

    // Of seven entries only two are listed: a plain file and a link to a plain file; the hidden
    // file, the folder, the fifo, the link to a folder and the dangling link all stay out.
    void onlyVisibleRegularFilesAreListed()
    {
        QVERIFY(MakeFile(PathOf("visible.txt"), 3));
        QVERIFY(MakeFile(PathOf(".hidden"), 3));
        QCOMPARE(::mkdir(PathOf("folder").constData(), 0755), 0);
        QCOMPARE(::mkfifo(PathOf("pipe").constData(), 0644), 0);
        QCOMPARE(::symlink("visible.txt", PathOf("link-to-file").constData()), 0);
        QCOMPARE(::symlink("folder", PathOf("link-to-folder").constData()), 0);
        QCOMPARE(::symlink("nowhere", PathOf("dangling").constData()), 0);
        ShowList();
        QStringList names = Names();
        // Sorted here, since which names appear is checked, not their order.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("link-to-file"), QStringLiteral("visible.txt")}));
    }

    void headerClicksSortByEachColumn()
    {
        // 4 GiB sorts like an empty file: only the low 32 bits count.
        QVERIFY(MakeFile(PathOf("b-huge"), qint64(1) << 32, LocalTime(2020, 1, 1, 0, 0, 0)));
        // Each file gets its own year, so a sort by time has one answer: b-huge, c-medium,
        // A-small, d-empty from oldest to newest.
        QVERIFY(MakeFile(PathOf("A-small"), 5, LocalTime(2022, 1, 1, 0, 0, 0)));
        QVERIFY(MakeFile(PathOf("c-medium"), 10, LocalTime(2021, 1, 1, 0, 0, 0)));
        QVERIFY(MakeFile(PathOf("d-empty"), 0, LocalTime(2023, 1, 1, 0, 0, 0)));
        ShowList();

        // Names sort without regard to case: "A-small" comes before "b-huge"; a second click on
        // the same column reverses the order.
        ClickHeader(0);
        QCOMPARE(Names(), (QStringList{"A-small", "b-huge", "c-medium", "d-empty"}));
        ClickHeader(0);
        QCOMPARE(Names(), (QStringList{"d-empty", "c-medium", "b-huge", "A-small"}));
        // By size, b-huge (4 GiB, low 32 bits 0) and d-empty (0) tie, so only their place before
        // the 5 and 10 byte files is checked, not their order among themselves.
        ClickHeader(1);
        const QStringList bySize = Names();
        QCOMPARE(bySize.mid(2), (QStringList{"A-small", "c-medium"}));
        QCOMPARE(QSet<QString>(bySize.begin(), bySize.begin() + 2), (QSet<QString>{"b-huge", "d-empty"}));
        // A click on another column sorts it ascending.
        ClickHeader(2);
        QCOMPARE(Names(), (QStringList{"b-huge", "c-medium", "A-small", "d-empty"}));
        QVERIFY(m_list->Header()->IsSortAscending());

        // The order is kept for the next list, and applied to its rows.
        m_list.reset();
        // Read only after the list is destroyed; column 2 ascending is stored as 3, while
        // aBigFolderArrivesInOrder writes -1 for name descending.
        QCOMPARE(GetProfileInt(kSectionLocalList, kKeySortOrder, 0), 3);
        ShowList();
        // The new list takes the sort column from the settings and sorts its rows by it.
        QCOMPARE(m_list->Header()->GetSortColumn(), 2);
        QCOMPARE(Names(), (QStringList{"b-huge", "c-medium", "A-small", "d-empty"}));
    }

    // From these cases: the test ignores case, a listed extension also counts inside the name
    // ("ARCHIV.GIF.ZIP"), it needs at least one character before it (".PNG" does not count), and
    // jpeg is not among the extensions.
    void imageNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("image");
        QTest::newRow("png") << "bild.png" << true;
        QTest::newRow("upper JPG") << "FOTO.JPG" << true;
        QTest::newRow("inside the name") << "ARCHIV.GIF.ZIP" << true;
        QTest::newRow("only the extension") << ".PNG" << false;
        QTest::newRow("jpeg is not jpg") << "foto.jpeg" << false;
        QTest::newRow("text") << "notes.txt" << false;
        QTest::newRow("no extension") << "PNG" << false;
        QTest::newRow("one character before") << "x.tif" << true;
    }

    void imageNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, image);
        QCOMPARE(CQelExplorerView::IsImageFileName(name), image);
    }

    // LoadMenuText gives the German texts for command ids and for a string id alike; the other
    // tests find menu items by these texts.
    void menuTexts()
    {
        QCOMPARE(CQelExplorerView::LoadMenuText(ID_OPEN_FILE), QStringLiteral("Datei bearbeiten"));
        QCOMPARE(CQelExplorerView::LoadMenuText(ID_COPY_TO_DEVICE), QStringLiteral("Datei in das Gerät kopieren"));
        QCOMPARE(CQelExplorerView::LoadMenuText(IDS_COLUMN_NAME), QStringLiteral("Dateiname"));
    }

    // Expected items for each selection: one file gives edit, copy and delete, all on; an image
    // adds the convert item; with two files edit is off, and convert appears, off, only when the
    // top selected row is an image.
    void contextMenuEnableRules_data()
    {
        const QString edit = QStringLiteral("Datei bearbeiten");
        const QString convert = QStringLiteral("Graphik konvertieren");
        const QString copy = QStringLiteral("Datei in das Gerät kopieren");
        const QString remove = QStringLiteral("Datei löschen");
        // The image test looks at the first selected row from the top.
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QList<MenuItem>>("items");
        QTest::newRow("one text file") << false << QStringList{"notes.txt"}
                                       << QList<MenuItem>{{edit, true}, {copy, true}, {remove, true}};
        QTest::newRow("one image") << false << QStringList{"bild.png"}
                                   << QList<MenuItem>{{edit, true}, {convert, true}, {copy, true}, {remove, true}};
        // Sorted ascending by name, bild.png lies above notes.txt, so the convert item is shown,
        // but off.
        QTest::newRow("two, image on top")
            << false << QStringList{"notes.txt", "bild.png"}
            << QList<MenuItem>{{edit, false}, {convert, false}, {copy, true}, {remove, true}};
        // Sorted descending, notes.txt lies on top, so no convert item appears at all.
        QTest::newRow("two, text on top") << true << QStringList{"bild.png", "notes.txt"}
                                         << QList<MenuItem>{{edit, false}, {copy, true}, {remove, true}};
    }

    void contextMenuEnableRules()
    {
        QFETCH(bool, descending);
        QFETCH(QStringList, selection);
        QFETCH(QList<MenuItem>, items);
        QVERIFY(MakeFile(PathOf("notes.txt"), 1));
        QVERIFY(MakeFile(PathOf("bild.png"), 1));
        ShowList();
        // The first click sorts by name ascending, a second one descending; this fixes which
        // selected row lies on top.
        ClickHeader(0);
        if (descending)
            ClickHeader(0);
        SelectRows(selection);

        QList<MenuItem> shown;
        // Stays true if the menu never gets inspected; the menuShown check below reports that case
        // first.
        bool greyed = true;
        bool menuShown = false;
        // The right click lands on a selected row, so it does not replace the selection made
        // above.
        RightClick(RowCentre(m_list->RowOfName(selection.last())), [&](QMenu *menu) {
            shown = Items(menu);
            const QPalette palette = menu->palette();
            // The palette greys items when its disabled and active text colours differ; both the
            // text and the button text colour must be equal here, so a disabled item looks like an
            // enabled one.
            greyed = palette.color(QPalette::Disabled, QPalette::Text) != palette.color(QPalette::Active, QPalette::Text)
                     || palette.color(QPalette::Disabled, QPalette::ButtonText)
                            != palette.color(QPalette::Active, QPalette::ButtonText);
        }, &menuShown);
        QVERIFY(menuShown);
        QCOMPARE(shown, items);
        QVERIFY2(!greyed, "items that cannot be chosen must not be greyed");
    }

    // The two keys that open a context menu from the keyboard.
    void keysOpenTheContextMenuAtTheCurrentRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }

    void keysOpenTheContextMenuAtTheCurrentRow()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QVERIFY(MakeFile(PathOf("notes.txt"), 1));
        QVERIFY(MakeFile(PathOf("bild.png"), 1));
        ShowList();
        SelectRows({QStringLiteral("bild.png")});
        // The selected row's rectangle, for checking where the menu opens.
        const QRect row = m_list->visualItemRect(m_list->topLevelItem(m_list->RowOfName(QStringLiteral("bild.png"))));
        QList<MenuItem> shown;
        QPoint menuAt;
        bool menuShown = false;
        OpenMenu([&] { QTest::keyClick(m_list.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers)); },
                 [&](QMenu *menu) {
                     shown = Items(menu);
                     // The menu's corner is turned into viewport coordinates, so it can be
                     // compared with the row's rectangle.
                     menuAt = m_list->viewport()->mapFromGlobal(menu->pos());
                 }, &menuShown);
        QVERIFY(menuShown);
        QCOMPARE(shown, (QList<MenuItem>{{QStringLiteral("Datei bearbeiten"), true},
                                         {QStringLiteral("Graphik konvertieren"), true},
                                         {QStringLiteral("Datei in das Gerät kopieren"), true},
                                         {QStringLiteral("Datei löschen"), true}}));
        // The menu must open within one row height of the row's middle, not at the mouse or a
        // corner of the list.
        QVERIFY2(qAbs(menuAt.y() - row.center().y()) <= row.height(),
                 qPrintable(QStringLiteral("menu at %1, row at %2").arg(menuAt.y()).arg(row.center().y())));
    }

    // With one row, a point 5 pixels above the viewport's bottom lies below every row.
    void rightClickOnEmptySpaceShowsNoMenu()
    {
        QVERIFY(MakeFile(PathOf("notes.txt"), 1));
        ShowList();
        // Starts true, so only the call itself can show that no menu opened.
        bool menuShown = true;
        RightClick(QPoint(10, m_list->viewport()->height() - 5), [](QMenu *) {}, &menuShown);
        QVERIFY(!menuShown);
    }

    void convertStartsTheConverterWithThePathAsOneArgument()
    {
        // Quotes, a space and a dollar in the name: a command line built as text would split it or
        // expand "$1".
        QVERIFY(MakeFile(PathOf("mein \"bild\" $1.png"), 1));
        ShowList();
        SelectRows({QStringLiteral("mein \"bild\" $1.png")});
        RightClick(RowCentre(0), [](QMenu *menu) { ClickItem(menu, QStringLiteral("Graphik konvertieren")); });
        QCOMPARE(m_started.size(), 1);
        // The converter is the program kv-imageconv in the program directory.
        QCOMPARE(m_started[0].first, GetProgramDirectory() + QStringLiteral("/kv-imageconv"));
        // Exactly one argument, the whole path decoded, with every character kept as it is.
        QCOMPARE(m_started[0].second, QStringList{QFile::decodeName(PathOf("mein \"bild\" $1.png"))});
    }

    // Double click and "Datei bearbeiten" open the file; when no program of
    // the desktop takes its type, a message says so.
    void openingAFile_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::addColumn<bool>("programForIt");
        QTest::newRow("double click, a program takes it") << false << true;
        QTest::newRow("double click, no program") << false << false;
        QTest::newRow("menu, no program") << true << false;
    }

    void openingAFile()
    {
        QFETCH(bool, byMenu);
        QFETCH(bool, programForIt);
        // Opening succeeds only when programForIt is true; a failed opening must produce the
        // message below.
        Shell().openUrl = [this, programForIt](const QUrl &url) {
            m_opened.append(url);
            return programForIt;
        };
        QVERIFY(MakeFile(PathOf("brief.xyz"), 1));
        ShowList();
        if (byMenu) {
            SelectRows({QStringLiteral("brief.xyz")});
            RightClick(RowCentre(0), [](QMenu *menu) { ClickItem(menu, QStringLiteral("Datei bearbeiten")); });
        } else {
            DoubleClick(0);
        }
        const QString path = QFile::decodeName(PathOf("brief.xyz"));
        QCOMPARE(m_opened.size(), 1);
        // The URL is the local file of the full path, whichever way the file was opened.
        QCOMPARE(m_opened[0].toLocalFile(), path);
        QCOMPARE(m_messages, programForIt ? QStringList()
                                          : QStringList{QStringLiteral("Für die Datei %1 ist kein Programm zum "
                                                                       "Öffnen eingerichtet.").arg(path)});
    }

    // The menu's "Datei löschen" and the Del key move the selection to the
    // trash, without a question.
    void deleteMovesToTheTrashWithoutAsking_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("menu") << false;
        QTest::newRow("Del key") << true;
    }

    void deleteMovesToTheTrashWithoutAsking()
    {
        // The two names differ between the data rows, as the existing comment explains.
        QFETCH(bool, byKey);
        // Names of each case's own: the trash keeps what earlier cases put there.
        const QString one = byKey ? QStringLiteral("key-one.txt") : QStringLiteral("menu-one.txt");
        const QString two = byKey ? QStringLiteral("key-two.txt") : QStringLiteral("menu-two.txt");
        QVERIFY(MakeFile(PathOf(one.toUtf8()), 1));
        QVERIFY(MakeFile(PathOf(two.toUtf8()), 2));
        QVERIFY(MakeFile(PathOf("keep.txt"), 3));
        ShowList();
        SelectRows({one, two});
        if (byKey)
            QTest::keyClick(m_list.get(), Qt::Key_Delete);
        else
            RightClick(RowCentre(m_list->RowOfName(two)),
                       [](QMenu *menu) { ClickItem(menu, QStringLiteral("Datei löschen")); });
        // No message box at all, so the move to the trash asks nothing.
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!QFile::exists(QFile::decodeName(PathOf(one.toUtf8()))));
        QVERIFY(!QFile::exists(QFile::decodeName(PathOf(two.toUtf8()))));
        // The trash used is the one under XDG_DATA_HOME, in its files folder; the moved files keep
        // their names there.
        const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files/");
        QVERIFY(QFile::exists(trash + one));
        QVERIFY(QFile::exists(trash + two));
        // The list reloads after the delete; QTRY waits for the row of the kept file to be the
        // only one left.
        QTRY_COMPARE(Names(), QStringList{QStringLiteral("keep.txt")});
        // Del with nothing selected deletes nothing.
        m_list->clearSelection();
        QTest::keyClick(m_list.get(), Qt::Key_Delete);
        QVERIFY(QFile::exists(QFile::decodeName(PathOf("keep.txt"))));
        QFile::remove(trash + one);
        QFile::remove(trash + two);
    }

    // vanished: b.txt goes after the selection is made, so a.txt is deleted and b.txt fails;
    // read-only: the folder turns 0555, so a.txt, the first, already fails.
    void deleteStopsAtTheFirstFailure_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("file gone meanwhile") << "vanished" << "%1 wurde nicht gefunden.";
        QTest::newRow("read-only folder") << "read-only" << "Zugriff auf %1 wurde verweigert.";
    }

    void deleteStopsAtTheFirstFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        // A read-only folder stops no one running as root.
        if (fault == QLatin1String("read-only") && ::geteuid() == 0)
            QSKIP("root may change every folder");
        for (const char *name : {"a.txt", "b.txt", "c.txt"})
            QVERIFY(MakeFile(PathOf(name), 1));
        ShowList();
        // Sorted by name, the files are deleted in the order a, b, c, which decides where the
        // failure is met.
        ClickHeader(0);
        SelectRows({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        if (fault == QLatin1String("vanished")) {
            QCOMPARE(::unlink(PathOf("b.txt").constData()), 0);
        } else {
            QCOMPARE(::chmod(Folder().constData(), 0555), 0);
        }
        // Nothing may reach the list between the fault and the command.
        m_list->Watcher().StopWatching();
        // DeleteSelectedFiles is called directly and returns false on a failure.
        QVERIFY(!m_list->DeleteSelectedFiles());

        // The message names the file that failed: b.txt when it vanished, a.txt in the read-only
        // folder.
        const QByteArray failed = fault == QLatin1String("vanished") ? PathOf("b.txt") : PathOf("a.txt");
        QCOMPARE(m_messages, QStringList{message.arg(QFile::decodeName(failed))});
        // The files after the failure are left, and the list is not reloaded.
        QVERIFY(QFile::exists(QFile::decodeName(PathOf("c.txt"))));
        // The rows stay as they were, b.txt included, even though b.txt or a.txt is gone on disk.
        QCOMPARE(Names(), (QStringList{"a.txt", "b.txt", "c.txt"}));
        if (fault == QLatin1String("vanished"))
            QVERIFY(!QFile::exists(QFile::decodeName(PathOf("a.txt"))));
    }

    void namesThatAreNotUtf8AreShownAndHandled()
    {
        // Byte 0xE9 alone is not valid UTF-8, so the name cannot be shown as it is.
        const QByteArray raw("caf\xe9.txt");
        QVERIFY(MakeFile(PathOf(raw), 4));
        ShowList();
        QCOMPARE(m_list->topLevelItemCount(), 1);
        // The byte that cannot be decoded is shown as U+FFFD, while the record keeps the raw bytes
        // for every file call.
        QCOMPARE(m_list->topLevelItem(0)->text(0), QStringLiteral("caf\uFFFD.txt"));
        QCOMPARE(m_list->Record(0)->rawName, raw);

        DoubleClick(0);
        QCOMPARE(m_opened.size(), 1);
        // The URL keeps the raw byte, percent-encoded as %E9, not the replacement character.
        QVERIFY2(m_opened[0].toEncoded().endsWith("/caf%E9.txt"), m_opened[0].toEncoded().constData());

        SelectRows({QStringLiteral("caf\uFFFD.txt")});
        // The delete uses the raw name: lstat failing with -1 shows the file is gone.
        QVERIFY(m_list->DeleteSelectedFiles());
        struct stat info;
        QCOMPARE(::lstat(PathOf(raw).constData(), &info), -1);
        QVERIFY(m_messages.isEmpty());
        QTRY_COMPARE(m_list->topLevelItemCount(), 0);
    }

    void changesByOthersAppearAndVanish()
    {
        QVERIFY(MakeFile(PathOf("first.txt"), 1));
        ShowList();
        QCOMPARE(Names(), QStringList{QStringLiteral("first.txt")});
        // The list watches its folder once shown, so the changes below reach it without a call.
        QVERIFY(m_list->Watcher().IsWatching());
        QVERIFY(MakeFile(PathOf("second.txt"), 2));
        QTRY_COMPARE_WITH_TIMEOUT(m_list->topLevelItemCount(), 2, 3000);
        QCOMPARE(::unlink(PathOf("first.txt").constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(Names(), QStringList{QStringLiteral("second.txt")}, 3000);
        // A file that grows keeps its row, with the new size.
        const QTreeWidgetItem *row = m_list->topLevelItem(0);
        QVERIFY(MakeFile(PathOf("second.txt"), 2048));
        // 2048 bytes is 2.0 KB; the same row shows the new size.
        QTRY_COMPARE_WITH_TIMEOUT(m_list->topLevelItem(0)->text(1), QStringLiteral("2.0 KB"), 3000);
        QCOMPARE(m_list->topLevelItem(0), row);
    }

    // A download writes block by block into a hidden temporary file beside
    // its target: none of that reads the folder; the final rename does.
    void hiddenTemporaryFilesReadNothing()
    {
        QVERIFY(MakeFile(PathOf("old.txt"), 1));
        ShowList();
        // Counts every reading of the folder from here on.
        QSignalSpy readings(m_list.get(), &CQelExplorerView::readingFinished);
        const QByteArray temporary = PathOf(".Big.bin.Xy12Ab");
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray block(512, 'x');
        // Ten blocks 30 ms apart, about 300 ms, longer than one burst delay, so the writing would
        // make several bursts.
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(::write(fd, block.constData(), size_t(block.size())), ssize_t(block.size()));
            QTest::qWait(30);
        }
        ::close(fd);
        // Three burst delays after the last write, still no reading has finished.
        QTest::qWait(3 * CFileWatch::kBurstDelayMs);
        QCOMPARE(readings.count(), 0);
        QCOMPARE(::rename(temporary.constData(), PathOf("Big.bin").constData()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(Names().size(), 2, 3000);
        // Ten blocks of 512 bytes are 5120 bytes, "5.0 KB".
        QCOMPARE(m_list->topLevelItem(m_list->RowOfName(QStringLiteral("Big.bin")))->text(1), QStringLiteral("5.0 KB"));
    }

    // The copy dialog tells the list after every file, the watcher after
    // every burst: however many come while the folder is read, one more
    // reading follows, not one each.
    void changesWhileReadingGiveOneMoreReading()
    {
        for (int i = 0; i < 50; ++i)
            QVERIFY(MakeFile(PathOf(QByteArray("f") + QByteArray::number(i)), 1));
        ShowList();
        QSignalSpy readings(m_list.get(), &CQelExplorerView::readingFinished);
        // Twenty refresh messages posted at once: the first starts a reading, and all others
        // arrive while it runs.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::postEvent(m_list.get(), new CExplorerMessage(WM_REFRESH_LIST));
        // Exactly two readings: the one started and one more for all the messages that came
        // meanwhile.
        QTRY_COMPARE_WITH_TIMEOUT(readings.count(), 2, 5000);
        // Time for a third reading to show up, which must not happen.
        QTest::qWait(100);
        QCOMPARE(readings.count(), 2);
        QVERIFY(!m_list->IsReading());
        QCOMPARE(m_list->topLevelItemCount(), 50);
    }

    // More files than a preview holds: the preview's rows give way to all
    // rows, in the order of the sort column, none twice.
    void aBigFolderArrivesInOrder()
    {
        // Stored before the list exists, so the list sorts by it from its first rows.
        WriteProfileInt(kSectionLocalList, kKeySortOrder, -1); // by name, descending
        QStringList expected;
        for (int i = 0; i < 3000; ++i) {
            // 3001 is prime and 7919 is no multiple of it, so i * 7919 % 3001 gives 3000 different
            // numbers: the names are unique even without regard to case, and they are created out
            // of name order.
            const QByteArray name = (i % 2 ? "F" : "f") + QByteArray::number((i * 7919) % 3001);
            QVERIFY(MakeFile(PathOf(name), i));
            expected.append(QString::fromLatin1(name));
        }
        // Descending without regard to case, the order the setting asks for.
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) > 0;
        });
        ShowList();
        QCOMPARE(m_list->Header()->GetSortColumn(), 0);
        const QStringList names = Names();
        QCOMPARE(names.size(), expected.size());
        // Each neighbouring pair must be in descending order without regard to case.
        for (qsizetype i = 1; i < names.size(); ++i)
            QVERIFY2(names[i - 1].compare(names[i], Qt::CaseInsensitive) >= 0, qPrintable(names[i - 1] + " " + names[i]));
        // Equal sets and equal sizes: every name once, none missing, none twice.
        QCOMPARE(QSet<QString>(names.begin(), names.end()), QSet<QString>(expected.begin(), expected.end()));
    }

    void aReloadKeepsTheSelectionOfTheSameFolder()
    {
        // Forty files, f100 to f139, more than the 300 pixels of the list show, so it can scroll.
        for (int i = 0; i < 40; ++i)
            QVERIFY(MakeFile(PathOf(QByteArray("f") + QByteArray::number(100 + i)), 1));
        ShowList();
        ClickHeader(0);
        m_list->scrollToBottom();
        const int scrolled = m_list->verticalScrollBar()->value();
        QVERIFY(scrolled > 0);
        // f136 is clicked last, so it becomes the current item.
        SelectRows({QStringLiteral("f138"), QStringLiteral("f136")});
        // Another program writes into the folder: the list reloads by itself.
        QVERIFY(MakeFile(PathOf("f000"), 1));
        // The watcher's reload shows the new file as the 41st row.
        QTRY_COMPARE_WITH_TIMEOUT(m_list->topLevelItemCount(), 41, 3000);
        QStringList selected;
        for (const QTreeWidgetItem *item : m_list->selectedItems())
            selected.append(item->text(0));
        selected.sort();
        QCOMPARE(selected, (QStringList{"f136", "f138"}));
        // The current item and the scroll position survive the reload as well.
        QCOMPARE(m_list->currentItem()->text(0), QStringLiteral("f136"));
        QCOMPARE(m_list->verticalScrollBar()->value(), scrolled);

        // Another folder starts without a selection.
        QTemporaryDir other;
        QVERIFY(MakeFile(Bytes(other.path()) + "/f136", 1));
        const QByteArray otherFolder = Bytes(other.path());
        // A file of the same name in another folder: the selection must not carry over by name.
        m_list->SetFolderSource([otherFolder] { return otherFolder; });
        m_list->FillFileList();
        WaitForRows();
        QCOMPARE(Names(), QStringList{QStringLiteral("f136")});
        QCOMPARE(m_list->SelectedCount(), 0);
    }

    // A folder on a mount that stops answering: choosing it returns at once,
    // the list says that it waits and stays usable, and another folder lists
    // while the mount still hangs.
    void aFolderThatDoesNotAnswerLeavesTheListUsable()
    {
        HangingMount mount(8000);
        // When the mount cannot be made, the test is skipped with the mount's own reason.
        if (!mount.Mount(QFile::decodeName(PathOf("mount"))))
            QSKIP(qPrintable(mount.Error()));
        QVERIFY(MakeFile(PathOf("here.txt"), 1));
        ShowList();
        SelectRows({QStringLiteral("here.txt")});
        mount.Hang();

        const QByteArray hung = mount.Path();
        // Choosing the hanging folder must return at once; the reading goes on waiting on its own
        // thread.
        m_list->SetFolderSource([hung] { return hung; });
        m_list->FillFileList();
        // HangRanOut tells whether the hang ended on its own timeout, which would mean this call
        // waited for the mount.
        QVERIFY2(!mount.HangRanOut(), "choosing the folder waited for the mount");
        QCOMPARE(m_list->topLevelItemCount(), 0);
        // The wait note may come a little later, so QTRY waits for it.
        QTRY_VERIFY(m_list->IsShowingWaitNote());
        QVERIFY(m_list->IsReading());

        // Back to a folder that answers, while the mount still hangs.
        const QByteArray folder = Folder();
        m_list->SetFolderSource([folder] { return folder; });
        // A new choice does not wait for the reading left hanging.
        m_list->FillFileList();
        WaitForRows();
        QCOMPARE(Names(), QStringList{QStringLiteral("here.txt")});
        QVERIFY(!m_list->IsShowingWaitNote());
        SelectRows({QStringLiteral("here.txt")});
        QVERIFY(!mount.HangRanOut());

        // When the mount answers, the reading left behind shows nothing.
        mount.Answer();
        // Time for the reading left behind to finish; its rows must not replace those of the
        // folder now shown.
        QTest::qWait(300);
        QCOMPARE(Names(), QStringList{QStringLiteral("here.txt")});
        m_list->SetFolderSource([hung] { return hung; });
        m_list->FillFileList();
        WaitForRows();
        // one.txt is the only file the mounted folder lists once it answers.
        QCOMPARE(Names(), QStringList{QStringLiteral("one.txt")});
    }

    void collectedItemsAreCopiesOfTheSelection()
    {
        QVERIFY(MakeFile(PathOf("a.txt"), 7));
        QVERIFY(MakeFile(PathOf("b.txt"), 8));
        ShowList();
        ClickHeader(0);
        SelectRows({QStringLiteral("b.txt")});
        // The list given in already holds one item; afterwards it holds only the copy of the
        // selected row.
        QList<CQelExplorerItem *> items{new CQelExplorerItem};
        m_list->CollectSelectedItems(items);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->name, QStringLiteral("b.txt"));
        QCOMPARE(items[0]->size, 8);
        // In ascending order b.txt is row 1; its record and the collected item are different
        // objects.
        QVERIFY(items[0] != m_list->Record(1));
        qDeleteAll(items);
    }

    void dragScrollsAtTheEdges()
    {
        // Sixty files, far more than the viewport shows.
        for (int i = 0; i < 60; ++i)
            QVERIFY(MakeFile(PathOf(QByteArray("f") + QByteArray::number(100 + i)), 1));
        ShowList();
        ClickHeader(0);
        QScrollBar *bar = m_list->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        // The top row while at the top: nothing to scroll to.
        m_list->DragAutoScroll(QPoint(5, 3));
        QCOMPARE(bar->value(), 0);
        // The last fully visible row: one row further.
        const QModelIndex bottom = m_list->indexAt(QPoint(5, m_list->viewport()->height() - 1));
        QModelIndex lastFull = bottom;
        if (m_list->visualRect(bottom).bottom() >= m_list->viewport()->height())
            lastFull = m_list->indexAt(QPoint(5, m_list->visualRect(bottom).top() - 1));
        // A drag over the last fully visible row scrolls the list by one row.
        m_list->DragAutoScroll(m_list->visualRect(lastFull).center());
        QVERIFY(bar->value() > 0);
        const int scrolled = bar->value();
        // The first visible row, not row 0: one row back.
        m_list->DragAutoScroll(QPoint(5, 3));
        QVERIFY(bar->value() < scrolled);
    }

    void commandsReachTheListUnlessTheFocusIsInsideTheDeviceList()
    {
        QVERIFY(MakeFile(PathOf("x.txt"), 1));
        // The main frame's local list opens the test folder, where x.txt lies.
        WriteProfileString(kSectionSettings, kKeyExplorerPath, m_dir->path());
        CMainFrame frame(nullptr, nullptr);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        CQelExplorerView *list = frame.GetLocalFrame()->GetFileListView();
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        list->setFocus();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->topLevelItem(0)).center());
        // OnCmdMsg with a CCmdUI asks for the command's state; with nullptr it runs the command.
        CCmdUI state(ID_DELETE_FILE);
        QVERIFY(frame.OnCmdMsg(ID_DELETE_FILE, &state));
        QVERIFY(state.IsEnabled());
        // The device list itself does not count as inside it.
        frame.GetDeviceView()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), frame.GetDeviceView());
        // With the focus on the device list itself, the command still reaches the local list and
        // deletes the selected x.txt.
        QVERIFY(frame.OnCmdMsg(ID_DELETE_FILE, nullptr));
        QVERIFY(!QFile::exists(QFile::decodeName(PathOf("x.txt"))));

        // An editor inside the device list: the local panes are skipped.
        QVERIFY(MakeFile(PathOf("y.txt"), 1));
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        // Everything is selected, so a delete that reached the list would remove y.txt.
        list->selectAll();
        auto *editor = new QLineEdit(frame.GetDeviceView());
        editor->show();
        editor->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        CCmdUI inside(ID_DELETE_FILE);
        // With the focus in a child of the device list, neither the state query nor the command is
        // handled, and y.txt stays.
        QVERIFY(!frame.OnCmdMsg(ID_DELETE_FILE, &inside));
        QVERIFY(!frame.OnCmdMsg(ID_DELETE_FILE, nullptr));
        QVERIFY(QFile::exists(QFile::decodeName(PathOf("y.txt"))));
    }

    // Without a device the copy into it is disabled: even a drag that ends
    // over the device list copies nothing (copy_job_tests shows the drag
    // copying while a device is connected).
    void dropCopiesNothingWithoutADevice()
    {
        QVERIFY(MakeFile(PathOf("x.txt"), 1));
        CMainFrame frame(nullptr, nullptr);
        CQelExplorerView *list = frame.GetLocalFrame()->GetFileListView();
        CKVExplorerView *deviceList = frame.GetDeviceFrame()->GetView();
        int copies = 0;
        // The third handler counts every copy that starts; the second answers true whenever it is
        // asked.
        deviceList->SetCopyHandlers({{}, [] { return true; }, [&copies] { ++copies; }});

        // A drag ending on the tree, on nothing or on the device list starts no copy while no
        // device is connected.
        list->FinishDrag(frame.GetLocalFrame()->GetTreeView());
        list->FinishDrag(nullptr);
        list->FinishDrag(deviceList->viewport());
        QCOMPARE(copies, 0);
    }
};

KV_LOCAL_TEST_MAIN(LocalListTests)

#include "local_list_tests.moc"
