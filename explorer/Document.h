#pragma once

#include "explorer/CmdTarget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDataStream;

// The base of the explorer's document: its title (shown in the main
// window's title), the file it was read from or written to, reading and
// writing through Serialize, and the document commands (57603 save).
class CDocument : public QObject, public CCmdTarget
{
    Q_OBJECT
public:
    explicit CDocument(QObject *parent = nullptr);

    QString GetTitle() const { return m_title; }
    void SetTitle(const QString &title);
    QString GetPathName() const { return m_pathName; }
    void SetPathName(const QString &path) { m_pathName = path; }

    // A new, empty document; false fails the start-up.
    virtual bool OnNewDocument();
    // Reads the file; on failure tells the user and answers false.
    virtual bool OnOpenDocument(const QString &path);
    // Writes the file; on failure tells the user and answers false.
    virtual bool OnSaveDocument(const QString &path);

    // Reads (storing false) or writes the file content; false for a file
    // that cannot be read as this document. Little-endian, as the files of
    // earlier versions are. The base document has no content.
    virtual bool Serialize(QDataStream &archive, bool storing);

    // The status text of a command when the document words it itself.
    virtual bool GetCommandPrompt(int id, QString &text) const;
    // Reads again what the document shows (F5).
    virtual void Refresh() {}

    void UpdateAllViews(QObject *sender = nullptr) { emit ViewsUpdateRequested(sender); }
    // Every view initialises itself again (columns and all).
    void SendInitialUpdate() { emit InitialUpdateRequested(); }

    // The views that show this document, in the order they were added. The
    // first one carries the document's timers.
    void AddView(QWidget *view);
    void RemoveView(QWidget *view);
    QWidget *FirstView() const;

    // Posts command id to the main window: it runs along the command route
    // once the current command has finished.
    void PostCommand(int id) { emit CommandPosted(id); }
    // The enable and check states of the commands changed without user
    // input (the link dropped): the main window updates them at once.
    void CommandStatesChange() { emit CommandStatesChanged(); }
    // A text for the main window's status bar; empty clears it.
    void ShowStatusMessage(const QString &text) { emit StatusMessage(text); }

    // The owner of the document's dialogs and messages.
    void SetMainWindow(QWidget *window) { m_mainWindow = window; }
    QWidget *MainWindow() const { return m_mainWindow; }

signals:
    void TitleChanged(const QString &title);
    void ViewsUpdateRequested(QObject *sender);
    void InitialUpdateRequested();
    void CommandPosted(int id);
    void CommandStatesChanged();
    void StatusMessage(const QString &text);

protected:
    // 57603: save to the known file, or ask for one first.
    void OnFileSave();

private:
    QString m_title;
    QString m_pathName;
    QWidget *m_mainWindow = nullptr;
    QList<QPointer<QWidget>> m_views;
};
