// The local folder tree: item-ID lists and the untrusted stored bytes, the
// places below the root, the first run, the stored folder restored (also
// when it has vanished or does not answer), collapse and expand reading
// again, and the frame that lists the selected folder's files.
#include "HangingMount.h"
#include "LocalTestSupport.h"

#include "explorer/CommandActions.h"
#include "explorer/ExplorerResources.h"
#include "explorer/QelExplorerFrame.h"
#include "explorer/local/ItemIdList.h"
#include "explorer/local/LocalPlaces.h"
#include "explorer/local/QelExplorerTree.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSplitter>

#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Qt tests for the local folder tree build item-ID lists and raw stored bytes with small helpers,
// create folders under a temporary home path, and then build a CQelExplorerTree or
// CQelExplorerFrame to check which places, folders and files it shows and which folder it selects.
// The init slot clears settings, the home folder and the mount table path before each test, so
// each test starts as a first run unless it writes a stored path or id list itself. A tree
// restores the stored folder inside OnInitialUpdate and stores its selection when it is destroyed.
// A test therefore runs a second session by letting one tree go out of scope and building another.
// ListDeleter lets a ListPtr free its list through FreeItemIdList.
struct ListDeleter {
    void operator()(ItemIdList *list) const { FreeItemIdList(list); }
};
using ListPtr = std::unique_ptr<ItemIdList, ListDeleter>;

// The bytes of one item id: size field and name.
QByteArray Id(const QByteArray &name, int sizeField = -1)
{
    // The size field counts its own two bytes plus the name, so Id("docs") gives a size of 6
    // followed by the four name bytes. An explicit sizeField lets a row claim a size that does not
    // match the name, as in Id("bc", 200), which holds 4 bytes but claims 200.
    const quint16 size = quint16(sizeField >= 0 ? sizeField : name.size() + 2);
    // The size is copied in host byte order, straight from the quint16.
    QByteArray bytes(reinterpret_cast<const char *>(&size), 2);
    return bytes + name;
}

// A size field of zero, which ends a list; the helper test reads this size after the last id.
const QByteArray kEnd(2, '\0');

QStringList ChildTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts.append(item->child(i)->text(0));
    return texts;
}

// A null item, or no child with that text, yields nullptr, so a lookup into a missing branch fails
// at QVERIFY or at the caller's use.
QTreeWidgetItem *Child(QTreeWidgetItem *item, const QString &text)
{
    for (int i = 0; item && i < item->childCount(); ++i)
        if (item->child(i)->text(0) == text)
            return item->child(i);
    return nullptr;
}

