// The sortable list base: sorting by header clicks, the header's sort state,
// column widths and sort order in the settings store, auto-sizing and the
// selection drag image.
#include "GuiTestMain.h"

#include "explorer/ExplorerSettings.h"
#include "explorer/SortedHeaderCtrl.h"
#include "explorer/SortedListView.h"
#include "ui_shared/Profile.h"

#include <QSettings>

namespace {

// A list of numbers in column 0 and their negatives in column 1: column 0
// sorts by the number, column 1 by the negative, other columns compare equal.
class NumberList : public CSortedListView
{
public:
    explicit NumberList(const QString &section, int columns = 3)
    {
        SetSettingsSection(section);
        QStringList labels;
        for (int i = 0; i < columns; ++i)
            labels.append(QStringLiteral("Spalte %1").arg(i));
        setHeaderLabels(labels);
    }

    void Fill(const QList<int> &numbers)
    {
        m_numbers = numbers;
        clear();
        for (int &number : m_numbers) {
            auto *item = new QTreeWidgetItem(this);
            item->setText(0, QString::number(number));
            item->setText(1, QString::number(-number));
            SetItemData(item, &number);
        }
    }

    QList<int> Rows() const
    {
        QList<int> rows;
        for (int i = 0; i < topLevelItemCount(); ++i)
            rows.append(*static_cast<int *>(ItemData(topLevelItem(i))));
        return rows;
    }

    int CompareItems(void *data1, void *data2) const override
    {
        const int a = *static_cast<int *>(data1);
        const int b = *static_cast<int *>(data2);
        int order = 0;
        if (Header()->GetSortColumn() == 0)
            order = a - b;
        else if (Header()->GetSortColumn() == 1)
            order = b - a;
        return Header()->IsSortAscending() ? order : -order;
    }

    // A real click on the header section, as the user makes it: a handler
    // call would pass even when the header never reports clicks.
    void Click(int column)
    {
        QHeaderView *header = Header();
        const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    }

private:
    QList<int> m_numbers;
};

const QString kSection = QStringLiteral("TestList");

QString StoredWidths()
{
    return GetProfileString(kSection, kKeyColumnWidths, QStringLiteral("<none>"));
}

} // namespace

