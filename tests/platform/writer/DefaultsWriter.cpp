// Writes growing values into a defaults suite until it is killed, so a test
// can kill it in the middle of a write.
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ostrani_defaults_writer FILE\n");
        return 2;
    }
    auto defaults = UserDefaults::atPath(QString::fromLocal8Bit(argv[1]));
    // A large value makes each write take long enough to be interrupted.
    const QString filler(200000, u'x');
    for (qint64 round = 1;; ++round) {
        defaults->set(QStringLiteral("filler"), filler);
        defaults->set(QStringLiteral("round"), round);
        if (round == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
}
