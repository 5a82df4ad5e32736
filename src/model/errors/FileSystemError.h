#pragma once

#include "model/errors/LocalizedError.h"

#include <QString>

#include <utility>

struct FileError;

// A failure of the file system (no such file, no permission, ...) for one
// path, passed on to the caller as the system reported it; the throwable
// form of the platform's FileError.
class FileSystemError : public LocalizedError
{
public:
    FileSystemError(int errorNumber, QString path)
        : m_errorNumber(errorNumber), m_path(std::move(path)) {}
    explicit FileSystemError(const FileError &error);

    int errorNumber() const { return m_errorNumber; }
    const QString &path() const { return m_path; }
    // "“NAME”: REASON", NAME being the last component of the path.
    QString localizedDescription() const override;
    // The system's reason alone ("No space left on device"), for messages
    // that name the file themselves.
    QString reason() const;

    // Runs `work` for the user's file `path`; a FileSystemError it throws
    // about a file of its own (a private copy, a replacement folder) is
    // thrown again naming `path`, with the same reason, so that messages
    // never show the program's private folders.
    template<typename Work>
    static decltype(auto) reportedAs(const QString &path, Work &&work)
    {
        try {
            return std::forward<Work>(work)();
        } catch (const FileSystemError &error) {
            throw FileSystemError(error.errorNumber(), path);
        }
    }

private:
    int m_errorNumber;
    QString m_path;
    QString m_message;
};
