// The key writer program around its dialog: the language setting and the
// English texts, the restart after a flag button (the start command is
// recorded, nothing is really started) and the manual on F1.
#include "GuiTestMain.h"

#include "tagsmith/KVTagsmithApp.h"
#include "tagsmith/KVTagsmithDlg.h"
#include "ui_shared/ProgramFolder.h"
#include "ui_shared/Profile.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QPushButton>
#include <QToolButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {

// One start request as the replaced start service receives it; the restart test compares all three
// fields.
struct StartCall {
    QString program;
    QStringList arguments;
    QString workingFolder;
};

// The tests write 0 or 1 under this key. After a restart, 1 is expected after the English button
// and 0 after the German one.
const QString kLanguageKey = QStringLiteral("Settings/Sprache");

} // namespace

class TagsmithShellTests : public QObject
{
    Q_OBJECT

private:
    // initTestCase registers this folder as the program's own. The restart target, the English
    // library copy and the manual are all placed in it or expected there.
    QTemporaryDir m_programFolder;
    // These lists are filled by the hooks that init installs and emptied again in init, so each
    // test sees only its own calls.
    QList<StartCall> m_starts;
    QList<QUrl> m_opened;
    QStringList m_messages;

    QString ProgramPath() const { return m_programFolder.filePath(QStringLiteral("kv-tagsmith")); }

    // Runs the program; during its dialog's run, action gets the dialog.
    int Run(const std::function<void(CKVTagsmithDlg *)> &action)
    {
        // ExitInstance runs whether or not the dialog ran, so the program's teardown is exercised
        // as well. A true result from InitInstance becomes -1, a value no test expects.
        CKVTagsmithApp app;
        app.SetDialogHook([&action](CKVTagsmithDlg *dialog) {
            // With the dialog as context, the action is posted into the dialog's own event loop
            // and runs once that loop is up. Capturing the action by reference holds because
            // InitInstance returns before Run does.
            QTimer::singleShot(0, dialog, [dialog, &action] { action(dialog); });
        });
        const bool result = app.InitInstance();
        app.ExitInstance();
        if (result)
            return -1;
        return app.DialogResult();
    }