// A stand-in for the trace receiver: a datagram socket that the trace
// channel is pointed at through KV_TRACE_SOCKET.
class TraceReceiver
{
public:
    // The datagram socket is bound at the given path, and the variable is set to the same encoded
    // bytes. If socket or bind fails, IsBound reports false and the test stops before it reads
    // anything.
    explicit TraceReceiver(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        qputenv("KV_TRACE_SOCKET", name);
    }
    // The variable is removed before the socket is closed, so trees built by later tests do not
    // send to this path.
    ~TraceReceiver()
    {
        qunsetenv("KV_TRACE_SOCKET");
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsBound() const { return m_bound; }

    // Every line received so far.
    QStringList Lines()
    {
        QStringList lines;
        char buffer[1024];
        for (;;) {
            // MSG_DONTWAIT makes recv return -1 once the queue is empty instead of blocking, which
            // ends the loop. Each datagram becomes one entry, so a test compares whole trace lines
            // in the order they were sent.
            const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (length <= 0)
                break;
            lines.append(QString::fromUtf8(buffer, length));
        }
        return lines;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

class LocalTreeTests : public QObject
{
    Q_OBJECT

private:
    // The home path as raw bytes, for helpers and ids that take bytes rather than QString.
    QByteArray Home() const { return Bytes(HomePath()); }

    static void MakeFolders(const QByteArray &base, const QList<QByteArray> &names)
    {
        // mkpath also creates the parent folders, so "beta/inner" makes both beta and beta/inner.
        // A failed QVERIFY here records the failure and returns from this helper only.
        for (const QByteArray &name : names)
            QVERIFY(QDir().mkpath(QFile::decodeName(base + '/' + name)));
    }

    // An empty probe leaves the tree's own probe in place.
    static std::unique_ptr<CQelExplorerTree> NewTree(CQelExplorerTree::FolderProbe probe = {})
    {
        auto tree = std::make_unique<CQelExplorerTree>();
        // The probe and the read wait are set before OnInitialUpdate because that call already
        // restores the stored folder. A probe set later would not be asked during the restore.
        if (probe)
            tree->SetFolderProbe(std::move(probe));
        // Sub-folders are read on a thread; on a busy machine these small
        // folders may take longer than the window waits for them.
        tree->SetReadWait(5000);
        tree->OnInitialUpdate();
        return tree;
    }

private slots:
    void init()
    {
        // Runs before each test. It removes the stored path and id list, recreates an empty home
        // folder and undoes any mount table a test pointed the places at.
        QSettings().clear();
        QDir(HomePath()).removeRecursively();
        QDir().mkpath(HomePath());
        SetMountInfoPath(QString());
    }

    void itemIdListHelpers()
    {
        ListPtr home(CreateItemId("/home/anna"));
        ListPtr docs(CreateItemId("Dokumente"));
        // "/home/anna" is 10 bytes, plus its 2-byte size field makes 12, plus the 2-byte
        // terminator gives 14.
        QCOMPARE(GetItemIdListSize(home.get()), std::size_t(2 + 10 + 2));
        ListPtr both(ConcatItemIdLists(home.get(), docs.get()));
        // Concatenation keeps one terminator: 12 for the home id, plus 11 for "Dokumente" (9 + 2),
        // plus 2 gives 25.
        QCOMPARE(GetItemIdListSize(both.get()), std::size_t(12 + 11 + 2));
        QCOMPARE(PathFromItemIdList(both.get()), QByteArray("/home/anna/Dokumente"));
        // IsSameItemId compares only the first id of each list, so the joined list matches home
        // but not docs.
        QVERIFY(IsSameItemId(both.get(), home.get()));
        QVERIFY(IsSameItemId(NextItemId(both.get()), docs.get()));
        QVERIFY(!IsSameItemId(both.get(), docs.get()));
        // Two steps from the start pass both ids and land on the terminator, whose size reads 0.
        QCOMPARE(ItemIdSize(NextItemId(NextItemId(both.get()))), quint16(0));
        // Absent lists count as no ids.
        ListPtr copy(ConcatItemIdLists(nullptr, both.get()));
        QCOMPARE(ItemIdListBytes(copy.get()), ItemIdListBytes(both.get()));
        ListPtr empty(ConcatItemIdLists(nullptr, nullptr));
        // Two absent lists still give a list: just the 2-byte terminator. A null list itself has
        // size 0.
        QCOMPARE(GetItemIdListSize(empty.get()), std::size_t(2));
        QCOMPARE(GetItemIdListSize(nullptr), std::size_t(0));
        QVERIFY(!FreeItemIdList(nullptr));
        // The root folder keeps its slash.
        ListPtr root(CreateItemId("/"));
        ListPtr etc(CreateItemId("etc"));
        ListPtr rootEtc(ConcatItemIdLists(root.get(), etc.get()));
        // The "/" id is not followed by a second slash, so the path reads "/etc" rather than
        // "//etc".
        QCOMPARE(PathFromItemIdList(rootEtc.get()), QByteArray("/etc"));
    }

    void storedIdBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("path"); // empty: the bytes are refused
        // The first id must be an absolute path, and each later id is a single name. A row is
        // refused for a size smaller than the size field or larger than the remaining bytes, a
        // missing or partial terminator, or a name that is empty, contains a slash or NUL, or is
        // "..". Bytes after the terminator are ignored.
        QTest::newRow("well formed") << Id("/home/anna") + Id("Bilder") + kEnd << QByteArray("/home/anna/Bilder");
        QTest::newRow("bytes after the terminator") << Id("/data") + kEnd + "xyz" << QByteArray("/data");
        QTest::newRow("nothing") << QByteArray() << QByteArray();
        QTest::newRow("one byte") << QByteArray(1, '\0') << QByteArray();
        QTest::newRow("size 1") << Id("/a") + QByteArray("\x01\x00", 2) + kEnd << QByteArray();
        QTest::newRow("size 2, no name") << Id("/a") + Id("", 2) + kEnd << QByteArray();
        QTest::newRow("size past the end") << Id("/a") + Id("bc", 200) + kEnd << QByteArray();
        QTest::newRow("no terminator") << Id("/a") + Id("b") << QByteArray();
        QTest::newRow("half a terminator") << Id("/a") + QByteArray(1, '\0') << QByteArray();
        QTest::newRow("first id not a path") << Id("home") + kEnd << QByteArray();
        QTest::newRow("slash in a name") << Id("/a") + Id("b/c") + kEnd << QByteArray();
        QTest::newRow("parent name") << Id("/a") + Id("..") + kEnd << QByteArray();
        QTest::newRow("NUL in a name") << Id("/a") + Id(QByteArray("b\0c", 3)) + kEnd << QByteArray();
    }

    void storedIdBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, path);
        ListPtr list(ItemIdListFromUntrustedBytes(bytes));
        // A list is returned exactly when the row expects a path, and that path must then come out
        // unchanged.
        QCOMPARE(list != nullptr, !path.isEmpty());
        if (list)
            QCOMPARE(PathFromItemIdList(list.get()), path);
    }

