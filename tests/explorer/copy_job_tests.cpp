// Copy jobs between the simulated device and local folders, through the
// copy dialog as the program runs it: progress, the retry of a refused
// block, cancel, failures and their one message, the names the device
// gives, the folder an upload lands in, and files dropped by another program.
#include "GuiTestMain.h"

#include "DemoFileSystem.h"
#include "DeviceSimulator.h"
#include "PtyDeviceServer.h"

#include "explorer/DeviceFileEntry.h"
#include "explorer/ExplorerMessages.h"
#include "explorer/ExplorerResources.h"
#include "explorer/ExplorerSettings.h"
#include "explorer/ExplorerStrings.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerView.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/local/QelExplorerView.h"
#include "explorer/transfer/CopyFilesDlg.h"
#include "explorer/transfer/TransferCommands.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kOpenForWrite = 0x14;
constexpr uint8_t kSeek = 0x16;
constexpr uint8_t kReadBlock = 0x17;
constexpr uint8_t kOpenForRead = 0x13;
constexpr uint8_t kDelete = 0x19;

std::string Pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

QStringList FolderNames(const fs::path &folder)
{
    QStringList names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.append(QString::fromStdString(entry.path().filename().string()));
    names.sort();
    return names;
}

// What the dialog showed, message by message.
struct Shown {
    QList<qint64> positions;   // lower bar, consecutive repeats dropped
    QList<qint64> filesDone;   // upper bar, consecutive repeats dropped
    QStringList fileTexts;
    QString lastCountText;
    int upperMaximum = 0;
};

} // namespace

class CopyJobTests : public QObject
{
    Q_OBJECT

private:
    fs::path m_root;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<kvsim::DeviceSimulator> m_sim;
    std::unique_ptr<kvsim::PtyDeviceServer> m_server;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<CKVExplorerDoc> m_doc;
    CKVExplorerView *m_view = nullptr;
    QStringList m_messages;

    fs::path Local() const { return fs::path(m_local->path().toStdString()); }

    void StartSession(int baud = 0)
    {
        m_server = std::make_unique<kvsim::PtyDeviceServer>(*m_sim, kvsim::PtyServerOptions{.baud = baud});
        QVERIFY(m_server->Start());
        const QString port = QString::fromStdString(m_server->SlavePath());
        m_window = std::make_unique<QWidget>();
        m_doc = std::make_unique<CKVExplorerDoc>();
        m_doc->SetMainWindow(m_window.get());
        m_doc->SetIdleInterval(60000);
        m_doc->SetPortSelection({[port] { return port; }, {}});
        m_view = new CKVExplorerView(m_doc.get(), m_window.get());
        InstallQtWaitHook(m_window.get());
        QVERIFY(m_doc->OnNewDocument());
        m_doc->OnConnect();
        QVERIFY(m_doc->IsConnected());
        m_sim->ClearRequests();
    }

    QList<QByteArray> Payloads(uint8_t command) const
    {
        QList<QByteArray> payloads;
        for (const kvsim::Request &request : m_sim->Requests())
            if (request.command == command)
                payloads.append(QByteArray(reinterpret_cast<const char *>(request.payload.data()),
                                           qsizetype(request.payload.size())));
        return payloads;
    }

    static void Record(CCopyFilesDlg &dialog, Shown &shown)
    {
        QObject::connect(&dialog, &CCopyFilesDlg::ProgressShown, &dialog, [&dialog, &shown](const CopyProgress &p) {
            if (shown.positions.isEmpty() || shown.positions.last() != p.filePosition)
                shown.positions.append(p.filePosition);
            if (shown.filesDone.isEmpty() || shown.filesDone.last() != p.filesDone)
                shown.filesDone.append(p.filesDone);
            if (!p.fileText.isEmpty() && (shown.fileTexts.isEmpty() || shown.fileTexts.last() != p.fileText))
                shown.fileTexts.append(p.fileText);
            shown.lastCountText = dialog.CountLabel()->text();
            shown.upperMaximum = dialog.CountBar()->maximum();
        });
    }

