#pragma once

#include "model/errors/LocalizedError.h"

#include <QString>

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
    QString localizedDescription() const override;

private:
    int m_errorNumber;
    QString m_path;
    QString m_message;
};
