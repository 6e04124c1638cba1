// The explorer's copy jobs against kv-devsim: a file down and up through the
// copy dialog and its worker (512-byte blocks), unpaced against the
// library's whole-file copies in the same run, and paced at 19200 baud as a
// fraction of the line's 1920 bytes per second. While each job runs, a 5 ms
// timer on the user-interface thread measures how long its event loop was
// blocked at most.
//
// usage: bench_transfer [UNPACED_BYTES [PACED_BYTES]]
//   defaults 1048576 and 65536: a paced 1 MiB takes about nine minutes per
//   direction, so the paced run uses the smaller file unless told otherwise.
#include "DevsimProcess.h"

#include "devicelink/kvsdk.h"
#include "explorer/DeviceFileEntry.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/transfer/CopyFilesDlg.h"
#include "ui_shared/Profile.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr double kLineLimit = 19200 / 10.0;  // bytes per second

std::string RandomBytes(size_t size)
{
    std::mt19937 random(42);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Run {
    double seconds = 0;
    qint64 maxGapMs = 0;
    bool ok = false;
};

// Runs one job through the dialog, timing it and the longest pause of the
// user-interface thread's event loop meanwhile.
template <typename Setup>
Run TimeJob(CKVExplorerDoc &doc, QWidget &window, int mode, Setup &&setup)
{
    Run run;
    CCopyFilesDlg dialog(&window);
    setup(dialog);
    QElapsedTimer gap;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        run.maxGapMs = std::max(run.maxGapMs, gap.restart() - 5);
    });
    const auto t0 = std::chrono::steady_clock::now();
    gap.start();
    ticker.start();
    dialog.RunJob(&window, &doc, mode);
    ticker.stop();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.ok = !dialog.Failed();
    return run;
}

