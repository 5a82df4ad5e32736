#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SerialQueue;

// A named suite of user defaults kept as one JSON object in
// $XDG_CONFIG_HOME/ostrani/<suite>.json. Reads are typed: an absent key or a
// value of the wrong type yields the caller's default. Every change is written
// at once and atomically, so a crash leaves the old or the new file, never a
// broken one. A file that is not a JSON object (a hand edit gone wrong, a
// disk fault) is moved aside to "<suite>.json.damaged-<date>-<time>" and the
// suite starts empty; a file that cannot be read at all, or cannot be moved
// aside, stays where it is and is never written over: the suite is then read
// only for this run and keeps its changes in memory. Either case is reported
// on stderr.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The standard suite of the program ("standard").
    static UserDefaults &standard();

    explicit UserDefaults(const QString &suiteName, QObject *parent = nullptr);
    // A suite stored at an explicit path (tests, migration).
    static std::unique_ptr<UserDefaults> atPath(const QString &filePath);
    // Finishes the background writes first.
    ~UserDefaults() override;

    const QString &suiteName() const { return m_suiteName; }
    const QString &filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    QJsonValue value(const QString &key) const;
    bool boolValue(const QString &key, bool defaultValue = false) const;
    qint64 integerValue(const QString &key, qint64 defaultValue = 0) const;
    double doubleValue(const QString &key, double defaultValue = 0) const;
    QString stringValue(const QString &key, const QString &defaultValue = {}) const;
    QStringList stringListValue(const QString &key, const QStringList &defaultValue = {}) const;
    QJsonObject objectValue(const QString &key, const QJsonObject &defaultValue = {}) const;
    QByteArray dataValue(const QString &key, const QByteArray &defaultValue = {}) const;

    // Each set writes the suite; false when the write failed (the value stays
    // in memory for this run).
    bool set(const QString &key, const QJsonValue &value);
    bool set(const QString &key, const QStringList &value);
    // Like set(), but the file is written on a background thread of the
    // suite, so that the calling thread never waits for the disk. The value
    // reads back at once; writes keep the order of all changes. For values
    // whose loss in a crash does no harm.
    void setWrittenInBackground(const QString &key, const QStringList &value);
    // Returns once every background write queued so far has finished.
    void waitForBackgroundWrites();
    bool setData(const QString &key, const QByteArray &value);
    bool remove(const QString &key);
    // Removes every key (and the file).
    void clear();

    // Rereads the file, dropping in-memory values.
    void reload();

    // False while the file on disk could not be read and must not be
    // replaced: sets then keep their values in memory only.
    bool isWritable() const { return m_writable; }
    // Where the last damaged file was kept aside; empty when none was.
    const QString &damagedFileCopy() const { return m_damagedFileCopy; }

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct PathTag {};
    UserDefaults(PathTag, const QString &filePath);
    bool write();
    void removeAbandonedWrites();
    void keepDamagedFile(const QString &reason);

    QString m_suiteName;
    QString m_filePath;
    QJsonObject m_values;
    bool m_writable = true;
    QString m_damagedFileCopy;
    // Made by the first background write.
    std::unique_ptr<SerialQueue> m_writer;
};
