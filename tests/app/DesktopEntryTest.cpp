// The desktop entry that lets the file manager start the program.
#include "platform/ContentType.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

namespace {

// The groups of a desktop entry, each a map of its keys.
QMap<QString, QMap<QString, QString>> readEntry(const QString &path)
{
    QMap<QString, QMap<QString, QString>> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0)
            groups[group][line.left(equals)] = line.mid(equals + 1);
    }
    return groups;
}

TEST(DesktopEntry, OpensTheImageTypesAndOffersNoActionThatDoesNothing)
{
    const auto groups = readEntry(QStringLiteral(OSTRANI_DESKTOP_ENTRY));
    ASSERT_TRUE(groups.contains("Desktop Entry")) << OSTRANI_DESKTOP_ENTRY;
    const QMap<QString, QString> entry = groups["Desktop Entry"];
    EXPECT_EQ(entry["Name"], "Brevlo");
    EXPECT_EQ(entry["Exec"], "ostrani %F");

    ASSERT_TRUE(entry["MimeType"].endsWith(u';'));
    const QStringList mimeTypes = entry["MimeType"].chopped(1).split(u';');
    for (const char *expected : {"image/jpeg", "image/png", "image/webp", "image/heic", "image/gif",
                                 "image/svg+xml", "image/vnd.adobe.photoshop", "image/x-canon-cr2"})
        EXPECT_TRUE(mimeTypes.contains(expected)) << expected;
    for (const QString &mimeType : mimeTypes) {
        EXPECT_TRUE(ContentType::fromMimeType(mimeType).conforms(ContentType::image)) << qPrintable(mimeType);
        EXPECT_EQ(mimeTypes.count(mimeType), 1) << qPrintable(mimeType);
    }

    // An action is offered once it does what it says, and none does yet: a
    // service request only opens its files.
    EXPECT_FALSE(entry.contains("Actions")) << qPrintable(entry.value("Actions"));
    for (const QString &group : groups.keys())
        EXPECT_FALSE(group.startsWith("Desktop Action ")) << qPrintable(group);
}

} // namespace