    // The settings as the program stores them.
    QSettings Settings() const { return QSettings(QStringLiteral("Qel Applikationen"), QStringLiteral("KV520 Tagsmith")); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_programFolder.isValid());
        SetProgramFilePath(ProgramPath());
    }

    void init()
    {
        m_starts.clear();
        m_opened.clear();
        m_messages.clear();
        // Each start is recorded and answered with a fixed result; no program is started.
        Shell().startProgram = [this](const QString &program, const QStringList &arguments, const QString &folder) {
            m_starts.append({program, arguments, folder});
            return ProgramStartResult{true, 0, false};
        };
        Shell().openUrl = [this](const QUrl &url) {
            m_opened.append(url);
            return true;
        };
        Shell().messageBox = [this](QWidget *, const QString &text, QMessageBox::Icon) { m_messages.append(text); };
        // The settings are cleared and written out, so each test starts with no stored language.
        QSettings settings = Settings();
        settings.clear();
        settings.sync();
        // Removes the library copied by englishLibraryBesideTheProgram, so only that test finds it
        // beside the program.
        QFile::remove(m_programFolder.filePath(QStringLiteral("kv-tagsmithEng.so")));
    }

    void cleanup()
    {
        // Puts back the real shell services, so the recording hooks do not outlive the test.
        ResetShellServices();
    }

    void flagButtonRestartsWithTheLanguageStored_data()
    {
        QTest::addColumn<int>("storedLanguage");
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("expectedLanguage");

        // Each row gives the stored language, the flag button clicked, and the language expected
        // in the settings afterwards.
        QTest::newRow("English chosen") << 0 << true << 1;
        QTest::newRow("German, already the current language") << 0 << false << 0;
        // English is stored but its library is missing: German shows, and
        // the German button still switches.
        QTest::newRow("German chosen while English is stored") << 1 << false << 0;
    }

    void flagButtonRestartsWithTheLanguageStored()
    {
        QFETCH(int, storedLanguage);
        QFETCH(bool, english);
        QFETCH(int, expectedLanguage);
        {
            QSettings settings = Settings();
            settings.setValue(kLanguageKey, storedLanguage);
        }

        const int result = Run([english](CKVTagsmithDlg *dialog) {
            QTest::mouseClick(english ? dialog->EnglishButton() : dialog->GermanButton(), Qt::LeftButton);
        });

        // The English button ends the run with 1028 and the German button with 1027. In every case
        // there is exactly one restart: the program path, no arguments, its own folder as the
        // working folder.
        QCOMPARE(result, english ? 1028 : 1027);
        QCOMPARE(Settings().value(kLanguageKey).toInt(), expectedLanguage);
        QCOMPARE(m_starts.size(), 1);
        QCOMPARE(m_starts.first().program, ProgramPath());
        QCOMPARE(m_starts.first().arguments, QStringList());
        QCOMPARE(m_starts.first().workingFolder, m_programFolder.path());
    }

    void closingEndsWithoutRestart_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Schliessen") << false;
        QTest::newRow("Esc") << true;
    }

    void closingEndsWithoutRestart()
    {
        QFETCH(bool, escape);
        const int result = Run([escape](CKVTagsmithDlg *dialog) {
            if (escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
        });
        // Close ends the dialog as accepted and Esc as rejected. Neither one restarts the program
        // or writes a language.
        QCOMPARE(result, escape ? int(QDialog::Rejected) : int(QDialog::Accepted));
        QVERIFY(m_starts.isEmpty());
        QVERIFY(!Settings().contains(kLanguageKey));
    }

    void englishLibraryBesideTheProgram()
    {
        // Copied under the name the program looks for beside itself; the build defines the source
        // path.
        QVERIFY(QFile::copy(QStringLiteral(KV_TAGSMITH_ENGLISH_LIBRARY),
                            m_programFolder.filePath(QStringLiteral("kv-tagsmithEng.so"))));
        {
            QSettings settings = Settings();
            settings.setValue(kLanguageKey, 1);
        }
        QString writeText, closeText;
        bool englishChecked = false;
        Run([&](CKVTagsmithDlg *dialog) {
            writeText = dialog->WriteButton()->text();
            closeText = dialog->CloseButton()->text();
            englishChecked = dialog->EnglishButton()->isChecked() && !dialog->GermanButton()->isChecked();
            // Rejecting ends the run once the texts have been read, before ExitInstance releases
            // the library.
            dialog->reject();
        });
        QCOMPARE(writeText, QStringLiteral("Write"));
        QCOMPARE(closeText, QStringLiteral("Close"));
        QVERIFY(englishChecked);
        // The library is let go at the end.
        QVERIFY(!CStringTable::Instance().HasResourceLibrary());
    }

    void missingEnglishLibraryRunsGermanAndKeepsTheSetting()
    {
        {
            QSettings settings = Settings();
            settings.setValue(kLanguageKey, 1);
        }
        QString writeText;
        bool germanChecked = false;
        Run([&](CKVTagsmithDlg *dialog) {
            writeText = dialog->WriteButton()->text();
            germanChecked = dialog->GermanButton()->isChecked();
            dialog->reject();
        });
        QCOMPARE(writeText, QStringLiteral("Schreiben"));
        QVERIFY(germanChecked);
        // The stored 1 is left as it is even though German was shown.
        QCOMPARE(Settings().value(kLanguageKey).toInt(), 1);
    }

    void f1OpensTheManualFromTheProgramFolder()
    {
        // An empty file is enough, because openUrl is replaced and the file is never opened.
        const QString manual = m_programFolder.filePath(QStringLiteral("Anleitung-Manual RB-KV Dadar.pdf"));
        QFile file(manual);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Run([](CKVTagsmithDlg *dialog) {
            // F1 reaches the active window, so the dialog is activated first. The result of the
            // wait is ignored, so the key is sent even if activation is never reported.
            dialog->activateWindow();
            (void)QTest::qWaitForWindowActive(dialog);
            QTest::keyClick(dialog, Qt::Key_F1);
            dialog->reject();
        });
        // The file is removed before the checks, so the second run finds no manual even if a
        // comparison fails.
        QFile::remove(manual);
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(manual)});
        QVERIFY(m_messages.isEmpty());

        // Without the manual the user is told which file is missing.
        Run([](CKVTagsmithDlg *dialog) {
            dialog->activateWindow();
            (void)QTest::qWaitForWindowActive(dialog);
            QTest::keyClick(dialog, Qt::Key_F1);
            dialog->reject();
        });
        // The count stays at 1: the second F1 opened nothing and only showed the message.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_messages, QStringList{QStringLiteral("Hilfedatei <Anleitung-Manual RB-KV Dadar.pdf> nicht vorhanden!")});
    }
};

KV_GUI_TEST_MAIN(TagsmithShellTests)
#include "tagsmith_shell_tests.moc"
