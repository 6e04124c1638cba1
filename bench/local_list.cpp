// The local file list in-process, on the offscreen platform with a settings
// folder of its own:
//
// 1. A folder of COUNT files (default 10,000): the time from choosing it to
//    its first rows and to its whole list, unsorted and sorted by each
//    column, against `ls -l` of the same folder in the same run (a process
//    that reads and formats the same entries).
// 2. A big folder of BIG files (default 100,000): first rows and whole list,
//    again against `ls -l`, and the longest pause of the user-interface
//    thread meanwhile (a 5 ms timer); a reload of the unchanged folder.
// 3. The longest pause while the big folder is shown and
//    - nothing happens (the baseline: the timer's own jitter on this machine),
//    - a download from kv-devsim at 115200 baud runs into it (DOWNLOAD bytes,
//      default 30,000, through the copy dialog as the program does),
//    - another process creates 1,000 files a second in it for 3 s (and how
//      long after the last one the list shows them all),
//    - the list is pointed at a folder on a FUSE mount whose calls hang
//      (tests/explorer/hanging_fs; skipped without it).
// 4. The time from a file created by another process to the list showing it,
//    in the big folder and in a small one (the watcher, its burst delay and
//    the reading).
//
// usage: bench_local_list [COUNT [RUNS [BIG [DOWNLOAD]]]]
#include "DevsimProcess.h"