    void mountedVolumesThatUsersBrowse()
    {
        // Mountinfo lines: the fifth field is the mount point, "\040" in it stands for a space,
        // and optional fields such as "shared:5" come before the "-".
        const QByteArray table =
            "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            "23 22 0:5 / /proc rw - proc proc rw\n"
            "24 22 0:6 / /sys rw - sysfs sysfs rw\n"
            "25 22 0:7 / /dev rw - devtmpfs udev rw\n"
            "26 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
            "27 22 8:17 / /media/anna/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
            "28 22 8:33 / /mnt/data rw shared:5 - ext4 /dev/sdc1 rw\n"
            "29 22 8:49 / /run/media/anna/disk rw - exfat /dev/sdd1 rw\n"
            "30 22 0:40 / /media/anna/.secret rw - ext4 /dev/sde1 rw\n"
            "31 22 0:41 / /run/user/1000 rw - tmpfs tmpfs rw\n"
            "32 22 0:42 / /mnt/iso ro - iso9660 /dev/sr0 ro\n"
            "garbage line\n";
        // In this table, the root, /proc, /sys, /dev, /snap, /run/user, the hidden
        // /media/anna/.secret and the garbage line are all left out. Read-only /mnt/iso is kept,
        // and the result is in byte order rather than table order: /mnt/iso comes before
        // /run/media.
        QCOMPARE(BrowsableMountPoints(table),
                 (QList<QByteArray>{"/media/anna/USB STICK", "/mnt/data", "/mnt/iso", "/run/media/anna/disk"}));
    }

