/*
 * Keeps a document's title, path and views, and reads and writes its file as a little-endian
 * QDataStream handed to Serialize. Open and save tell the user through a message box owned by the
 * main window and keep the old path when they fail; only a successful open renames the title after
 * the file.
 */
#include "explorer/Document.h"

#include "explorer/ExplorerResources.h"
#include "ui_shared/Shell.h"
#include "ui_shared/StringTable.h"

#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

CDocument::CDocument(QObject *parent)
    : QObject(parent)
{
    // Registers save in the inherited command map so the document answers it on the command route.
    MapCommand(ID_FILE_SAVE, [this] { OnFileSave(); });
}

void CDocument::SetTitle(const QString &title)
{
    m_title = title;
    emit TitleChanged(m_title);
}

void CDocument::AddView(QWidget *view)
{
    // A null view or one already listed is ignored, so each view appears once.
    if (view && !m_views.contains(view))
        m_views.append(view);
}

void CDocument::RemoveView(QWidget *view)
{
    m_views.removeAll(QPointer<QWidget>(view));
}

QWidget *CDocument::FirstView() const
{
    // Views already destroyed are null QPointers and are skipped.
    for (const QPointer<QWidget> &view : m_views)
        if (view)
            return view;
    return nullptr;
}

bool CDocument::OnNewDocument()
{
    m_pathName.clear();
    SetTitle(KVString(IDS_UNTITLED));
    return true;
}

bool CDocument::OnOpenDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(m_mainWindow, KVFormat(IDS_OPEN_DOCUMENT_FAILED, path));
        return false;
    }
    QDataStream archive(&file);
    archive.setByteOrder(QDataStream::LittleEndian);
    if (!Serialize(archive, false)) {
        ShowMessageBox(m_mainWindow, KVFormat(IDS_DOCUMENT_DAMAGED, path));
        return false;
    }
    m_pathName = path;
    SetTitle(QFileInfo(path).fileName());
    return true;
}

bool CDocument::OnSaveDocument(const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        QDataStream archive(&file);
        archive.setByteOrder(QDataStream::LittleEndian);
        // The stream status is checked before commit, so a write error never replaces the file.
        written = Serialize(archive, true) && archive.status() == QDataStream::Ok && file.commit();
    }
    if (!written) {
        ShowMessageBox(m_mainWindow, KVFormat(IDS_SAVE_DOCUMENT_FAILED, path));
        return false;
    }
    m_pathName = path;
    return true;
}

bool CDocument::Serialize(QDataStream &, bool)
{
    return true;
}

bool CDocument::GetCommandPrompt(int, QString &) const
{
    return false;
}

void CDocument::OnFileSave()
{
    QString path = m_pathName;
    if (path.isEmpty()) {
        // The title is a port name such as /dev/ttyUSB0: no folder separators
        // in a proposed file name.
        QString proposed = m_title;
        proposed.replace(QLatin1Char('/'), QLatin1Char('_'));
        path = QFileDialog::getSaveFileName(m_mainWindow, QString(), proposed, KVString(IDS_ALL_FILES_FILTER));
        // A cancelled dialog gives an empty path: nothing is saved.
        if (path.isEmpty())
            return;
    }
    OnSaveDocument(path);
}