    // A download of the current device folder's entries named names.
    bool Download(const QStringList &names, const QByteArray &folder, Shown *shown = nullptr)
    {
        QList<DeviceFileEntry *> entries;
        for (DeviceFileEntry *entry : m_doc->Entries())
            if (names.contains(entry->name))
                entries.append(entry);
        CCopyFilesDlg dialog(m_window.get());
        if (shown)
            Record(dialog, *shown);
        dialog.SetDeviceEntries(entries);
        dialog.SetLocalFolder(folder);
        dialog.RunJob(m_window.get(), m_doc.get(), 1);
        return !dialog.Failed();
    }

    QList<CQelExplorerItem *> LocalItems(const QStringList &names)
    {
        QList<CQelExplorerItem *> items;
        for (const QString &name : names) {
            auto *item = new CQelExplorerItem;
            item->name = name;
            item->rawName = name.toUtf8();
            item->size = std::int32_t(fs::file_size(Local() / name.toStdString()));
            item->modified = 1700000000;
            items.append(item);
        }
        return items;
    }

private slots:
    void initTestCase()
    {
        int count = 0;
        const KVStringResource *german = ExplorerGermanStrings(&count);
        CStringTable::Instance().AddBuiltIn(german, count);
    }

    void init()
    {
        SetProfileName(kOrganization, kProfileName);
        QSettings().clear();
        WriteProfileInt(kSectionPort, kKeyPortTimeout, 1000);
        m_messages.clear();
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon) { m_messages.append(text); };
        m_root = fs::temp_directory_path() / ("kv-copy-" + std::to_string(::getpid()) + "-" + QTest::currentTestFunction());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        std::string error;
        QVERIFY2(kvsim::PrepareDeviceRoot(m_root.string(), false, error), error.c_str());
        m_sim = std::make_unique<kvsim::DeviceSimulator>(kvsim::SimConfig{.root = m_root.string()});
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
    }

    void cleanup()
    {
        RemoveQtWaitHook();
        m_view = nullptr;
        m_window.reset();
        m_doc.reset();
        if (m_server)
            m_server->Stop();
        m_server.reset();
        m_sim.reset();
        ResetShellServices();
        fs::remove_all(m_root);
        m_local.reset();
    }

    // ---- downloads ----------------------------------------------------------

    void downloadShowsProgressPerBlockAndPerFile()
    {
        WriteAll(m_root / "A.txt", Pattern(1000, 'a'));
        WriteAll(m_root / "B.txt", Pattern(512, 'b'));
        StartSession();
        Shown shown;
        QVERIFY(Download({"A.txt", "B.txt"}, m_local->path().toUtf8(), &shown));

        QCOMPARE(ReadAll(Local() / "A.txt"), Pattern(1000, 'a'));
        QCOMPARE(ReadAll(Local() / "B.txt"), Pattern(512, 'b'));
        // A: 0 -> 512 -> 1000 (its short last block ends it); B: 0 -> 512.
        QCOMPARE(shown.positions, (QList<qint64>{0, 512, 1000, 0, 512}));
        QCOMPARE(shown.filesDone, (QList<qint64>{0, 1, 2}));
        QCOMPARE(shown.lastCountText, QStringLiteral("2 von 2 Dateien kopiert"));
        QCOMPARE(shown.fileTexts, (QStringList{"Kopiere <A.txt> (0:00)", "Kopiere <B.txt> (0:00)"}));
        // The 512-byte file needs a second read that answers 0 bytes.
        QCOMPARE(Payloads(kReadBlock).size(), 4);
        QVERIFY(m_messages.isEmpty());
        // The device's modification time comes along.
        const DeviceFileEntry *a = nullptr;
        for (const DeviceFileEntry *entry : m_doc->Entries())
            if (entry->name == QLatin1String("A.txt"))
                a = entry;
        QVERIFY(a);
        struct stat st {};
        QCOMPARE(::stat((Local() / "A.txt").c_str(), &st), 0);
        QCOMPARE(std::time_t(st.st_mtime), ParseModifiedTime(a->modified));
        // A new file gets the usual mode, not the temporary file's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(st.st_mode & 0777, 0666 & ~mask);
        QVERIFY(FolderNames(Local()) == (QStringList{"A.txt", "B.txt"}));
    }

    void downloadKeepsTheDevicesNameBytes()
    {
        // A name that is no UTF-8 (Latin-1 "Mrz" with a-umlaut) is shown
        // readably; the copy must still ask the device for its own bytes
        // and keep them as the local file's name.
        const std::string latin1 = "M\xe4rz.txt";
        WriteAll(m_root / latin1, Pattern(700, 'm'));
        StartSession();
        QVERIFY(Download({QStringLiteral("M\u00e4rz.txt")}, m_local->path().toUtf8()));
        QCOMPARE(Payloads(kOpenForRead).size(), 1);
        QVERIFY(Payloads(kOpenForRead).first().contains(QByteArray("M\xe4rz.txt")));
        QCOMPARE(ReadAll(Local() / latin1), Pattern(700, 'm'));
        QVERIFY(m_messages.isEmpty());
    }

    void refusedBlockIsRepositionedAndReadAgain()
    {
        WriteAll(m_root / "C.bin", Pattern(1500, 'c'));
        StartSession();
        m_sim->InjectFault({kvsim::FaultKind::FailBlock, 1});
        QVERIFY(Download({"C.bin"}, m_local->path().toUtf8()));
        QCOMPARE(ReadAll(Local() / "C.bin"), Pattern(1500, 'c'));
        QCOMPARE(Payloads(kSeek).size(), 1);
        QVERIFY(m_messages.isEmpty());
    }

    // A download that fails leaves an existing file of that name as it was
    // and no temporary file behind; the job reports once and stops.
    void failedDownloadKeepsTheOldFileAndStops()
    {
        WriteAll(m_root / "D.bin", Pattern(3000, 'd'));
        WriteAll(m_root / "E.bin", Pattern(10, 'e'));
        WriteAll(Local() / "D.bin", "old content");
        StartSession();
        m_sim->InjectFault({kvsim::FaultKind::FailBlock, -1});
        QVERIFY(!Download({"D.bin", "E.bin"}, m_local->path().toUtf8()));
        QCOMPARE(ReadAll(Local() / "D.bin"), std::string("old content"));
        QCOMPARE(FolderNames(Local()), QStringList{"D.bin"});
        // The first read and five repositioned ones, then the job stops.
        QCOMPARE(Payloads(kReadBlock).size(), 6);
        QCOMPARE(Payloads(kOpenForRead).size(), 1);
        QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
    }

    void folderThatTakesNoFilesFailsOnTheFirstFile()
    {
        WriteAll(m_root / "F.txt", "f");
        WriteAll(m_root / "G.txt", "g");
        StartSession();
        // Root writes anywhere it may; /proc takes no new files from anyone.
        QByteArray folder = m_local->path().toUtf8();
        if (::geteuid() == 0)
            folder = "/proc";
        else
            fs::permissions(Local(), fs::perms::owner_read | fs::perms::owner_exec);
        QVERIFY(!Download({"F.txt", "G.txt"}, folder));
        fs::permissions(Local(), fs::perms::owner_all);
        QVERIFY(Payloads(kOpenForRead).isEmpty());
        QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
    }

    void hostileDeviceNameIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("parent path") << QStringLiteral("../escaped.txt");
        QTest::newRow("sub path") << QStringLiteral("sub/inner.txt");
        QTest::newRow("absolute") << QStringLiteral("/tmp/kv-absolute.txt");
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void hostileDeviceNameIsRefused()
    {
        QFETCH(QString, name);
        StartSession();
        // Folders that a name taken as a path would write into.
        const fs::path target = Local() / "target";
        fs::create_directories(target / "sub");
        fs::create_directories(target / "tmp");
        DeviceFileEntry entry{name, DeviceNameBytes(name), 10, QStringLiteral("01.02.2024 12:34")};
        CCopyFilesDlg dialog(m_window.get());
        dialog.SetDeviceEntries({&entry});
        dialog.SetLocalFolder(QByteArray::fromStdString(target.string()));
        dialog.RunJob(m_window.get(), m_doc.get(), 1);
        QVERIFY(dialog.Failed());
        QVERIFY(Payloads(kOpenForRead).isEmpty());
        for (const auto &file : fs::recursive_directory_iterator(Local()))
            QVERIFY2(!file.is_regular_file(), file.path().c_str());
        QVERIFY(!fs::exists("/tmp/kv-absolute.txt"));
        QCOMPARE(m_messages.size(), 1);
    }

    void modifiedTextParsesWithDefaults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("full") << QStringLiteral("15.01.2024 13:45") << QDateTime(QDate(2024, 1, 15), QTime(13, 45));
        QTest::newRow("date only") << QStringLiteral("15.01.2024") << QDateTime(QDate(2024, 1, 15), QTime(0, 0));
        QTest::newRow("no year") << QStringLiteral("15.03 08:05") << QDateTime(QDate(2000, 3, 15), QTime(8, 5));
        QTest::newRow("empty") << QString() << QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        QTest::newRow("leading dot keeps the day") << QStringLiteral(".5.2024") << QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        QTest::newRow("month 13") << QStringLiteral("01.13.2024 10:00") << QDateTime();
    }

    void modifiedTextParsesWithDefaults()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::time_t time = ParseModifiedTime(text);
        if (!expected.isValid())
            QCOMPARE(time, std::time_t(-1));
        else
            QCOMPARE(QDateTime::fromSecsSinceEpoch(time), expected);
    }

    // A job of more files than 16 bits count still shows where it is.
    void upperBarCountsBeyondSixteenBits()
    {
        CCopyFilesDlg dialog;
        CopyProgress progress;
        progress.fileCount = 70000;
        progress.filesDone = 69999;
        progress.fileSize = 3000000;
        progress.filePosition = 2500000;
        dialog.ShowProgress(progress);
        QCOMPARE(dialog.CountBar()->maximum(), 70000);
        QCOMPARE(dialog.CountBar()->value(), 69999);
        QCOMPARE(dialog.FileBar()->maximum(), 3000000);
        QCOMPARE(dialog.FileBar()->value(), 2500000);
    }

    // ---- uploads ------------------------------------------------------------

    void cancelDuringSecondUploadDeletesItAndSkipsTheThird()
    {
        for (const char *name : {"one.bin", "two.bin", "three.bin"})
            WriteAll(Local() / name, Pattern(6000, name[0]));
        StartSession(115200);
        CCopyFilesDlg dialog(m_window.get());
        bool clicked = false;
        connect(&dialog, &CCopyFilesDlg::ProgressShown, &dialog, [&](const CopyProgress &p) {
            if (!clicked && p.filesDone == 1 && p.filePosition >= 1024) {
                clicked = true;
                QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            }
        });
        dialog.SetLocalItems(LocalItems({"one.bin", "two.bin", "three.bin"}));
        dialog.SetLocalFolder(m_local->path().toUtf8());
        dialog.RunJob(m_view, m_doc.get(), 2);
        QVERIFY(clicked);
        QVERIFY(dialog.Failed());
        QCOMPARE(ReadAll(m_root / "one.bin"), Pattern(6000, 'o'));
        QVERIFY(!fs::exists(m_root / "two.bin"));
        QVERIFY(!fs::exists(m_root / "three.bin"));
        QCOMPARE(Payloads(kOpenForWrite), (QList<QByteArray>{"one.bin", "two.bin"}));
        QCOMPARE(Payloads(kDelete), QList<QByteArray>{"two.bin"});
        QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
    }

    void firmwareUploadLandsInTheSystemFolder()
    {
        WriteAll(Local() / "Update.cry", Pattern(700, 'u'));
        StartSession();
        m_doc->OnFolderCommand(ID_FOLDER_LOG);
        QCOMPARE(m_doc->CurrentFolder(), int(ID_FOLDER_LOG));
        CopyLocalFilesToDevice(LocalItems({"Update.cry"}), m_local->path().toUtf8(), m_doc.get(), m_view);
        QCOMPARE(ReadAll(m_root / "FW" / "Update.cry"), Pattern(700, 'u'));
        // The listing that follows shows the system folder, and its button is marked.
        QCOMPARE(m_doc->CurrentFolder(), int(ID_FOLDER_SYSTEM));
        CCmdUI ui(ID_FOLDER_SYSTEM);
        QVERIFY(m_doc->OnCmdMsg(ID_FOLDER_SYSTEM, &ui));
        QVERIFY(ui.IsChecked());
        QStringList names;
        for (const DeviceFileEntry *entry : m_doc->Entries())
            names.append(entry->name);
        QCOMPARE(names, QStringList{"Update.cry"});
        QVERIFY(m_messages.isEmpty());
    }

    void uploadTextCountsTheSecondsOfTheFile()
    {
        WriteAll(Local() / "slow.txt", Pattern(100, 's'));
        StartSession();
        CCopyFilesDlg dialog(m_window.get());
        Shown shown;
        Record(dialog, shown);
        std::int64_t now = 5000;
        dialog.SetClock([&now] { const std::int64_t t = now; now += 75000; return t; });
        dialog.SetLocalItems(LocalItems({"slow.txt"}));
        dialog.SetLocalFolder(m_local->path().toUtf8());
        dialog.RunJob(m_view, m_doc.get(), 2);
        QVERIFY(!dialog.Failed());
        QCOMPARE(shown.fileTexts, (QStringList{"Kopiere <slow.txt> (0:00)", "Kopiere <slow.txt> (1:15)"}));
        QCOMPARE(ReadAll(m_root / "slow.txt"), Pattern(100, 's'));
    }

    // 32790 copies the selected device files into the folder the local list
    // shows, 32786 the selected local files into the device; both lists show
    // the result.
    void copyCommandsRunBetweenTheTwoLists()
    {
        WriteAll(m_root / "Device.txt", Pattern(700, 'd'));
        WriteAll(Local() / "Local.txt", Pattern(1200, 'l'));
        StartSession();
        auto *local = new CQelExplorerView(m_window.get());
        const QByteArray folder = m_local->path().toUtf8();
        local->SetFolderSource([folder] { return folder; });
        local->OnInitialUpdate();
        ConnectTransfers(m_view, local, m_doc.get());
        QTRY_VERIFY(m_view->topLevelItemCount() > 0);

        for (int row = 0; row < m_view->topLevelItemCount(); ++row)
            m_view->topLevelItem(row)->setSelected(m_view->topLevelItem(row)->text(0) == QLatin1String("Device.txt"));
        m_view->OnCopyFromDevice();
        QCOMPARE(ReadAll(Local() / "Device.txt"), Pattern(700, 'd'));
        QTRY_VERIFY(local->RowOfName(QStringLiteral("Device.txt")) >= 0);

        local->clearSelection();
        local->topLevelItem(local->RowOfName(QStringLiteral("Local.txt")))->setSelected(true);
        m_view->OnCopyToDevice();
        QCOMPARE(ReadAll(m_root / "Local.txt"), Pattern(1200, 'l'));
        QTRY_VERIFY(!m_view->findItems(QStringLiteral("Local.txt"), Qt::MatchExactly).isEmpty());
        QVERIFY(m_messages.isEmpty());
    }

    // Files dragged from another program onto the device list are copied
    // into the device; anything else dropped there is refused.
    void uriListFromAnotherProgramUploads()
    {
        WriteAll(Local() / "dropped.txt", Pattern(900, 'x'));
        fs::create_directory(Local() / "folder");
        StartSession();
        CKVExplorerView::CopyHandlers handlers;
        handlers.copyPathsToDevice = [this](const QList<QByteArray> &paths) {
            CopyDroppedFilesToDevice(paths, m_doc.get(), m_view);
        };
        m_view->SetCopyHandlers(handlers);
        m_view->resize(400, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

        const auto drop = [this](QMimeData *data) {
            const QPoint pos(20, 20);
            QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_view->viewport(), &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent event(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_view->viewport(), &event);
            return event.isAccepted();
        };

        QMimeData text;
        text.setText(QStringLiteral("dropped.txt"));
        QVERIFY(!drop(&text));
        QMimeData folder;
        folder.setUrls({QUrl::fromLocalFile(QString::fromStdString((Local() / "folder").string()))});
        QVERIFY(!drop(&folder));

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QString::fromStdString((Local() / "dropped.txt").string())),
                       QUrl(QStringLiteral("https://example.invalid/remote.txt"))});
        QVERIFY(drop(&files));
        QTRY_COMPARE(ReadAll(m_root / "dropped.txt"), Pattern(900, 'x'));
        QCOMPARE(Payloads(kOpenForWrite), QList<QByteArray>{"dropped.txt"});
        QVERIFY(m_messages.isEmpty());
    }
};

KV_GUI_TEST_MAIN(CopyJobTests)
#include "copy_job_tests.moc"
