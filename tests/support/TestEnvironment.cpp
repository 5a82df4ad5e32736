/*
 * Points the process at throwaway XDG folders and keeps their root in one global, which tearDown()
 * needs to delete them again.
 */
#include "support/TestEnvironment.h"

#include <QDir>

#include <cstdlib>
#include <sys/stat.h>

namespace {
QString g_root;
}

namespace TestEnvironment {

QString setUp()
{
    const char *tmp = std::getenv("TMPDIR");
    QByteArray pattern = QByteArray(tmp && *tmp ? tmp : "/tmp") + "/ostrani-test-XXXXXX";
    // mkdtemp replaces the X's inside the pattern, which from here on is the real path.
    if (!mkdtemp(pattern.data()))
        std::abort();
    g_root = QString::fromLocal8Bit(pattern);
    const std::pair<const char *, const char *> folders[] = {
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &[variable, name] : folders) {
        const QByteArray path = pattern + "/" + name;
        if (mkdir(path.constData(), 0700) != 0)
            std::abort();
        setenv(variable, path.constData(), 1);
    }
    setenv("OSTRANI_TEST_MODE", "1", 1);
    return g_root;
}

void tearDown()
{
    // An empty QDir path means the current directory, so without this check a call before setUp()
    // would delete that.
    if (!g_root.isEmpty())
        QDir(g_root).removeRecursively();
    g_root.clear();
}

QString root()
{
    return g_root;
}

} // namespace TestEnvironment
