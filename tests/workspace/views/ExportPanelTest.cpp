/*
 * Checks what ExportPanel proposes for a source image and what it hands back once answered. The
 * fixture puts real image files into a temporary folder, where the tests copy and link them,
 * because file versions are read from disk. Name rules are tested through static functions without
 * a panel, while the other tests drive the panel's widgets and then read options(), enteredName()
 * or choice().
 */
#include "workspace/views/ExportPanel.h"

#include "support/TestImages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class ExportPanelTest : public ::testing::Test
{
protected:
    ExportPanelTest()
    {
        TestImages::write(m_folder.filePath("photo.jpg"), {.format = QStringLiteral("jpg")});
        // The BMP covers a source whose own format is not kept: both of its cases below expect
        // PNG.
        QImage(8, 8, QImage::Format_RGB32).save(m_folder.filePath("photo.bmp"), "BMP");
    }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_folder.filePath(name)); }

    // Removed with the fixture, together with the copies and links the tests leave in it.
    QTemporaryDir m_folder;
};

TEST_F(ExportPanelTest, ProposesTitleNameAndFormat)
{
    const struct
    {
        const char *name;
        const char *file;
        bool isSave;
        ExportPanel::Proposal expected;
    } cases[] = {
        {"export of a JPEG", "photo.jpg", false, {"Export Image", "Export", ExportFormat::jpeg, "photo-export.jpeg"}},
        {"save as of a JPEG", "photo.jpg", true, {"Save Image", "Save", ExportFormat::jpeg, "photo.jpg"}},
        {"save as of a BMP", "photo.bmp", true, {"Save Image", "Save", ExportFormat::png, "photo.png"}},
        {"export of a BMP", "photo.bmp", false, {"Export Image", "Export", ExportFormat::png, "photo-export.png"}},
    };
    // An export adds "-export" to the stem and takes the format's extension, so photo.jpg gives
    // photo-export.jpeg. Save as keeps photo.jpg whole, and changes the extension only where the
    // format changes, as from photo.bmp to photo.png.
    for (const auto &c : cases)
        EXPECT_EQ(ExportPanel::proposal(url(QString::fromLatin1(c.file)), c.isSave), c.expected) << c.name;
}

TEST_F(ExportPanelTest, AProposedNameTooLongForAFileLosesTheEndOfItsStemOnly)
{
    // With ".jpg" these names take at most 254 bytes, so the files can exist, but "-export.jpeg"
    // needs 12 bytes and leaves 243 for the stem. The ASCII stem is cut to 243 bytes (255 in all),
    // the two-byte letters to 121 or 242 bytes (254), and the emoji stem to 1 + 60 * 4 = 241 bytes
    // (253).
    const struct
    {
        const char *name;
        QString stem;
    } cases[] = {
        {"250 ASCII bytes", QString(250, u'a')},
        {"125 two-byte letters", QString(125, QChar(0xE9))},
        {"62 four-byte emoji and one ASCII byte", QString::fromUtf8("a") + QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(62)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.stem + QStringLiteral(".jpg");
        ASSERT_TRUE(QFile::copy(m_folder.filePath("photo.jpg"), m_folder.filePath(file)));
        const QString proposed = ExportPanel::proposal(url(file), false).fileName;
        EXPECT_LE(proposed.toUtf8().size(), 255);
        // A cut between whole characters of up to four bytes wastes at most three bytes, and 255 -
        // 3 = 252.
        EXPECT_GE(proposed.toUtf8().size(), 252) << "only as much as needed goes";
        EXPECT_TRUE(proposed.endsWith(QStringLiteral("-export.jpeg")));
        const QString kept = proposed.chopped(QStringLiteral("-export.jpeg").size());
        EXPECT_TRUE(c.stem.startsWith(kept));
        // An emoji is two UTF-16 units in a QString, so a high surrogate at the end would mean the
        // cut split one.
        EXPECT_FALSE(kept.isEmpty() || kept.back().isHighSurrogate());
        EXPECT_EQ(ExportPanel::replacingExtension(proposed, ExportFormat::tiff).toUtf8().size() <= 255, true);
        QFile::remove(m_folder.filePath(file));
    }
}

TEST_F(ExportPanelTest, TheFormatDecidesTheExtensionAndTheRowsAndKeepsTheOtherOptions)
{
    ExportPanel panel(url("photo.jpg"), false, true, false);
    EXPECT_EQ(panel.options().format, ExportFormat::jpeg);
    EXPECT_EQ(panel.options().quality, 0.9);
    EXPECT_TRUE(panel.options().preserveMetadata);
    EXPECT_FALSE(panel.options().includeLocation);
    EXPECT_EQ(panel.enteredName(), QStringLiteral("photo-export.jpeg"));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Export Image"));
    // The panel is never shown, so isVisible() would be false for every row; isHidden() tells only
    // whether a row was hidden explicitly.
    EXPECT_FALSE(panel.qualityRow()->isHidden());
    EXPECT_FALSE(panel.backgroundRow()->isHidden());

    // The slider counts in hundredths, so 70 reads back as 0.7. It is moved before the switch to
    // PNG, which hides its row, to prove that the value survives the round trip.
    panel.qualitySlider()->setValue(70);
    panel.formatPicker()->setCurrentText(QStringLiteral("PNG"));
    EXPECT_EQ(panel.options().format, ExportFormat::png);
    EXPECT_EQ(panel.enteredName(), QStringLiteral("photo-export.png"));
    EXPECT_TRUE(panel.qualityRow()->isHidden());
    EXPECT_TRUE(panel.backgroundRow()->isHidden());

    panel.formatPicker()->setCurrentText(QStringLiteral("JPEG"));
    EXPECT_EQ(panel.options().quality, 0.7) << "the quality waits while it is hidden";

    EXPECT_EQ(ExportPanel::replacingExtension(QStringLiteral("name"), ExportFormat::tiff), QStringLiteral("name.tiff"));
}

TEST_F(ExportPanelTest, AcceptingAnExistingFileAnswersItsVersionAndCancellingAnswersNothing)
{
    {
        ExportPanel panel(url("photo.jpg"), true, true, true);
        // exec() blocks, so the rejection is queued first and runs once the dialog's event loop
        // starts.
        QTimer::singleShot(0, &panel, [&panel] { panel.reject(); });
        panel.exec();
        EXPECT_FALSE(panel.choice());
    }
    ExportPanel panel(url("photo.jpg"), false, true, true);
    panel.selectFile(m_folder.filePath("new.jpeg"));
    // Sets the result directly, without exec() or accept(), so that choice() treats the panel as
    // accepted. It stays accepted for the second choice() below.
    panel.setResult(QDialog::Accepted);
    const std::optional<ExportChoice> fresh = panel.choice();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->url, url("new.jpeg"));
    // No file has this name yet, so there is no version to expect.
    EXPECT_FALSE(fresh->expected);

    ASSERT_TRUE(QFile::link(m_folder.filePath("photo.jpg"), m_folder.filePath("link.jpeg")));
    panel.selectFile(m_folder.filePath("link.jpeg"));
    const std::optional<ExportChoice> existing = panel.choice();
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->expected, FileVersion::readIfAvailable(url("photo.jpg"))) << "the version of the file a link names";
}

} // namespace