    void firstRunSelectsTheRootWithThePlacesInOrder()
    {
        MakeFolders(Home(), {"Desktop", "docs"});
        QTemporaryFile mounts;
        QVERIFY(mounts.open());
        mounts.write("40 22 8:17 / /media/anna/STICK rw - vfat /dev/sdb1 rw\n"
                     "41 22 8:18 / /mnt/backup rw - ext4 /dev/sdb2 rw\n");
        mounts.flush();
        // The places read this file as their mount table instead of the system's.
        SetMountInfoPath(mounts.fileName());

        auto tree = NewTree();
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem *root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QStringLiteral("Arbeitsplatz"));
        QCOMPARE(tree->currentItem(), root);
        QVERIFY(root->isExpanded());
        // Selecting the root gives an empty selected path because the root has no folder of its
        // own.
        QCOMPARE(tree->GetSelectedPath(), QString());
        // The order is home, then the Desktop folder (shown because it exists), then the file
        // system, then each mount labelled by the last part of its path.
        QCOMPARE(ChildTexts(root), (QStringList{"Persönlicher Ordner", "Schreibtisch", "Dateisystem", "STICK", "backup"}));
        QCOMPARE(tree->GetItemPath(root->child(0)), HomePath());
        QCOMPARE(tree->GetItemPath(root->child(1)), HomePath() + QStringLiteral("/Desktop"));
        QCOMPARE(tree->GetItemPath(root->child(2)), QStringLiteral("/"));
        QCOMPARE(tree->GetItemPath(root->child(4)), QStringLiteral("/mnt/backup"));
    }

    void foldersAreSortedAndHiddenOnesLeftOut()
    {
        MakeFolders(Home(), {"zeta", "Alpha", "beta/inner", ".cache/x", "empty"});
        QVERIFY(MakeFile(Home() + "/file.txt"));
        auto tree = NewTree();
        QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
        home->setExpanded(true);
        // Only folders are listed: the file and the hidden ".cache" are not.
        QCOMPARE(ChildTexts(home), (QStringList{"Alpha", "beta", "empty", "zeta"}));
        // Only folders with sub-folders offer to be expanded.
        QCOMPARE(Child(home, "beta")->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QCOMPARE(Child(home, "empty")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        // A folder's sub-folders are only noted as present for the indicator. They are read when
        // the folder is expanded.
        QCOMPARE(Child(home, "beta")->childCount(), 0);
    }

    void collapseAndExpandReadAgain()
    {
        MakeFolders(Home(), {"one"});
        auto tree = NewTree();
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
        tree->setCurrentItem(home);
        // Key_Right expands the current item, which reads its sub-folders.
        QTest::keyClick(tree.get(), Qt::Key_Right);
        QCOMPARE(ChildTexts(home), QStringList{"one"});
        MakeFolders(Home(), {"two"});
        QTest::keyClick(tree.get(), Qt::Key_Left);
        QVERIFY(!home->isExpanded());
        // Collapsing drops the children, so the folder made while collapsed shows up on the next
        // expand.
        QCOMPARE(home->childCount(), 0);
        QTest::keyClick(tree.get(), Qt::Key_Right);
        QCOMPARE(ChildTexts(home), (QStringList{"one", "two"}));
    }

    void aFolderThatCannotBeReadShowsNoChildren()
    {
        MakeFolders(Home(), {"gone/inner", "kept/inner"});
        auto tree = NewTree();
        QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
        home->setExpanded(true);
        QTreeWidgetItem *gone = Child(home, "gone");
        QCOMPARE(gone->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        // The folder goes away after its indicator was set, so expanding finds nothing to read.
        QVERIFY(QDir(HomePath() + QStringLiteral("/gone")).removeRecursively());
        gone->setExpanded(true);
        QCOMPARE(gone->childCount(), 0);
        // The failed read clears the indicator rather than leaving an empty expander.
        QCOMPARE(gone->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        Child(home, "kept")->setExpanded(true);
        QCOMPARE(ChildTexts(Child(home, "kept")), QStringList{"inner"});
    }

    void theSelectedFolderIsKeptForTheNextRun()
    {
        MakeFolders(Home(), {"docs/letters", "music"});
        {
            auto tree = NewTree();
            tree->show();
            QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
            QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
            home->setExpanded(true);
            QTreeWidgetItem *docs = Child(home, "docs");
            // Real clicks are used so that selection goes through the tree's own click handling,
            // not through setCurrentItem.
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(docs).center());
            docs->setExpanded(true);
            QTreeWidgetItem *letters = Child(docs, "letters");
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                              tree->visualItemRect(letters).center());
            QCOMPARE(tree->GetSelectedPath(), HomePath() + QStringLiteral("/docs/letters"));
        }
        // The tree went out of scope at the closing brace, which stored both the path text and the
        // id list.
        QCOMPARE(GetProfileString(kSectionSettings, kKeyExplorerPath), HomePath() + QStringLiteral("/docs/letters"));
        const QByteArray stored = GetProfileBinary(kSectionSettings, kKeyExplorerPathId);
        // The home folder is one id, and each folder below it adds one id: three ids, then the
        // terminator.
        QCOMPARE(stored, Id(Home()) + Id("docs") + Id("letters") + kEnd);

        auto tree = NewTree();
        QCOMPARE(tree->GetSelectedPath(), HomePath() + QStringLiteral("/docs/letters"));
        // Found below the home folder, not below "/".
        QCOMPARE(tree->currentItem()->parent()->parent()->text(0), QStringLiteral("Persönlicher Ordner"));
    }

    void aFolderNameThatIsNotUtf8IsKeptByItsBytes()
    {
        const QByteArray raw("caf\xe9");
        // The name bytes are not valid UTF-8, so Qt shows the replacement character in the item
        // text.
        QCOMPARE(::mkdir((Home() + '/' + raw).constData(), 0755), 0);
        QVERIFY(MakeFile(Home() + '/' + raw + "/menu.txt", 1));
        {
            auto tree = NewTree();
            QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
            home->setExpanded(true);
            QTreeWidgetItem *folder = Child(home, QStringLiteral("caf\uFFFD"));
            QVERIFY(folder);
            tree->setCurrentItem(folder);
            // The selected path keeps the raw bytes, not the replacement character.
            QCOMPARE(tree->GetSelectedPathBytes(), Home() + '/' + raw);
        }
        // The stored path text cannot carry the name; the stored ids can.
        auto tree = NewTree();
        // The second tree restores the raw name from the stored id list.
        QCOMPARE(tree->GetSelectedPathBytes(), Home() + '/' + raw);
        ::unlink((Home() + '/' + raw + "/menu.txt").constData());
        ::rmdir((Home() + '/' + raw).constData());
    }

    void aStoredFolderThatIsGoneSelectsItsDeepestAncestor()
    {
        MakeFolders(Home(), {"docs"});
        WriteProfileString(kSectionSettings, kKeyExplorerPath, HomePath() + QStringLiteral("/docs/gone/deeper"));
        WriteProfileBinary(kSectionSettings, kKeyExplorerPathId, Id(Home()) + Id("docs") + Id("gone") + Id("deeper") + kEnd);
        auto tree = NewTree();
        // Neither "gone" nor "deeper" exists, so the restore stops at docs, the deepest part that
        // does.
        QCOMPARE(tree->GetSelectedPath(), HomePath() + QStringLiteral("/docs"));
    }

    void malformedStoredBytesAreIgnored_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("size past the end") << Id(Home()) + Id("docs", 9000) + kEnd;
        // "\x01\x00" read in little-endian order is a size of 1, less than the size field itself.
        QTest::newRow("size 1") << Id(Home()) + QByteArray("\x01\x00", 2);
        QTest::newRow("no terminator") << Id(Home()) + Id("docs");
        QTest::newRow("one byte") << QByteArray(1, '\x05');
    }

    void malformedStoredBytesAreIgnored()
    {
        QFETCH(QByteArray, bytes);
        MakeFolders(Home(), {"docs"});
        WriteProfileBinary(kSectionSettings, kKeyExplorerPathId, bytes);
        auto tree = NewTree();
        // Each malformed row leaves the root selected, just as on a first run.
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    }

    void aFolderThatDoesNotAnswerIsNotEntered()
    {
        MakeFolders(Home(), {"net/share/deep"});
        const QByteArray stale = Home() + "/net/share";
        WriteProfileString(kSectionSettings, kKeyExplorerPath, QFile::decodeName(stale + "/deep"));
        WriteProfileBinary(kSectionSettings, kKeyExplorerPathId, Id(Home()) + Id("net") + Id("share") + Id("deep") + kEnd);
        QList<QByteArray> asked;
        // The probe reports NoAnswer for share and anything below it, and asks the real probe for
        // the rest. It records every path it is asked about.
        auto tree = NewTree([&](const QByteArray &path) {
            asked.append(path);
            return path.startsWith(stale) ? CQelExplorerTree::FolderState::NoAnswer
                                          : CQelExplorerTree::ProbeFolder(path);
        });
        // The restore stops at net, the last folder above the one that does not answer, and does
        // not open share.
        QCOMPARE(tree->GetSelectedPath(), HomePath() + QStringLiteral("/net"));
        // The probe was asked during OnInitialUpdate, which shows the restore goes through it.
        QVERIFY(!asked.isEmpty());
    }

    void restoreAndSaveAreTraced()
    {
        QTemporaryDir sockets;
        TraceReceiver receiver(sockets.filePath(QStringLiteral("trace.sock")));
        QVERIFY(receiver.IsBound());
        MakeFolders(Home(), {"docs"});
        const QString docs = HomePath() + QStringLiteral("/docs");
        WriteProfileString(kSectionSettings, kKeyExplorerPath, docs);
        // reset destroys the tree at once, so one run yields its load, select and store lines.
        // Lines drains the socket, so the next check sees only the next run.
        NewTree().reset();
        QCOMPARE(receiver.Lines(), (QStringList{"Path: <" + docs + "> loaded\n", "Path in Tree selected\n",
                                               "Path: <" + docs + "> stored\n"}));

        // A path that is gone: the stored id list is tried.
        WriteProfileString(kSectionSettings, kKeyExplorerPath, docs + QStringLiteral("/gone"));
        NewTree().reset();
        QCOMPARE(receiver.Lines(), (QStringList{"Path: <" + docs + "/gone> loaded\n", "Select through ID\n",
                                               "Path: <" + docs + "> stored\n"}));
    }

    // A mount that stops answering, beside other folders: its parent's
    // sub-folders come at once, the others' expanders are settled while it
    // hangs, expanding it shows that it waits, and its sub-folder comes
    // when it answers.
    void aMountThatDoesNotAnswerHoldsNothing()
    {
        MakeFolders(Home(), {"net/local"});
        HangingMount mount(8000);
        // Without a mount to hang, the test is skipped rather than failed.
        if (!mount.Mount(HomePath() + QStringLiteral("/net/share")))
            QSKIP(qPrintable(mount.Error()));
        mount.Hang();
        // No read wait is set here, so the tree uses its own default while the mount hangs.
        auto tree = std::make_unique<CQelExplorerTree>();
        tree->OnInitialUpdate();
        tree->resize(300, 400);
        tree->show();
        QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
        QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
        home->setExpanded(true);
        // QTRY polls while the event loop runs, because sub-folders arrive from the reading
        // thread.
        QTRY_VERIFY(Child(home, "net"));
        QTreeWidgetItem *net = Child(home, "net");
        net->setExpanded(true);
        QTRY_COMPARE(ChildTexts(net), (QStringList{"local", "share"}));
        QTRY_COMPARE(Child(net, "local")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
        QTreeWidgetItem *share = Child(net, "share");
        // The hanging share keeps its indicator while the read still runs.
        QCOMPARE(share->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QVERIFY(tree->IsReading());

        share->setExpanded(true);
        // Expanding returned before the hang ran out, so the tree did not block on the mount.
        QVERIFY2(!mount.HangRanOut(), "the tree waited for the mount");
        QCOMPARE(ChildTexts(share), QStringList{KVString(IDS_LOCAL_LIST_WAITING)});
        // The placeholder has no flags, so it cannot be selected or used as a folder.
        QCOMPARE(share->child(0)->flags(), Qt::NoItemFlags);
        // The tree goes on answering the user.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree->visualItemRect(Child(net, "local")).center());
        QCOMPARE(tree->GetSelectedPath(), HomePath() + QStringLiteral("/net/local"));
        QVERIFY(!mount.HangRanOut());

        // Once the mount answers, the pending read completes and replaces the placeholder with the
        // mount's sub-folder.
        mount.Answer();
        QTRY_COMPARE(ChildTexts(share), QStringList{"sub"});
        QTRY_VERIFY(!tree->IsReading());
        QCOMPARE(Child(share, "sub")->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    }

    void theProbeAnswersForRealFolders()
    {
        QCOMPARE(CQelExplorerTree::ProbeFolder(Home()), CQelExplorerTree::FolderState::Folder);
        QCOMPARE(CQelExplorerTree::ProbeFolder(Home() + "/missing"), CQelExplorerTree::FolderState::Missing);
    }

    void theFrameListsTheSelectedFolder()
    {
        MakeFolders(Home(), {"docs"});
        QVERIFY(MakeFile(Home() + "/docs/a.txt", 1));
        QVERIFY(MakeFile(Home() + "/docs/b.txt", 2));
        // The frame restores this stored path when it is shown, which is why the list fills with
        // the two files without a click.
        WriteProfileString(kSectionSettings, kKeyExplorerPath, HomePath() + QStringLiteral("/docs"));
        CCommandActions actions;
        CQelExplorerFrame frame(actions);
        frame.resize(600, 400);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        CQelExplorerTree *tree = frame.GetTreeView();
        CQelExplorerView *list = frame.GetFileListView();
        QTRY_COMPARE(GetSelectedFolderPath(&frame), HomePath() + QStringLiteral("/docs"));
        QTRY_COMPARE(list->topLevelItemCount(), 2);

        // Clicking the home folder lists its (no) files.
        QTreeWidgetItem *home = tree->topLevelItem(0)->child(0);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(home).center());
        QCOMPARE(GetSelectedFolderPath(&frame), HomePath());
        // The home folder holds no files of its own, only the docs folder, so the list empties.
        QTRY_COMPARE(list->topLevelItemCount(), 0);
        QTRY_VERIFY(!list->IsReading());

        // The list's commands reach it through the frame, enabled by its selection.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree->visualItemRect(Child(home, "docs")).center());
        QTRY_COMPARE(list->topLevelItemCount(), 2);
        CCmdUI openState(ID_OPEN_FILE);
        // OnCmdMsg returns true, so the frame routes the command to the list. Open stays disabled
        // while no file is selected.
        QVERIFY(frame.OnCmdMsg(ID_OPEN_FILE, &openState));
        QVERIFY(!openState.IsEnabled());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->topLevelItem(0)).center());
        CCmdUI deleteState(ID_DELETE_FILE);
        QVERIFY(frame.OnCmdMsg(ID_DELETE_FILE, &deleteState));
        // After a file is clicked, the list enables delete.
        QVERIFY(deleteState.IsEnabled());

        // F5 reads the branch again: a new sibling folder appears.
        MakeFolders(Home(), {"fresh"});
        // The branch is read again: the selection stays on docs and the new sibling appears under
        // home.
        frame.RefreshTree();
        QTRY_COMPARE(GetSelectedFolderPath(&frame), HomePath() + QStringLiteral("/docs"));
        QVERIFY(Child(tree->topLevelItem(0)->child(0), "fresh"));
        QTRY_COMPARE(list->topLevelItemCount(), 2);
    }

    void layoutPresetsSetTheListColumns()
    {
        CCommandActions actions;
        CQelExplorerFrame frame(actions);
        frame.resize(700, 400);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        frame.SetLayout800();
        // The 800 preset gives the tree pane 165 pixels.
        QCOMPARE(frame.Splitter()->sizes().value(0), 165);
        CQelExplorerView *list = frame.GetFileListView();
        const auto widths = [list] {
            return QList<int>{list->columnWidth(0), list->columnWidth(1), list->columnWidth(2)};
        };
        // The name column keeps room for its header beside the sort mark.
        QCOMPARE(widths(), (QList<int>{list->FittedWidth(0, 90), list->FittedWidth(1, 70), list->FittedWidth(2, 90)}));
        QVERIFY(list->columnWidth(0) >= 90);
        frame.SetLayout1024();
        // The 1024 preset sets the name column to exactly 190 and fits the others as before.
        QCOMPARE(widths(), (QList<int>{190, list->FittedWidth(1, 70), list->FittedWidth(2, 90)}));
        // The date column is never narrower than the preset and holds a date.
        QVERIFY(list->columnWidth(2) >= 90);
        // The date column must be wider than a sample date and time drawn in the list's font.
        QVERIFY(list->columnWidth(2) > list->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00 00:00")));
        // The 1024 preset gives the tree pane 190 pixels.
        QCOMPARE(frame.Splitter()->sizes().value(0), 190);
    }
};

KV_LOCAL_TEST_MAIN(LocalTreeTests)

#include "local_tree_tests.moc"
