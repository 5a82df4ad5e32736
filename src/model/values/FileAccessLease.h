#pragma once

#include <QUrl>

#include <memory>

// Access to one local file or folder for as long as any holder keeps the
// lease. The system has no security scopes, so access never needs starting:
// the lease records the URL and `didStart` stays false.
class FileAccessLease
{
public:
    // Throws OpenImageError::localFilesOnly() when `url` is not a file URL.
    static std::shared_ptr<const FileAccessLease> make(const QUrl &url);

    ~FileAccessLease();
    FileAccessLease(const FileAccessLease &) = delete;
    FileAccessLease &operator=(const FileAccessLease &) = delete;

    const QUrl &url() const { return m_url; }
    bool didStart() const { return m_didStart; }

private:
    explicit FileAccessLease(QUrl url) : m_url(std::move(url)) {}

    QUrl m_url;
    bool m_didStart = false;
};
