// The local file list against a folder of 10,000 files: filling the list and
// sorting it by each column, compared in the same run with `ls -l` of the same
// folder (a process that reads and formats the same entries). Then the time
// from a file created by another process to the list showing it (the watcher,
// its burst delay and the reload).
//
// Runs on the offscreen platform with a settings folder of its own.
#include "explorer/local/QelExplorerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

void MakeFiles(const QByteArray &folder, int count)
{
    std::srand(7);
    for (int i = 0; i < count; ++i) {
        const QByteArray path = folder + "/file" + QByteArray::number(std::rand() % 1000000) + '_'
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

} // namespace

int main(int argc, char *argv[])
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    const QByteArray folder = QFile::encodeName(scratch.filePath(QStringLiteral("files")));
    ::mkdir(folder.constData(), 0755);
    MakeFiles(folder, count);

    CQelExplorerView list;
    list.SetFolderSource([folder] { return folder; });
    list.OnInitialUpdate();
    list.resize(600, 400);
    list.show();
    QCoreApplication::processEvents();

    const QByteArray ls = "ls -l '" + folder + "' > /dev/null";
    const double lsMs = MedianMs(runs, [&] {
        if (std::system(ls.constData()) != 0)
            std::fprintf(stderr, "ls failed\n");
    });
    const double fillMs = MedianMs(runs, [&] { list.FillFileList(); });
    std::printf("folder of %d files (median of %d runs)\n", list.topLevelItemCount(), runs);
    std::printf("  ls -l                         %8.1f ms\n", lsMs);
    std::printf("  fill the list (unsorted)      %8.1f ms  (%.1f x ls -l)\n", fillMs, fillMs / lsMs);
    const char *names[] = {"name", "size", "modified"};
    for (int column = 0; column < 3; ++column) {
        bool ascending = true;
        const double sortMs = MedianMs(runs, [&] {
            // Alternating directions, so every run really reorders.
            list.SortByColumn(column, ascending);
            ascending = !ascending;
        });
        const double fillSortedMs = MedianMs(runs, [&] { list.FillFileList(); });
        std::printf("  sort by %-8s              %8.1f ms;  fill sorted by it %8.1f ms (%.1f x ls -l)\n",
                    names[column], sortMs, fillSortedMs, fillSortedMs / lsMs);
    }

    // Creation by another process to the row in the list, in the big
    // folder and in a small one.
    const QByteArray small = QFile::encodeName(scratch.filePath(QStringLiteral("small")));
    ::mkdir(small.constData(), 0755);
    MakeFiles(small, 10);
    for (const QByteArray &watched : {folder, small}) {
        list.SetFolderSource([watched] { return watched; });
        std::vector<double> latencies;
        const int samples = 20;
        for (int i = 0; i < samples; ++i) {
            list.FillFileList();
            QCoreApplication::processEvents();
            const QString name = QStringLiteral("new%1.txt").arg(i);
            const double created = CreateInChild(watched + '/' + name.toLatin1());
            QElapsedTimer limit;
            limit.start();
            while (list.RowOfName(name) < 0 && limit.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (list.RowOfName(name) < 0) {
                std::printf("  %s did not appear within 5 s\n", qPrintable(name));
                continue;
            }
            latencies.push_back((RealtimeSeconds() - created) * 1000.0);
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
