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
#include "explorer/KVExplorerApp.h"
#include "explorer/KVExplorerDoc.h"
#include "explorer/KVExplorerFrame.h"
#include "explorer/KVExplorerView.h"
#include "explorer/MainFrame.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/local/ItemInfo.h"
#include "explorer/local/QelExplorerView.h"
#include "explorer/transfer/CopyFilesDlg.h"
#include "explorer/transfer/TransferCommands.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"
#include "ui_shared/WaitHook.h"

#include <QDrag>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kOpenForWrite = 0x14;
constexpr uint8_t kSeek = 0x16;
constexpr uint8_t kReadBlock = 0x17;
constexpr uint8_t kOpenForRead = 0x13;
constexpr uint8_t kDelete = 0x19;
constexpr uint8_t kWriteBlock = 0x18;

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

// Counts the list refreshes a copy job asks for.
class RefreshRecorder : public QObject
{
public:
    int refreshes = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Type(WM_REFRESH_LIST)) {
            ++refreshes;
            return true;
        }
        return QObject::event(event);
    }
};

// Counts the copy dialogs that appear.
class CopyDialogSpy : public QObject
{
public:
    CopyDialogSpy() { qApp->installEventFilter(this); }
    int shown = 0;
    // Called with every copy dialog that appears.
    std::function<void(CCopyFilesDlg *)> onShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *dialog = qobject_cast<CCopyFilesDlg *>(watched)) {
                ++shown;
                if (onShown)
                    onShown(dialog);
            }
        return false;
    }
};

// Root may write any file. While this lives, a test that runs as root acts
// with the ids of an ordinary user (nobody), who owns folder; a test run by
// an ordinary user stays as it is.
class OrdinaryUser
{
public:
    static constexpr uid_t kNobody = 65534;

    explicit OrdinaryUser(const fs::path &folder)
    {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        m_switched = ::chown(folder.c_str(), kNobody, kNobody) == 0 && ::setegid(kNobody) == 0
            && ::seteuid(kNobody) == 0;
        m_active = m_switched;
    }
    ~OrdinaryUser()
    {
        if (m_switched) {
            [[maybe_unused]] const int user = ::seteuid(0);
            [[maybe_unused]] const int group = ::setegid(0);
        }
    }
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;
    bool Active() const { return m_active; }

private:
    bool m_active = false;
    bool m_switched = false;
};

