/*
 * Words a file system failure, from the platform's own message when there is one, else from path
 * and error number.
 */
#include "model/errors/FileSystemError.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

// Sets no path, so path() is empty for errors built this way.
FileSystemError::FileSystemError(const FileError &error)
    : m_errorNumber(error.code), m_message(error.message)
{
}

QString FileSystemError::reason() const
{
    return QString::fromLocal8Bit(std::strerror(m_errorNumber));
}

QString FileSystemError::localizedDescription() const
{
    if (!m_message.isEmpty())
        return m_message;
    // Both arguments go into one arg() call, so a file name that contains "%2" is not itself
    // substituted.
    return QCoreApplication::translate("FileSystemError", "“%1”: %2",
                                       "File name, then the system's reason")
        .arg(QFileInfo(m_path).fileName(), reason());
}
