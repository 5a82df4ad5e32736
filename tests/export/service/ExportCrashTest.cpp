#include "ExportTestFiles.h"

#include "platform/ContentType.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace ExportTestFiles;

struct KillMoment
{
    const char *stage;
    bool newFileInPlace;
};

void PrintTo(const KillMoment &moment, std::ostream *out)
{
    *out << moment.stage;
}

// A child process exports over an existing file and is killed with SIGKILL
// at one moment of the write: the destination is then the old file or the
// complete new one, never anything in between.
class ExportCrash : public ::testing::TestWithParam<KillMoment>
{
protected:
    // Runs the child to `stage` (or to its end for "none") and returns its
    // output so far; the child is killed at the stage.
    QByteArray runChild(const QString &destination, const char *stage)
    {
        return runChildUntilPaused(QStringLiteral(OSTRANI_EXPORT_CHILD),
                                   {folder.filePath("source.png"), destination, QString::fromLatin1(stage)});
    }

    QTemporaryDir folder;
};

TEST_P(ExportCrash, TheDestinationIsTheOldOrTheCompleteNewFile)
{
    write(folder.filePath("source.png"), image(ContentType::png, 120, 90));
    const QByteArray old = image(ContentType::png, 30, 20);
    // The complete new file, as an uninterrupted child writes it (the same
    // for every moment: the encoders are deterministic).
    static QByteArray complete;
    if (complete.isEmpty()) {
        ASSERT_EQ(runChild(folder.filePath("reference.png"), "none"), QByteArray("done\n"));
        complete = read(folder.filePath("reference.png"));
    }
    ASSERT_NE(complete, old);

    const QString destination = folder.filePath("photo.png");
    write(destination, old);
    ASSERT_EQ(runChild(destination, GetParam().stage), QByteArray("paused\n"));
    EXPECT_EQ(read(destination), GetParam().newFileInPlace ? complete : old);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ExportCrash,
    ::testing::Values(KillMoment{"started", false}, KillMoment{"decoded", false}, KillMoment{"rendered", false},
                      KillMoment{"folderCreated", false}, KillMoment{"halfWritten", false},
                      KillMoment{"encoded", false}, KillMoment{"flushed", false}, KillMoment{"sourceChecked", false},
                      KillMoment{"beforeCommit", false}, KillMoment{"committed", true}),
    [](const ::testing::TestParamInfo<KillMoment> &info) { return std::string(info.param.stage); });

} // namespace
