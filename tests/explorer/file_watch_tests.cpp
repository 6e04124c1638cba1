// The folder watcher: an event per burst of changes in the folder, none for
// changes below it, none without a target or event number, one waiting at a
// time for a target that is slow, none for hidden names when asked, a watch
// taken on another thread, a prompt start for a folder that cannot be
// watched and a prompt stop.
#include "LocalTestSupport.h"

#include "explorer/local/FileWatch.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <thread>

namespace {

class EventCounter : public QObject
{
public:
    explicit EventCounter(int type) : m_type(type) {}
    int count = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Type(m_type)) {
            ++count;
            return true;
        }
        return QObject::event(event);
    }

private:
    int m_type;
};

// Counts, application-wide, every event of one type and every event that
// reaches one object.
class EventSpy : public QObject
{
public:
    EventSpy(int type, const QObject *receiver) : m_type(type), m_receiver(receiver)
    {
        qApp->installEventFilter(this);
    }
    ~EventSpy() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Type(m_type) || watched == m_receiver)
            ++count;
        return false;
    }

private:
    int m_type;
    const QObject *m_receiver;
};

// Lets posted events arrive for ms milliseconds.
void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

class FileWatchTests : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_type = RegisterWindowMessage(kFileWatchMessageName);

    QByteArray Folder() const { return Bytes(m_dir.path()); }