#include "devicelink/kvsdk.h"
#include "explorer/DeviceFileEntry.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/local/QelExplorerView.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename Work>
double MedianMs(int runs, Work &&work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

double RealtimeSeconds()
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void MakeFiles(const QByteArray &folder, int count, const char *prefix = "file")
{
    std::srand(7);
    for (int i = 0; i < count; ++i) {
        const QByteArray path = folder + '/' + prefix + QByteArray::number(std::rand() % 1000000) + '_'
                                + QByteArray::number(i) + (i % 3 ? ".txt" : ".PNG");
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.constData());
            std::exit(1);
        }
        if (::ftruncate(fd, std::rand() % 5000000) != 0)
            std::perror("ftruncate");
        const timespec times[2] = {{1600000000 + std::rand() % 100000000, 0}, {1600000000 + std::rand() % 100000000, 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}

// Another process creates the file; it answers the moment it did so.
double CreateInChild(const QByteArray &path)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        const double at = RealtimeSeconds();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
        ssize_t written = ::write(pipeFds[1], &at, sizeof at);
        (void)written;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    double at = 0;
    ssize_t got = ::read(pipeFds[0], &at, sizeof at);
    (void)got;
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return at;
}

// The longest time the user-interface thread's event loop did not run a
// 5 ms timer, from Start to Longest.
class PauseMeter
{
public:
    PauseMeter()
    {
        m_ticker.setInterval(5);
        QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] {
            m_longest = std::max(m_longest, m_gap.restart() - 5);
        });
    }
    void Start()
    {
        m_longest = 0;
        m_gap.start();
        m_ticker.start();
    }
    qint64 Longest()
    {
        m_ticker.stop();
        return std::max(m_longest, m_gap.elapsed() - 5);
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_gap;
    qint64 m_longest = 0;
};

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop (sleeping between events, as the program's does)
// until the list has all rows of its reading.
void WaitForList(CQelExplorerView &list)
{
    if (!list.IsReading())
        return;
    QEventLoop loop;
    QObject::connect(&list, &CQelExplorerView::readingFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Fill {
    double firstRowsMs = -1;
    double wholeMs = 0;
    qint64 longestPauseMs = 0;
};

// Chooses folder in list (after an empty folder, so it is read from
// nothing) and runs the event loop until the list is complete.
Fill FillFresh(CQelExplorerView &list, const QByteArray &folder, const QByteArray &empty, PauseMeter &pauses)
{
    list.SetFolderSource([empty] { return empty; });
    list.FillFileList();
    WaitForList(list);
    Fill fill;
    list.SetFolderSource([folder] { return folder; });
    QElapsedTimer timer;
    const auto connection = QObject::connect(list.model(), &QAbstractItemModel::rowsInserted, &list, [&] {
        if (fill.firstRowsMs < 0)
            fill.firstRowsMs = double(timer.nsecsElapsed()) / 1e6;
    });
    pauses.Start();
    timer.start();
    list.FillFileList();
    WaitForList(list);
    fill.wholeMs = double(timer.nsecsElapsed()) / 1e6;
    fill.longestPauseMs = pauses.Longest();
    QObject::disconnect(connection);
    return fill;
}

double LsMs(const QByteArray &folder, int runs)
{
    const QByteArray ls = "ls -l '" + folder + "' > /dev/null";
    return MedianMs(runs, [&] {
        if (std::system(ls.constData()) != 0)
            std::fprintf(stderr, "ls failed\n");
    });
}

// A download from kv-devsim at 115200 baud into folder, through the copy
// dialog with the list as the window it tells after the file (as the
// program does); the longest pause meanwhile, or -1 when it did not run.
qint64 DownloadPause(CQelExplorerView &list, const QByteArray &folder, size_t bytes, PauseMeter &pauses)
{
    QTemporaryDir root;
    {
        std::ofstream out(root.filePath(QStringLiteral("down.bin")).toStdString(), std::ios::binary);
        out << std::string(bytes, 'd');
    }
    DevsimProcess devsim(ProgramFolder() + "/kv-devsim", {"--root", root.path().toStdString(), "--baud", "115200"});
    if (!devsim.ok()) {
        std::printf("  (kv-devsim did not start: no download)\n");
        return -1;
    }
    const QString port = QString::fromStdString(devsim.path());
    CKVExplorerDoc doc;
    doc.SetMainWindow(&list);
    doc.SetIdleInterval(60000);
    doc.SetPortSelection({[port] { return port; }, {}});
    InstallQtWaitHook(&list);
    doc.OnNewDocument();
    doc.OnConnect();
    qint64 longest = -1;
    if (doc.IsConnected()) {
        QList<DeviceFileEntry *> entries;
        for (DeviceFileEntry *entry : doc.Entries())
            if (entry->name == QLatin1String("down.bin"))
                entries.append(entry);
        list.SetFolderSource([folder] { return folder; });
        pauses.Start();
        QElapsedTimer timer;
        timer.start();
        list.ReceiveFilesFromDevice(entries, &doc);
        WaitForList(list);
        longest = pauses.Longest();
        const bool shown = list.RowOfName(QStringLiteral("down.bin")) >= 0;
        std::printf("  download of %zu bytes at 115200 baud: %.2f s, %s\n", bytes, double(timer.elapsed()) / 1000,
                    shown ? "shown in the list" : "NOT SHOWN");
        doc.OnConnect(); // disconnects
    } else {
        std::printf("  (no connection to kv-devsim: no download)\n");
    }
    RemoveQtWaitHook();
    ::unlink((folder + "/down.bin").constData());
    return longest;
}

} // namespace

int main(int argc, char *argv[])
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const int big = argc > 3 ? std::atoi(argv[3]) : 100000;
    const size_t download = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 30000;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int strings = 0;
    const KVStringResource *german = ExplorerGermanStrings(&strings);
    CStringTable::Instance().AddBuiltIn(german, strings);
    SetProfileName(kOrganization, kProfileName);

    const QByteArray empty = QFile::encodeName(scratch.filePath(QStringLiteral("empty")));
    ::mkdir(empty.constData(), 0755);
    const QByteArray folder = QFile::encodeName(scratch.filePath(QStringLiteral("files")));
    ::mkdir(folder.constData(), 0755);
    MakeFiles(folder, count);

    CQelExplorerView list;
    list.SetFolderSource([empty] { return empty; });
    list.OnInitialUpdate();
    list.resize(600, 400);
    list.show();
    QCoreApplication::processEvents();
    PauseMeter pauses;

    // 1. The folder of COUNT files.
    const double lsMs = LsMs(folder, runs);
    std::printf("folder of %d files (median of %d runs)\n", count, runs);
    std::printf("  ls -l                                  %8.1f ms\n", lsMs);
    const auto fillRuns = [&](const char *label) {
        std::vector<double> first, whole, pause;
        for (int i = 0; i < runs; ++i) {
            const Fill fill = FillFresh(list, folder, empty, pauses);
            first.push_back(fill.firstRowsMs);
            whole.push_back(fill.wholeMs);
            pause.push_back(double(fill.longestPauseMs));
        }
        std::printf("  %-22s first rows %6.1f ms, whole list %7.1f ms (%.1f x ls -l), longest pause %4.0f ms\n",
                    label, Median(first), Median(whole), Median(whole) / lsMs, Median(pause));
    };
    fillRuns("unsorted");
    const char *names[] = {"by name", "by size", "by modified"};
    for (int column = 0; column < 3; ++column) {
        bool ascending = true;
        const double sortMs = MedianMs(runs, [&] {
            // Alternating directions, so every run really reorders.
            list.SortByColumn(column, ascending);
            ascending = !ascending;
        });
        list.SortByColumn(column, true);
        std::printf("  sort %-17s %8.1f ms\n", names[column], sortMs);
        fillRuns(names[column]);
    }

    // 2. The big folder, sorted by name.
    const QByteArray bigFolder = QFile::encodeName(scratch.filePath(QStringLiteral("big")));
    ::mkdir(bigFolder.constData(), 0755);
    MakeFiles(bigFolder, big, "big");
    list.SortByColumn(0, true);
    const double bigLsMs = LsMs(bigFolder, 3);
    const Fill bigFill = FillFresh(list, bigFolder, empty, pauses);
    std::printf("folder of %d files, sorted by name\n", list.topLevelItemCount());
    std::printf("  ls -l                                  %8.1f ms\n", bigLsMs);
    std::printf("  chosen -> first rows %.1f ms, whole list %.1f ms (%.1f x ls -l), longest pause %lld ms\n",
                bigFill.firstRowsMs, bigFill.wholeMs, bigFill.wholeMs / bigLsMs, (long long)bigFill.longestPauseMs);
    {
        pauses.Start();
        QElapsedTimer timer;
        timer.start();
        list.FillFileList();
        WaitForList(list);
        std::printf("  reload of the unchanged folder %.1f ms, longest pause %lld ms\n",
                    double(timer.nsecsElapsed()) / 1e6, (long long)pauses.Longest());
    }

    // 3. Longest pauses while the big folder is shown.
    std::printf("longest pause of the user-interface thread, folder of %d files shown:\n", list.topLevelItemCount());
    pauses.Start();
    Pump(2000);
    std::printf("  nothing happening (baseline, 2 s)      %4lld ms\n", (long long)pauses.Longest());
    const qint64 downloadPause = DownloadPause(list, bigFolder, download, pauses);
    if (downloadPause >= 0)
        std::printf("  a download into the folder             %4lld ms\n", (long long)downloadPause);
    {
        // Another process: 1,000 new files a second for 3 s.
        const int total = 3000;
        pauses.Start();
        const pid_t child = ::fork();
        if (child == 0) {
            timespec next;
            ::clock_gettime(CLOCK_MONOTONIC, &next);
            for (int i = 0; i < total; ++i) {
                const QByteArray path = bigFolder + "/storm" + QByteArray::number(i) + ".txt";
                const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
                next.tv_nsec += 1000000;
                if (next.tv_nsec >= 1000000000) {
                    next.tv_nsec -= 1000000000;
                    ++next.tv_sec;
                }
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
            ::_exit(0);
        }
        QElapsedTimer timer;
        timer.start();
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0)
            Pump(5);
        const double createdMs = double(timer.nsecsElapsed()) / 1e6;
        while (list.topLevelItemCount() < big + total && timer.elapsed() < createdMs + 10000)
            Pump(5);
        const qint64 longest = pauses.Longest();
        std::printf("  another process creating 1,000 files/s %4lld ms  (%d files in %.0f ms; all shown %.0f ms "
                    "after the last: %s)\n",
                    (long long)longest, total, createdMs, double(timer.nsecsElapsed()) / 1e6 - createdMs,
                    list.topLevelItemCount() == big + total ? "yes" : "NO");
    }
#ifdef KV_HANGING_FS
    {
        const QString mountPoint = scratch.filePath(QStringLiteral("mount"));
        ::mkdir(QFile::encodeName(mountPoint).constData(), 0755);
        QProcess fs;
        fs.start(QStringLiteral(KV_HANGING_FS), {mountPoint, QStringLiteral("60000")});
        fs.waitForReadyRead(5000);
        if (fs.readLine().trimmed() == "ready") {
            fs.write("hang\n");
            fs.waitForBytesWritten();
            fs.waitForReadyRead(5000);
            fs.readLine();
            const QByteArray hung = QFile::encodeName(mountPoint);
            list.SetFolderSource([hung] { return hung; });
            pauses.Start();
            QElapsedTimer timer;
            timer.start();
            list.FillFileList();
            const double callMs = double(timer.nsecsElapsed()) / 1e6;
            Pump(2000);
            std::printf("  a folder whose mount hangs (2 s)       %4lld ms  (choosing it took %.1f ms; the list "
                        "%s)\n",
                        (long long)pauses.Longest(), callMs,
                        list.IsShowingWaitNote() ? "says that it waits" : "DOES NOT SAY THAT IT WAITS");
            list.SetFolderSource([bigFolder] { return bigFolder; });
            fs.write("answer\n");
            fs.closeWriteChannel();
            fs.waitForFinished(10000);
        } else {
            std::printf("  (no FUSE mount here: no hung folder)\n");
            fs.kill();
            fs.waitForFinished();
        }
    }
#endif

    // 4. Creation by another process to the row in the list.
    const QByteArray small = QFile::encodeName(scratch.filePath(QStringLiteral("small")));
    ::mkdir(small.constData(), 0755);
    MakeFiles(small, 10);
    for (const QByteArray &watched : {bigFolder, small}) {
        FillFresh(list, watched, empty, pauses);
        std::vector<double> latencies;
        const int samples = 20;
        for (int i = 0; i < samples; ++i) {
            const QString name = QStringLiteral("new%1.txt").arg(i);
            const double created = CreateInChild(watched + '/' + name.toLatin1());
            QElapsedTimer limit;
            limit.start();
            while (list.RowOfName(name) < 0 && limit.elapsed() < 8000)
                Pump(5);
            if (list.RowOfName(name) < 0) {
                std::printf("  %s did not appear within 8 s\n", qPrintable(name));
                continue;
            }
            latencies.push_back((RealtimeSeconds() - created) * 1000.0);
            Pump(2 * CFileWatch::kBurstDelayMs);
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty())
            std::printf("created by another process -> shown in a folder of %d files (%zu samples):\n"
                        "  median %.1f ms, min %.1f ms, max %.1f ms (the watcher waits %d ms after a change)\n",
                        list.topLevelItemCount(), latencies.size(), Median(latencies), latencies.front(),
                        latencies.back(), CFileWatch::kBurstDelayMs);
    }
    return 0;
}