class SortedListTests : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        SetProfileName(kOrganization, QStringLiteral("SortedListTests"));
        QSettings().clear();
    }

    void headerClicksSortAndToggleTheDirection()
    {
        NumberList list(kSection);
        list.Fill({3, 1, 2});
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const struct {
            int column;
            bool ascending;
            QList<int> rows;
        } clicks[] = {
            {0, true, {1, 2, 3}},   // first click: ascending
            {0, false, {3, 2, 1}},  // same column again: descending
            {1, true, {3, 2, 1}},   // another column starts ascending (by the negatives)
            {0, true, {1, 2, 3}},
            {2, true, {1, 2, 3}},   // a column without a rule keeps the order
        };
        for (const auto &click : clicks) {
            list.Click(click.column);
            QCOMPARE(list.Header()->GetSortColumn(), click.column);
            QCOMPARE(list.Header()->IsSortAscending(), click.ascending);
            QCOMPARE(list.Rows(), click.rows);
        }
    }

    void gridLineLeavesTheTextAlone()
    {
        // Regression: rows were exactly as tall as their text, so the grid
        // line below a row hid every underscore ("Angebot_2024.pdf" read as
        // "Angebot 2024.pdf").
        NumberList list(kSection);
        list.Fill({1, 2});
        list.topLevelItem(0)->setText(0, QStringLiteral("Angebot_2024.pdf"));
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QRect row = list.visualItemRect(list.topLevelItem(0));
        QVERIFY2(row.height() > list.fontMetrics().height(), qPrintable(QString::number(row.height())));
    }

    void sortStateKeepsTheSelectionAndMarksOwnerDrawnColumns()
    {
        NumberList list(kSection);
        list.Fill({5, 4, 9});
        list.topLevelItem(0)->setSelected(true);  // 5
        QCOMPARE(list.Header()->SetSortState(1, true), -1);
        list.SortByColumn(0, true);
        QCOMPARE(list.Rows(), (QList<int>{4, 5, 9}));
        QVERIFY(list.topLevelItem(1)->isSelected());
        QCOMPARE(list.selectedItems().size(), 1);
        // The earlier sort column stays drawn by the header itself, without
        // the triangle; a column never sorted is drawn by the platform.
        QVERIFY(list.Header()->IsOwnerDrawn(0));
        QVERIFY(list.Header()->IsOwnerDrawn(1));
        QVERIFY(!list.Header()->IsOwnerDrawn(2));
    }

    void sortOrderIsRestored_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("1: column 0 ascending") << 1 << 0 << true << QList<int>{1, 2, 3};
        QTest::newRow("-1: column 0 descending") << -1 << 0 << false << QList<int>{3, 2, 1};
        QTest::newRow("-3: column 2 descending") << -3 << 2 << false << QList<int>{2, 3, 1};
        QTest::newRow("0: no sort") << 0 << -1 << true << QList<int>{2, 3, 1};
    }

    void sortOrderIsRestored()
    {
        QFETCH(int, stored);
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QList<int>, rows);
        WriteProfileInt(kSection, kKeySortOrder, stored);
        NumberList list(kSection);
        list.Fill({2, 3, 1});
        list.RestoreSortOrder();
        QCOMPARE(list.Header()->GetSortColumn(), column);
        QCOMPARE(list.Header()->IsSortAscending(), ascending);
        QCOMPARE(list.Rows(), rows);
    }

    void sortOrderIsSaved()
    {
        NumberList list(kSection);
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.SaveSortOrder();
        QCOMPARE(GetProfileInt(kSection, kKeySortOrder, 99), 0);  // never sorted
        list.Click(2);
        list.Click(2);
        list.SaveSortOrder();
        QCOMPARE(GetProfileInt(kSection, kKeySortOrder, 99), -3);
        list.Click(0);
        list.SaveSortOrder();
        QCOMPARE(GetProfileInt(kSection, kKeySortOrder, 99), 1);
    }

    void columnWidthsAreSavedPerColumnWithATrailingComma()
    {
        {
            NumberList list(kSection);
            list.setColumnWidth(0, 85);
            list.setColumnWidth(1, 70);
            list.setColumnWidth(2, 85);
            list.SaveColumnWidths();
            QCOMPARE(StoredWidths(), QStringLiteral("85,70,85,"));
            list.setColumnWidth(1, 64);
        }
        // ... and once more when the list goes away.
        QCOMPARE(StoredWidths(), QStringLiteral("85,64,85,"));
        // The text survives the settings file.
        QSettings().sync();
        QCOMPARE(QSettings().value(kSection + QStringLiteral("/ColumnWidths")).toString(), QStringLiteral("85,64,85,"));
    }

    void storedWidthsAndAutoSizing()
    {
        // 120 and 40 stored for three columns: 120 is taken, 40 is too
        // narrow and the missing third field reads as 0: both auto-size.
        WriteProfileString(kSection, kKeyColumnWidths, QStringLiteral("120,40"));
        NumberList list(kSection);
        list.Fill({1, 22, 333});
        list.setColumnWidth(0, 90);
        list.setColumnWidth(1, 30);
        list.setColumnWidth(2, 60);  // wide enough already: left alone
        list.topLevelItem(0)->setText(1, QString(200, QLatin1Char('W')));
        list.RestoreColumnWidths();
        QCOMPARE(list.columnWidth(0), 120);
        QCOMPARE(list.columnWidth(1), CSortedListView::kMaximumAutoWidth);
        QCOMPARE(list.columnWidth(2), 60);
        QCOMPARE(list.ReadStoredColumnWidth(5), 0);
    }

    void narrowColumnsFitTheirContentBetween50And300()
    {
        NumberList list(kSection);
        list.setHeaderLabels({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Eine sehr lange Spaltenüberschrift")});
        list.Fill({1});
        list.setColumnWidth(0, 20);  // short content and header: at least 50
        list.setColumnWidth(1, 80);
        list.setColumnWidth(2, 10);  // the header text decides
        list.RestoreColumnWidths();  // fresh store: nothing stored
        QCOMPARE(list.columnWidth(0), CSortedListView::kMinimumAutoWidth);
        QCOMPARE(list.columnWidth(1), 80);
        QVERIFY(list.columnWidth(2) > CSortedListView::kMinimumAutoWidth);
        QCOMPARE(list.columnWidth(2), qMin(list.header()->sectionSizeHint(2), CSortedListView::kMaximumAutoWidth));
    }

    void withoutASectionWidthsAreNeitherReadNorWritten()
    {
        WriteProfileString(QString(), kKeyColumnWidths, QStringLiteral("200,200,200,"));
        {
            NumberList list{QString()};
            list.setColumnWidth(0, 77);
            list.RestoreColumnWidths();
            QCOMPARE(list.columnWidth(0), 77);
            list.SaveColumnWidths();
        }
        QCOMPARE(GetProfileString(QString(), kKeyColumnWidths), QStringLiteral("200,200,200,"));
        QVERIFY(!QSettings().allKeys().contains(kSection + QStringLiteral("/ColumnWidths")));
    }

    void letGoOfADividerSavesTheWidths()
    {
        NumberList list(kSection);
        list.resize(400, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.header()->resizeSection(0, 140);  // as a drag of the divider does
        QTest::mouseRelease(list.header()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(StoredWidths().startsWith(QStringLiteral("140,")));
    }

    void dragImageCoversTheSelectedRows()
    {
        NumberList list(kSection);
        list.resize(400, 300);
        list.Fill({1, 2, 3, 4});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.CreateSelectionDragImage().isNull());  // nothing selected

        list.topLevelItem(1)->setSelected(true);
        list.topLevelItem(3)->setSelected(true);
        const QRect row1 = list.visualItemRect(list.topLevelItem(1));
        const QRect row3 = list.visualItemRect(list.topLevelItem(3));
        int width = 0;
        for (int column = 0; column < list.columnCount(); ++column)
            width += list.columnWidth(column);
        QPoint offset(-1, -1);
        const QPixmap image = list.CreateSelectionDragImage(&offset);
        QCOMPARE(image.deviceIndependentSize().toSize(), QSize(width, row3.bottom() - row1.top() + 1));
        QCOMPARE(offset, list.viewport()->mapFromGlobal(QCursor::pos()) - QPoint(0, row1.top()));
        // A transparent ground: the row between the two selected ones is not in it.
        const QImage pixels = image.toImage();
        QCOMPARE(qAlpha(pixels.pixel(width / 2, (row1.height() * 3) / 2)), 0);
    }
};

KV_GUI_TEST_MAIN(SortedListTests)
#include "sorted_list_tests.moc"
