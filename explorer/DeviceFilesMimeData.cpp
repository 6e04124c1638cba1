#include "explorer/DeviceFilesMimeData.h"

#include <QCoreApplication>
#include <QEventLoop>

CDeviceFilesMimeData::CDeviceFilesMimeData(Fetch fetch)
    : m_fetch(std::move(fetch))
{
}

QStringList CDeviceFilesMimeData::formats() const
{
    QStringList types = QMimeData::formats();
    if (m_fetch && !types.contains(QLatin1String(kUriListType)))
        types.append(QLatin1String(kUriListType));
    return types;
}

bool CDeviceFilesMimeData::hasFormat(const QString &mimeType) const
{
    return (m_fetch && mimeType == QLatin1String(kUriListType)) || QMimeData::hasFormat(mimeType);
}

QByteArray CDeviceFilesMimeData::UriList(const QList<QByteArray> &paths)
{
    QByteArray list;
    for (const QByteArray &path : paths)
        list += "file://" + path.toPercentEncoding("/") + "\r\n";
    return list;
}

QVariant CDeviceFilesMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (!m_fetch || mimeType != QLatin1String(kUriListType))
        return QMimeData::retrieveData(mimeType, type);
    // A program may ask again (during the drag and at the drop): the files
    // are fetched once. A request that arrives while the copy runs (the
    // copy's dialog keeps events flowing) waits until the copy is done,
    // which does not need the first request to return first.
    if (!m_fetched && !m_fetching) {
        m_fetching = true;
        m_fetch([this](const QList<QByteArray> &paths) {
            if (m_fetched)
                return;
            m_uriList = UriList(paths);
            m_fetched = true;
        });
        m_fetching = false;
        m_fetched = true;
    }
    // Such a request may come from inside the handler of one of the copy's
    // own posted messages, and an event loop does not hand out posted
    // events again while it is delivering them (the GLib dispatcher holds
    // its source back): deliver them here, and sleep until the worker
    // posts the next one.
    while (!m_fetched && m_fetching) {
        QCoreApplication::sendPostedEvents();
        if (!m_fetched && m_fetching)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return m_uriList;
}