bool RunMode(const char *label, size_t bytes, const std::vector<std::string> &extra, bool paced)
{
    QTemporaryDir root, local;
    const fs::path rootPath = root.path().toStdString(), localPath = local.path().toStdString();
    const std::string content = RandomBytes(bytes);
    std::ofstream(rootPath / "down.bin", std::ios::binary) << content;
    std::ofstream(localPath / "up.bin", std::ios::binary) << content;

    std::vector<std::string> args = {"--root", rootPath.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    DevsimProcess devsim(ProgramFolder() + "/kv-devsim", args);
    if (!devsim.ok()) {
        std::fprintf(stderr, "kv-devsim did not start\n");
        return false;
    }
    const QString port = QString::fromStdString(devsim.path());
    QWidget window;
    CKVExplorerDoc doc;
    doc.SetMainWindow(&window);
    doc.SetIdleInterval(60000);
    doc.SetPortSelection({[port] { return port; }, {}});
    InstallQtWaitHook(&window);
    doc.OnNewDocument();
    doc.OnConnect();
    if (!doc.IsConnected()) {
        std::fprintf(stderr, "no connection to %s\n", devsim.path().c_str());
        RemoveQtWaitHook();
        return false;
    }
    QList<DeviceFileEntry *> entries;
    for (DeviceFileEntry *entry : doc.Entries())
        if (entry->name == QLatin1String("down.bin"))
            entries.append(entry);

    const Run down = TimeJob(doc, window, 1, [&](CCopyFilesDlg &dialog) {
        dialog.SetDeviceEntries(entries);
        dialog.SetLocalFolder(QFile::encodeName(local.path()));
    });
    const bool downOk = down.ok && ReadAll(localPath / "down.bin") == content;
    const Run up = TimeJob(doc, window, 2, [&](CCopyFilesDlg &dialog) {
        auto *item = new CQelExplorerItem;
        item->name = QStringLiteral("up.bin");
        item->rawName = "up.bin";
        item->size = std::int32_t(bytes);
        item->modified = std::time(nullptr);
        dialog.SetLocalItems({item});
        dialog.SetLocalFolder(QFile::encodeName(local.path()));
    });
    const bool upOk = up.ok && ReadAll(rootPath / "up.bin") == content;

    const auto rate = [bytes](const Run &run) { return double(bytes) / run.seconds; };
    std::printf("%-8s %8zu bytes  down %7.3f s %9.0f B/s  max UI pause %3lld ms  %s\n", label, bytes, down.seconds,
                rate(down), (long long)down.maxGapMs, downOk ? "ok" : "FAILED");
    std::printf("%-8s %8zu bytes  up   %7.3f s %9.0f B/s  max UI pause %3lld ms  %s\n", label, bytes, up.seconds,
                rate(up), (long long)up.maxGapMs, upOk ? "ok" : "FAILED");
    if (paced) {
        std::printf("%-8s line use: down %.1f %%, up %.1f %% of %.0f B/s\n", label, 100 * rate(down) / kLineLimit,
                    100 * rate(up) / kLineLimit, kLineLimit);
    } else {
        // The library's own whole-file copies over the same link, on a thread
        // of their own like the job's worker (the user-interface thread's
        // wait hook would otherwise run between the blocks).
        const fs::path libDown = localPath / "lib-down.bin";
        int r1 = -1, r2 = -1;
        double libDownSeconds = 0, libUpSeconds = 0;
        std::thread library([&] {
            auto t0 = std::chrono::steady_clock::now();
            r1 = CopyFileFromDevice(doc.Link(), "down.bin", libDown.c_str());
            libDownSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            t0 = std::chrono::steady_clock::now();
            r2 = CopyFileToDevice(doc.Link(), (localPath / "up.bin").c_str(), "lib-up.bin");
            libUpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
        library.join();
        // The same 512-byte blocks through the library's block calls alone:
        // what the job adds to each block.
        double rawDownSeconds = 0, rawUpSeconds = 0;
        std::thread raw([&] {
            std::vector<unsigned char> block(512);
            auto t0 = std::chrono::steady_clock::now();
            if (OpenDeviceFileForRead(doc.Link(), "down.bin") == 0) {
                while (ReadDeviceFileBlock(doc.Link(), block.data(), 512) == 512) {
                }
                CloseDeviceFile(doc.Link());
            }
            rawDownSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            t0 = std::chrono::steady_clock::now();
            if (OpenDeviceFileForWrite(doc.Link(), "raw-up.bin") == 0) {
                for (size_t done = 0; done < content.size(); done += 512)
                    WriteDeviceFileBlock(doc.Link(), reinterpret_cast<const unsigned char *>(content.data() + done),
                                         int(std::min<size_t>(512, content.size() - done)));
                CloseDeviceFile(doc.Link());
            }
            rawUpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
        raw.join();
        std::printf("%-8s 512-byte block calls alone: down %.3f s, up %.3f s; job / block calls speed: down %.2f, up %.2f\n",
                    label, rawDownSeconds, rawUpSeconds, rawDownSeconds / down.seconds, rawUpSeconds / up.seconds);
        std::printf("%-8s library: down %.3f s, up %.3f s %s; job / library speed: down %.2f, up %.2f\n", label,
                    libDownSeconds, libUpSeconds, r1 == 0 && r2 == 0 ? "ok" : "FAILED", libDownSeconds / down.seconds,
                    libUpSeconds / up.seconds);
    }
    doc.OnConnect();  // disconnects
    RemoveQtWaitHook();
    return downOk && upOk;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    QApplication application(argc, argv);
    int count = 0;
    const KVStringResource *german = ExplorerGermanStrings(&count);
    CStringTable::Instance().AddBuiltIn(german, count);
    SetProfileName(kOrganization, kProfileName);

    const size_t unpaced = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1048576;
    const size_t paced = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 65536;
    bool ok = RunMode("unpaced", unpaced, {}, false);
    ok = RunMode("19200", paced, {"--baud", "19200"}, true) && ok;
    return ok ? 0 : 1;
}
