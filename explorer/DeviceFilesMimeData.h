#pragma once

#include <QByteArray>
#include <QList>
#include <QMimeData>

#include <functional>

// The data of device files dragged out of the device list. Inside the
// program they travel as their names; other programs (file managers, the
// desktop) are offered a text/uri-list of local files, which are fetched
// from the device only when a program asks for that list, once per drag.
class CDeviceFilesMimeData : public QMimeData
{
    Q_OBJECT
public:
    static constexpr char kUriListType[] = "text/uri-list";

    // Hands over the local copies' paths (raw bytes; none when the copy
    // failed or was cancelled), called once as soon as they are known.
    using Ready = std::function<void(const QList<QByteArray> &paths)>;
    // fetch copies the files to local ones and calls ready; it may return
    // only later (its dialog ends after the copy).
    using Fetch = std::function<void(const Ready &ready)>;
    explicit CDeviceFilesMimeData(Fetch fetch);

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;
    bool WasFetched() const { return m_fetched; }

    // The text/uri-list lines of paths, each byte of a path kept.
    static QByteArray UriList(const QList<QByteArray> &paths);

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    Fetch m_fetch;
    mutable bool m_fetched = false;
    mutable bool m_fetching = false;
    mutable QByteArray m_uriList;
};