// Names that start with a dot: the temporary files of a download.
QStringList HiddenNames(const fs::path &folder)
{
    QStringList names;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            names.append(QString::fromStdString(entry.path().string()));
    return names;
}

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

    // Answers the next overwrite questions in turn: "replace", "replaceAll",
    // "skip", "cancel" click that button, "escape" presses Esc. The texts
    // asked land in questions.
    QTimer *AnswerOverwriteQuestions(const QStringList &answers, QStringList *questions)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        auto left = std::make_shared<QStringList>(answers);
        connect(timer, &QTimer::timeout, this, [timer, left, questions] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QLatin1String("OverwriteBox") || !box->isVisible())
                return;
            questions->append(box->text());
            const QString answer = left->isEmpty() ? QStringLiteral("cancel") : left->takeFirst();
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->findChild<QPushButton *>(answer + QStringLiteral("Button")), Qt::LeftButton);
        });
        timer->start();
        return timer;
    }

    // Rows of a test that runs once as a download and once as an upload.
    static void AddDownloadAndUploadRows()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("download") << int(CCopyJob::FromDevice);
        QTest::newRow("upload") << int(CCopyJob::ToDevice);
    }

    // one.bin and two.bin on the device, up-one.bin and up-two.bin in the
    // local folder, 700 bytes each.
    void WriteTwoFilesOnEachSide()
    {
        for (const char *name : {"one.bin", "two.bin"}) {
            WriteAll(m_root / name, Pattern(700, name[0]));
            WriteAll(Local() / (std::string("up-") + name), Pattern(700, name[0]));
        }
    }

    // The listed device files named *.bin, in the device's order.
    QList<DeviceFileEntry *> BinEntries() const
    {
        QList<DeviceFileEntry *> entries;
        for (DeviceFileEntry *entry : m_doc->Entries())
            if (entry->name.endsWith(QLatin1String(".bin")))
                entries.append(entry);
        return entries;
    }

    // Right-clicks row of list and chooses the menu item text; false when
    // no menu or no such item appeared.
    bool ChooseFromContextMenu(QTreeWidget *list, int row, const QString &text)
    {
        bool chosen = false;
        QTimer choose;
        choose.setSingleShot(true);
        connect(&choose, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                if (action->text() == text) {
                    chosen = true;
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                }
            if (menu->isVisible())
                menu->close();
        });
        choose.start(50);
        const QPoint pos = list->visualItemRect(list->topLevelItem(row)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(list->viewport(), &event);
        QCoreApplication::processEvents();
        return chosen;
    }

    // A drag of the selected rows of list that the user lets go over target.
    static void DragRowOnto(QTreeWidget *list, int row, QWidget *target)
    {
        const QPoint start = list->visualItemRect(list->topLevelItem(row)).center();
        QCursor::setPos(target->mapToGlobal(target->rect().center()));
        QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, start);
        // The first move over a selected row arms the drag, the next one
        // beyond the drag distance starts it.
        QTest::mouseMove(list->viewport(), start + QPoint(2, 0));
        QTest::mouseMove(list->viewport(), start + QPoint(QApplication::startDragDistance() + 20, 0));
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    }

    // Another program's drop of data onto the device list; true when taken.
    bool DropOnDeviceList(QMimeData *data)
    {
        const QPoint pos(20, 20);
        QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_view->viewport(), &event);
        return event.isAccepted();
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
        // Names that are no UTF-8 are beyond QTemporaryDir's clean-up.
        fs::remove_all(Local());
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
        QStringList questions;
        std::unique_ptr<QTimer> answers(AnswerOverwriteQuestions({"replace"}, &questions));
        QVERIFY(!Download({"D.bin", "E.bin"}, m_local->path().toUtf8()));
        QCOMPARE(questions.size(), 1);
        QCOMPARE(ReadAll(Local() / "D.bin"), std::string("old content"));
        QCOMPARE(FolderNames(Local()), QStringList{"D.bin"});
        // The first read and five repositioned ones, then the job stops.
        QCOMPARE(Payloads(kReadBlock).size(), 6);
        QCOMPARE(Payloads(kOpenForRead).size(), 1);
        QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
    }

    void downloadOntoExistingFilesAsksPerFile_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("replaced");   // of A and B, the local files replaced
        QTest::addColumn<bool>("cCopied");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("countText");
        QTest::newRow("Replace, Skip") << QStringList{"replace", "skip"} << 2 << QStringList{"A.txt"} << true
                                       << QString() << "2 von 3 Dateien kopiert";
        QTest::newRow("Replace all asks once") << QStringList{"replaceAll"} << 1 << QStringList{"A.txt", "B.txt"}
                                               << true << QString() << "3 von 3 Dateien kopiert";
        QTest::newRow("Skip, Cancel") << QStringList{"skip", "cancel"} << 2 << QStringList{} << false
                                      << "Kopieren abgebrochen: 0 von 3 Dateien kopiert." << "0 von 3 Dateien kopiert";
        QTest::newRow("Replace, Esc") << QStringList{"replace", "escape"} << 2 << QStringList{"A.txt"} << false
                                      << "Kopieren abgebrochen: 1 von 3 Dateien kopiert." << "1 von 3 Dateien kopiert";
    }

    void downloadOntoExistingFilesAsksPerFile()
    {
        // Regression: a download replaced an existing local file without
        // a question.
        QFETCH(QStringList, answers);
        QFETCH(int, questions);
        QFETCH(QStringList, replaced);
        QFETCH(bool, cCopied);
        QFETCH(QString, message);
        QFETCH(QString, countText);
        for (const char *name : {"A.txt", "B.txt", "C.txt"})
            WriteAll(m_root / name, Pattern(700, name[0]));
        WriteAll(Local() / "A.txt", "old A");
        WriteAll(Local() / "B.txt", "old B");
        StartSession();
        QStringList asked;
        std::unique_ptr<QTimer> answering(AnswerOverwriteQuestions(answers, &asked));
        Shown shown;
        const bool ok = Download({"A.txt", "B.txt", "C.txt"}, m_local->path().toUtf8(), &shown);

        QVERIFY(ok);  // neither a skip nor a cancel is a failure
        QCOMPARE(asked.size(), questions);
        QCOMPARE(asked.first(), QStringLiteral("Die Datei „A.txt“ gibt es in %1 schon. Soll sie ersetzt werden?")
                                    .arg(m_local->path()));
        for (const char *name : {"A.txt", "B.txt"}) {
            const bool replace = replaced.contains(QLatin1String(name));
            QCOMPARE(ReadAll(Local() / name), replace ? Pattern(700, name[0]) : std::string("old ") + name[0]);
        }
        QCOMPARE(fs::exists(Local() / "C.txt"), cCopied);
        // A skipped file is not read from the device, nor counted as copied.
        QCOMPARE(Payloads(kOpenForRead).size(), qsizetype(replaced.size() + (cCopied ? 1 : 0)));
        QCOMPARE(shown.lastCountText, countText);
        QCOMPARE(m_messages, message.isEmpty() ? QStringList() : QStringList{message});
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
        QVERIFY(!dialog.Failed());
        QVERIFY(dialog.Cancelled());
        QCOMPARE(ReadAll(m_root / "one.bin"), Pattern(6000, 'o'));
        QVERIFY(!fs::exists(m_root / "two.bin"));
        QVERIFY(!fs::exists(m_root / "three.bin"));
        QCOMPARE(Payloads(kOpenForWrite), (QList<QByteArray>{"one.bin", "two.bin"}));
        QCOMPARE(Payloads(kDelete), QList<QByteArray>{"two.bin"});
        // A cancel is no transfer error: the user learns what was copied.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Kopieren abgebrochen: 1 von 3 Dateien kopiert.")});
        QCOMPARE(dialog.CountLabel()->text(), QStringLiteral("1 von 3 Dateien kopiert"));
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

    // ---- names, targets and limits -----------------------------------------

    // A local name that is no UTF-8 (Latin-1 "März", in a folder named
    // Latin-1 "Größe") is read by its bytes and keeps them on the device,
    // whether the file was selected in the local list or dropped by another
    // program as a percent-encoded URL.
    void uploadKeepsTheLocalNameBytes_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("selected in the local list") << false;
        QTest::newRow("dropped by another program") << true;
    }

    void uploadKeepsTheLocalNameBytes()
    {
        QFETCH(bool, dropped);
        const std::string name = "M\xe4rz.txt";
        const fs::path folder = Local() / "Gr\xf6\xdf" "e";
        fs::create_directory(folder);
        WriteAll(folder / name, Pattern(700, 'm'));
        const QByteArray folderBytes = QByteArray::fromStdString(folder.string());
        StartSession();
        auto *local = new CQelExplorerView(m_window.get());
        local->SetFolderSource([folderBytes] { return folderBytes; });
        local->OnInitialUpdate();
        ConnectTransfers(m_view, local, m_doc.get());
        if (dropped) {
            m_view->resize(400, 300);
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
            QMimeData files;
            files.setUrls({QUrl::fromEncoded("file://" + (folderBytes + '/' + QByteArray::fromStdString(name)).toPercentEncoding("/"))});
            QVERIFY(DropOnDeviceList(&files));
        } else {
            QTRY_COMPARE(local->topLevelItemCount(), 1);
            local->topLevelItem(0)->setSelected(true);
            m_view->OnCopyToDevice();
        }
        QTRY_COMPARE(ReadAll(m_root / name), Pattern(700, 'm'));
        QCOMPARE(Payloads(kOpenForWrite), QList<QByteArray>{QByteArray::fromStdString(name)});
        QVERIFY(m_messages.isEmpty());
    }

    // A refused block is written again after repositioning; a block the
    // device never takes ends the file after five tries, deleted on the
    // device, with the one message.
    void uploadRetriesARefusedBlock_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("copied");
        QTest::newRow("refused once") << 1 << true;
        QTest::newRow("refused for good") << -1 << false;
    }

    void uploadRetriesARefusedBlock()
    {
        QFETCH(int, refusals);
        QFETCH(bool, copied);
        WriteAll(Local() / "R.bin", Pattern(1500, 'r'));
        StartSession();
        m_sim->InjectFault({kvsim::FaultKind::FailBlock, refusals});
        CCopyFilesDlg dialog(m_window.get());
        dialog.SetLocalItems(LocalItems({"R.bin"}));
        dialog.SetLocalFolder(m_local->path().toUtf8());
        dialog.RunJob(m_view, m_doc.get(), 2);
        QCOMPARE(dialog.Failed(), !copied);
        if (copied) {
            QCOMPARE(ReadAll(m_root / "R.bin"), Pattern(1500, 'r'));
            QCOMPARE(Payloads(kSeek).size(), 1);
            QVERIFY(m_messages.isEmpty());
        } else {
            QVERIFY(!fs::exists(m_root / "R.bin"));
            QCOMPARE(Payloads(kWriteBlock).size(), 6);
            QCOMPARE(Payloads(kDelete), QList<QByteArray>{"R.bin"});
            QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
        }
    }

    // The list that shows the target hears of every file as soon as it is
    // done, before the next one ends.
    void everyFileRefreshesTheTargetList_data() { AddDownloadAndUploadRows(); }

    void everyFileRefreshesTheTargetList()
    {
        QFETCH(int, mode);
        WriteTwoFilesOnEachSide();
        StartSession();
        RefreshRecorder list;
        CCopyFilesDlg dialog(m_window.get());
        QList<int> refreshesAtFileEnd;
        connect(&dialog, &CCopyFilesDlg::ProgressShown, &dialog, [&](const CopyProgress &p) {
            if (p.filesDone > refreshesAtFileEnd.size())
                refreshesAtFileEnd.append(list.refreshes);
        });
        if (mode == CCopyJob::FromDevice)
            dialog.SetDeviceEntries(BinEntries());
        else
            dialog.SetLocalItems(LocalItems({"up-one.bin", "up-two.bin"}));
        dialog.SetLocalFolder(m_local->path().toUtf8());
        dialog.RunJob(&list, m_doc.get(), mode);
        QVERIFY(!dialog.Failed());
        QCOMPARE(refreshesAtFileEnd, (QList<int>{1, 2}));
    }

    // A cancel that arrives between two files ends the job there, without
    // a failure (no message) and without touching the next file.
    void cancelBetweenFilesEndsTheJobQuietly_data() { AddDownloadAndUploadRows(); }

    void cancelBetweenFilesEndsTheJobQuietly()
    {
        QFETCH(int, mode);
        WriteTwoFilesOnEachSide();
        StartSession();
        CCopyJob job(*m_doc, CCopyJob::Mode(mode));
        if (mode == CCopyJob::FromDevice) {
            QCOMPARE(BinEntries().size(), 2);
            job.SetDeviceEntries(BinEntries());
        } else {
            job.SetLocalItems(LocalItems({"up-one.bin", "up-two.bin"}));
        }
        job.SetLocalFolder(m_local->path().toUtf8());
        int filesDone = 0;
        job.SetFileDoneCallback([&] {
            if (++filesDone == 1)
                job.Cancel();
        });
        job.Run();
        QVERIFY(!job.Failed());
        QCOMPARE(filesDone, 1);
        QVERIFY(Payloads(kDelete).isEmpty());
        if (mode == CCopyJob::FromDevice) {
            QCOMPARE(Payloads(kOpenForRead).size(), 1);
            QCOMPARE(ReadAll(Local() / "one.bin"), Pattern(700, 'o'));
            QVERIFY(!fs::exists(Local() / "two.bin"));
        } else {
            QCOMPARE(Payloads(kOpenForWrite), QList<QByteArray>{"up-one.bin"});
            QCOMPARE(ReadAll(m_root / "up-one.bin"), Pattern(700, 'o'));
        }
    }

    // A download writes the file the local name stands for: through a
    // symbolic link (which stays), into every name of a hard-linked file,
    // keeping mode, owner and group; a failed copy leaves it untouched.
    void downloadWritesWhatTheTargetNames_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("fails");
        QTest::newRow("symbolic link") << "link" << false;
        QTest::newRow("dangling symbolic link") << "dangling" << false;
        QTest::newRow("hard link") << "hard" << false;
        QTest::newRow("hard link, failed copy") << "hard" << true;
        QTest::newRow("mode, owner and group") << "protected" << false;
    }

    void downloadWritesWhatTheTargetNames()
    {
        QFETCH(QString, target);
        QFETCH(bool, fails);
        WriteAll(m_root / "T.bin", Pattern(1500, 't'));
        const fs::path name = Local() / "T.bin";
        const fs::path real = Local() / "real" / "T-real.bin";
        fs::create_directory(Local() / "real");
        const bool asRoot = ::geteuid() == 0;
        if (target == QLatin1String("link") || target == QLatin1String("dangling")) {
            if (target == QLatin1String("link"))
                WriteAll(real, "old");
            fs::create_symlink("real/T-real.bin", name);
        } else if (target == QLatin1String("hard")) {
            WriteAll(real, "old");
            fs::create_hard_link(real, name);
        } else {
            WriteAll(name, "old");
            QCOMPARE(::chmod(name.c_str(), 0640), 0);
            if (asRoot)
                QCOMPARE(::chown(name.c_str(), OrdinaryUser::kNobody, OrdinaryUser::kNobody), 0);
        }
        StartSession();
        if (fails)
            m_sim->InjectFault({kvsim::FaultKind::FailBlock, -1});
        QStringList questions;
        {
            std::unique_ptr<QTimer> answers(AnswerOverwriteQuestions({"replace"}, &questions));
            QCOMPARE(Download({"T.bin"}, m_local->path().toUtf8()), !fails);
        }
        QCOMPARE(questions.size(), 1);

        const std::string expected = fails ? std::string("old") : Pattern(1500, 't');
        QCOMPARE(ReadAll(name), expected);
        if (target == QLatin1String("link") || target == QLatin1String("dangling")) {
            QVERIFY(fs::is_symlink(name));
            QCOMPARE(ReadAll(real), expected);
        } else if (target == QLatin1String("hard")) {
            QVERIFY(fs::equivalent(name, real));
            QCOMPARE(fs::hard_link_count(name), std::uintmax_t(2));
            QCOMPARE(ReadAll(real), expected);
        } else {
            struct stat st {};
            QCOMPARE(::stat(name.c_str(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0640));
            if (asRoot) {
                QCOMPARE(st.st_uid, OrdinaryUser::kNobody);
                QCOMPARE(st.st_gid, gid_t(OrdinaryUser::kNobody));
            }
        }
        QCOMPARE(HiddenNames(Local()), QStringList());
    }

    // A file the user may not write stays as it is, even in a folder that
    // would let a new file take its place; the job fails with its message
    // before asking the device. A file the user may write in a folder that
    // takes no new files is written in place.
    void downloadRespectsWhatTheUserMayWrite_data()
    {
        QTest::addColumn<bool>("fileWritable");
        QTest::newRow("file write-protected") << false;
        QTest::newRow("folder write-protected, file writable") << true;
    }

    void downloadRespectsWhatTheUserMayWrite()
    {
        QFETCH(bool, fileWritable);
        WriteAll(m_root / "L.txt", Pattern(800, 'l'));
        const fs::path file = Local() / "L.txt";
        WriteAll(file, "protected");
        if (fileWritable) {
            if (::geteuid() == 0)
                QCOMPARE(::chown(file.c_str(), OrdinaryUser::kNobody, OrdinaryUser::kNobody), 0);
            QCOMPARE(::chmod(Local().c_str(), 0555), 0);
        } else {
            QCOMPARE(::chmod(file.c_str(), 0444), 0);
        }
        StartSession();
        bool copied = false;
        QStringList questions;
        {
            std::unique_ptr<QTimer> answers(AnswerOverwriteQuestions({"replace"}, &questions));
            OrdinaryUser user(Local());
            QVERIFY2(user.Active(), "cannot act as an ordinary user");
            copied = Download({"L.txt"}, m_local->path().toUtf8());
        }
        QCOMPARE(questions.size(), 1);
        ::chmod(Local().c_str(), 0755);
        QCOMPARE(copied, fileWritable);
        QCOMPARE(FolderNames(Local()), QStringList{"L.txt"});
        if (fileWritable) {
            QCOMPARE(ReadAll(file), Pattern(800, 'l'));
            QVERIFY(m_messages.isEmpty());
        } else {
            QCOMPARE(ReadAll(file), std::string("protected"));
            QVERIFY(Payloads(kOpenForRead).isEmpty());
            QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_FAILED)});
        }
    }

    // While no device is connected, the copy into the device is disabled
    // and does not run, however it is reached: the local list's context
    // menu, a drag of local files onto the device list. Connected, both
    // copy.
    void copyIntoTheDeviceRunsOnlyWhileConnected()
    {
        WriteAll(Local() / "up.txt", Pattern(600, 'u'));
        WriteProfileString(kSectionSettings, kKeyExplorerPath, m_local->path());
        m_server = std::make_unique<kvsim::PtyDeviceServer>(*m_sim, kvsim::PtyServerOptions{});
        QVERIFY(m_server->Start());
        WriteProfileString(kSectionPort, kKeyPortName, QString::fromStdString(m_server->SlavePath()));
        CKVExplorerApp app;
        app.SetScreenProvider([] { return ScreenArea{QSize(1280, 1024), QRect(0, 0, 1280, 1024)}; });
        QVERIFY(app.InitInstance({}));
        auto *document = qobject_cast<CKVExplorerDoc *>(app.Document());
        QVERIFY(document);
        document->SetIdleInterval(60000);
        CMainFrame *frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        CQelExplorerView *local = frame->GetLocalFrame()->GetFileListView();
        CKVExplorerView *device = frame->GetDeviceFrame()->GetView();
        QTRY_COMPARE(local->topLevelItemCount(), 1);
        QTest::mouseClick(local->viewport(), Qt::LeftButton, Qt::NoModifier,
                          local->visualItemRect(local->topLevelItem(0)).center());
        QCOMPARE(local->SelectedCount(), 1);
        const QString copyItem = QStringLiteral("Datei in das Gerät kopieren");
        CopyDialogSpy dialogs;

        // The offscreen platform ends a drag at once, without a window under
        // the pointer: the list is told where the drag ended.
        const auto dragOntoDevice = [&] { local->FinishDrag(device->viewport()); };
        QVERIFY(ChooseFromContextMenu(local, 0, copyItem));
        dragOntoDevice();
        QCOMPARE(dialogs.shown, 0);
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!fs::exists(m_root / "up.txt"));

        frame->CommandAction(ID_CONNECT)->trigger();
        QVERIFY(document->IsConnected());
        QVERIFY(ChooseFromContextMenu(local, 0, copyItem));
        QCOMPARE(dialogs.shown, 1);
        QCOMPARE(ReadAll(m_root / "up.txt"), Pattern(600, 'u'));
        fs::remove(m_root / "up.txt");
        local->topLevelItem(0)->setSelected(true);
        dragOntoDevice();
        QCOMPARE(dialogs.shown, 2);
        QCOMPARE(ReadAll(m_root / "up.txt"), Pattern(600, 'u'));
        QVERIFY(m_messages.isEmpty());
        app.ExitInstance();
    }

    // Device files dragged to another program: it is offered a
    // text/uri-list, and when it asks for it the files are fetched from the
    // device with the copy dialog into local files; asked again, it gets
    // the same files. Cancelled in the dialog, it gets nothing.
    void dragToAnotherProgramFetchesTheFilesWhenAsked_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("fetched") << false;
        QTest::newRow("cancelled") << true;
    }

    void dragToAnotherProgramFetchesTheFilesWhenAsked()
    {
        QFETCH(bool, cancel);
        WriteAll(m_root / "Out.txt", Pattern(cancel ? 6000 : 1500, 'o'));
        StartSession(cancel ? 115200 : 0);
        auto *local = new CQelExplorerView(m_window.get());
        const QByteArray folder = m_local->path().toUtf8();
        local->SetFolderSource([folder] { return folder; });
        local->OnInitialUpdate();
        ConnectTransfers(m_view, local, m_doc.get());
        m_view->resize(400, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(!m_view->findItems(QStringLiteral("Out.txt"), Qt::MatchExactly).isEmpty());
        const int row = m_view->indexOfTopLevelItem(m_view->findItems(QStringLiteral("Out.txt"), Qt::MatchExactly).first());
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          m_view->visualItemRect(m_view->topLevelItem(row)).center());

        // While the copy runs the program asks again (as a file manager
        // that asked during the drag does at the drop): that request gets
        // the files as soon as the copy is done. Or the user cancels.
        CopyDialogSpy dialogs;
        QPointer<QMimeData> offered;
        QByteArray askedDuringCopy;
        dialogs.onShown = [&](CCopyFilesDlg *dialog) {
            connect(dialog, &CCopyFilesDlg::ProgressShown, dialog, [&, dialog](const CopyProgress &p) {
                if (p.filePosition < 1024 || !offered)
                    return;
                if (cancel) {
                    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
                } else if (askedDuringCopy.isEmpty()) {
                    const QPointer<QMimeData> data = offered;
                    offered = nullptr;
                    askedDuringCopy = data->data(QStringLiteral("text/uri-list"));
                }
            });
        };
        // The offscreen platform ends the drag at once; its data stays
        // while the event loop that started it runs, as a drop's target may
        // still ask for it. The drag starts from inside an event loop, as
        // the user's does.
        QPointer<QDrag> drag;
        bool offersList = false;
        int dialogsBeforeAsking = -1;
        qsizetype readsBeforeAsking = -1;
        QByteArray list;
        QByteArray askedAgain;
        QList<QUrl> urls;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            DragRowOnto(m_view, row, m_window.get());
            drag = m_view->findChild<QDrag *>();
            if (drag) {
                QMimeData *data = drag->mimeData();
                offered = data;
                offersList = data->hasFormat(QStringLiteral("text/uri-list"));
                dialogsBeforeAsking = dialogs.shown;
                readsBeforeAsking = Payloads(kOpenForRead).size();
                list = data->data(QStringLiteral("text/uri-list"));
                askedAgain = data->data(QStringLiteral("text/uri-list"));
                urls = data->urls();
            }
            loop.quit();
        });
        loop.exec();
        QVERIFY(offersList);
        QCOMPARE(dialogsBeforeAsking, 0);
        QCOMPARE(readsBeforeAsking, qsizetype(0));
        QCOMPARE(dialogs.shown, 1);
        QCOMPARE(askedAgain, list);
        QCOMPARE(Payloads(kOpenForRead).size(), 1);
        if (cancel) {
            QVERIFY(list.isEmpty());
            QCOMPARE(m_messages, QStringList{KVString(IDS_COPY_CANCELLED).arg(0).arg(1)});
            return;
        }
        QCOMPARE(askedDuringCopy, list);
        QCOMPARE(urls.size(), 1);
        QVERIFY(urls.first().isLocalFile());
        QCOMPARE(urls.first().fileName(), QStringLiteral("Out.txt"));
        QCOMPARE(ReadAll(urls.first().toLocalFile().toStdString()), Pattern(1500, 'o'));
        // Not the folder the local list shows.
        QVERIFY(!fs::exists(Local() / "Out.txt"));
        QVERIFY(m_messages.isEmpty());
    }

    // The device counts sizes in 31 bits: a file of 2 GiB refuses the whole
    // command with its message before any copy starts.
    void filesOfTwoGiBAreRefusedBeforeTheCopy()
    {
        WriteAll(Local() / "small.txt", Pattern(100, 's'));
        {
            std::ofstream huge(Local() / "huge.bin", std::ios::binary);
        }
        fs::resize_file(Local() / "huge.bin", std::uintmax_t(1) << 31);
        StartSession();
        CopyDialogSpy dialogs;
        CopyLocalFilesToDevice(LocalItems({"small.txt", "huge.bin"}), m_local->path().toUtf8(), m_doc.get(), m_view);
        QCOMPARE(m_messages, QStringList{KVString(IDS_FILE_TOO_LARGE_FOR_DEVICE).arg(QStringLiteral("huge.bin"))});
        QVERIFY(Payloads(kOpenForWrite).isEmpty());
        QCOMPARE(dialogs.shown, 0);
    }
};

KV_GUI_TEST_MAIN(CopyJobTests)
#include "copy_job_tests.moc"