private slots:
    void registeredMessageIsOneNumberPerName()
    {
        QCOMPARE(RegisterWindowMessage(kFileWatchMessageName), m_type);
        QVERIFY(RegisterWindowMessage("SomeOtherMessage") != m_type);
        QVERIFY(m_type >= QEvent::User);
    }

    void changesInTheFolderArePosted_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("create") << "create";
        QTest::newRow("rewrite") << "rewrite";
        QTest::newRow("rename") << "rename";
        QTest::newRow("delete") << "delete";
        QTest::newRow("attributes") << "chmod";
    }

    void changesInTheFolderArePosted()
    {
        QFETCH(QString, change);
        const QByteArray file = Folder() + "/a.txt";
        if (change != QLatin1String("create"))
            QVERIFY(MakeFile(file, 10));
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching());

        if (change == QLatin1String("create") || change == QLatin1String("rewrite"))
            QVERIFY(MakeFile(file, 20));
        else if (change == QLatin1String("rename"))
            QCOMPARE(::rename(file.constData(), (Folder() + "/b.txt").constData()), 0);
        else if (change == QLatin1String("delete"))
            QCOMPARE(::unlink(file.constData()), 0);
        else
            QCOMPARE(::chmod(file.constData(), 0600), 0);
        QTRY_VERIFY_WITH_TIMEOUT(target.count >= 1, 3000);
        watch.StopWatching();
        QVERIFY(!watch.IsWatching());
        ::unlink(file.constData());
        ::unlink((Folder() + "/b.txt").constData());
    }

    void aBurstGivesAtMostTwoEvents()
    {
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching());
        // Ten changes spread over most of the delay, each one a wake-up of
        // its own for a watcher that did not wait.
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < 10; ++i) {
            QVERIFY(MakeFile(Folder() + "/burst" + QByteArray::number(i), i));
            QThread::msleep(7);
        }
        // Only a burst that really stayed within the delay proves the rule.
        if (burst.elapsed() >= CFileWatch::kBurstDelayMs)
            QSKIP("the machine was too slow to make 10 files within 100 ms");
        Pump(600);
        QVERIFY(target.count >= 1);
        QVERIFY2(target.count <= 2, qPrintable(QString::number(target.count)));
        watch.StopWatching();
        for (int i = 0; i < 10; ++i)
            ::unlink((Folder() + "/burst" + QByteArray::number(i)).constData());
    }

    // A reload storm: changes go on all the time while the target's thread
    // is busy (as with the reload of a big folder). The events must not pile
    // up behind it: it finds one waiting, not one per burst.
    void aBusyTargetFindsOneEventNotAQueue()
    {
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching());
        std::atomic<bool> writing{true};
        std::thread writer([&writing, file = Folder() + "/storm.txt"] {
            for (int i = 0; writing; ++i) {
                MakeFile(file, i);
                QThread::msleep(20);
            }
        });
        // Ten burst delays and more without a look at the event queue.
        QThread::msleep(12 * CFileWatch::kBurstDelayMs);
        writing = false;
        writer.join();
        Pump(4 * CFileWatch::kBurstDelayMs);
        watch.StopWatching();
        QVERIFY(target.count >= 1);
        // The one waiting, and at most one for the last changes.
        QVERIFY2(target.count <= 2, qPrintable(QStringLiteral("%1 events piled up").arg(target.count)));
        ::unlink((Folder() + "/storm.txt").constData());
    }

    // The copy jobs write into a hidden temporary file and rename it at the
    // end: only the rename counts when hidden names are ignored.
    void hiddenNamesCanBeIgnored()
    {
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        watch.SetIgnoreHiddenNames(true);
        QVERIFY(watch.StartWatching());
        const QByteArray temporary = Folder() + "/.target.bin.Ab12Cd";
        QVERIFY(MakeFile(temporary, 512));
        QVERIFY(MakeFile(temporary, 1024));
        QCOMPARE(::chmod(temporary.constData(), 0600), 0);
        Pump(3 * CFileWatch::kBurstDelayMs);
        QCOMPARE(target.count, 0);
        QCOMPARE(::rename(temporary.constData(), (Folder() + "/target.bin").constData()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(target.count >= 1, 3000);
        watch.StopWatching();
        ::unlink((Folder() + "/target.bin").constData());
    }

    // A watch taken on another thread (where a folder that does not answer
    // may hold it) is handed to the watcher.
    void aWatchTakenElsewhereIsAdopted()
    {
        int fd = -1;
        std::thread([&fd, folder = Folder()] { fd = CFileWatch::TakeWatch(folder); }).join();
        QVERIFY(fd >= 0);
        QCOMPARE(CFileWatch::TakeWatch(Folder() + "/missing"), -1);
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching(fd));
        QVERIFY(MakeFile(Folder() + "/adopted.txt", 1));
        QTRY_VERIFY_WITH_TIMEOUT(target.count >= 1, 3000);
        watch.StopWatching();
        QVERIFY(!watch.StartWatching(-1));
        ::unlink((Folder() + "/adopted.txt").constData());
    }

    void changesBelowTheFolderAreNotPosted()
    {
        const QByteArray sub = Folder() + "/sub";
        QCOMPARE(::mkdir(sub.constData(), 0755), 0);
        QVERIFY(MakeFile(sub + "/old.txt", 1));
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching());
        QVERIFY(MakeFile(sub + "/new.txt", 5));
        QVERIFY(MakeFile(sub + "/old.txt", 7));
        QCOMPARE(::chmod(sub.constData(), 0700), 0);
        QCOMPARE(::unlink((sub + "/new.txt").constData()), 0);
        Pump(400);
        QCOMPARE(target.count, 0);
        // The same watch still sees the folder's own files.
        QVERIFY(MakeFile(Folder() + "/top.txt", 1));
        QTRY_VERIFY_WITH_TIMEOUT(target.count >= 1, 3000);
        watch.StopWatching();
        ::unlink((sub + "/old.txt").constData());
        ::rmdir(sub.constData());
        ::unlink((Folder() + "/top.txt").constData());
    }

    void withoutMessageOrTargetNothingIsPosted_data()
    {
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<int>("message");
        QTest::newRow("message 0") << true << 0;
        QTest::newRow("no target") << false << m_type;
    }

    void withoutMessageOrTargetNothingIsPosted()
    {
        QFETCH(bool, withTarget);
        QFETCH(int, message);
        EventCounter target(m_type);
        EventSpy spy(m_type, &target);
        CFileWatch watch;
        watch.SetWatchPath(Folder());
        watch.SetNotifyTarget(withTarget ? static_cast<QObject *>(&target) : nullptr, message);
        QVERIFY(watch.StartWatching());
        QVERIFY(watch.IsWatching());
        QVERIFY(MakeFile(Folder() + "/quiet.txt", 3));
        Pump(400);
        QCOMPARE(spy.count, 0);
        watch.StopWatching();
        ::unlink((Folder() + "/quiet.txt").constData());
    }

    void stoppingIsPromptAndIdleStopsDoNothing()
    {
        CFileWatch idle;
        idle.StopWatching();
        QVERIFY(!idle.IsWatching());

        CFileWatch watch;
        watch.SetWatchPath(Folder());
        QVERIFY(watch.StartWatching());
        QElapsedTimer timer;
        timer.start();
        watch.StopWatching();
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!watch.IsWatching());
        watch.StopWatching();
        // A new start after a completed stop watches again.
        QVERIFY(watch.StartWatching());
        QVERIFY(watch.IsWatching());
    }

    void aFolderThatCannotBeWatchedStartsAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("a file, not a folder") << "file";
        QTest::newRow("unreadable") << "unreadable";
    }

    void aFolderThatCannotBeWatchedStartsAtOnce()
    {
        QFETCH(QString, kind);
        QByteArray path = Folder() + "/gone";
        if (kind == QLatin1String("file")) {
            path = Folder() + "/plain.txt";
            QVERIFY(MakeFile(path, 1));
        } else if (kind == QLatin1String("unreadable")) {
            if (::geteuid() == 0)
                QSKIP("root reads every folder");
            path = Folder() + "/closed";
            QCOMPARE(::mkdir(path.constData(), 0), 0);
        }
        CFileWatch watch;
        watch.SetWatchPath(path);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!watch.StartWatching());
        QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!watch.IsWatching());
        ::unlink(path.constData());
        ::rmdir(path.constData());
    }

    void theFolderVanishingIsReported()
    {
        const QByteArray folder = Folder() + "/doomed";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        EventCounter target(m_type);
        CFileWatch watch;
        watch.SetWatchPath(folder);
        watch.SetNotifyTarget(&target, m_type);
        QVERIFY(watch.StartWatching());
        QCOMPARE(::rmdir(folder.constData()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(target.count >= 1, 3000);
        watch.StopWatching();
    }
};

KV_LOCAL_TEST_MAIN(FileWatchTests)

#include "file_watch_tests.moc"
