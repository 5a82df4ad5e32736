// The compression settings pane over a real queue: what each control writes
// into the options, the messages under the typed fields, and what the pane
// shows when it is opened again over stored options.

#include "QueueTestSupport.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionSettingsView.h"
#include "compression/queue/views/CompressionView.h"
#include "compression/queue/views/CompressionWindowBridge.h"
#include "platform/Clock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the pane against a real queue with FakeBackend behind it, so the tests read what a control
// did from m_queue.options(). A test calls open() first; the helpers below look into m_pane, which
// is null before that.
class CompressionSettingsViewTest : public ::testing::Test
{
protected:
    // The pane's texts and numbers are compared literally, so the locale is pinned. The default is
    // process-wide and is not put back.
    CompressionSettingsViewTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Shows a new pane over the queue's present options.
    void open()
    {
        // On a second call the new pane is built before the old one is deleted, so both exist for
        // a moment over the same queue.
        m_pane = std::make_unique<CompressionSettingsView>(m_queue, [this] { ++m_folderChoices; });
        m_pane->show();
    }

    QComboBox *picker(const char *identifier) const
    {
        return m_pane->findChild<QComboBox *>(QLatin1String(identifier));
    }
    // Chooses the entry titled `title` as the user does.
    void choose(const char *identifier, const QString &title)
    {
        QComboBox *box = picker(identifier);
        ASSERT_TRUE(box) << identifier;
        const int index = box->findText(title);
        ASSERT_GE(index, 0) << title.toStdString();
        box->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for the user's own choice,
        // so it is sent by hand.
        Q_EMIT box->activated(index);
    }
    QLineEdit *field(const QString &name) const
    {
        for (QLineEdit *edit : m_pane->findChildren<QLineEdit *>())
            if (edit->accessibleName() == name)
                return edit;
        return nullptr;
    }
    void type(const QString &name, const QString &text)
    {
        QLineEdit *edit = field(name);
        ASSERT_TRUE(edit);
        edit->selectAll();
        edit->insert(text);
    }
    bool shows(const QString &text) const
    {
        // isVisible() is false while a parent is hidden, so the pane has to be shown; a message
        // that exists but is hidden does not count.
        for (const QLabel *label : m_pane->findChildren<QLabel *>())
            if (label->isVisible() && label->text() == text)
                return true;
        return false;
    }

    ManualClock m_clock;
    std::shared_ptr<FakeBackend> m_backend = std::make_shared<FakeBackend>();
    // Declared after the backend and the clock it is built from and before the pane, so the pane
    // is destroyed while the queue still lives.
    CompressionQueue m_queue{m_backend, nullptr, nullptr, m_clock};
    std::unique_ptr<CompressionSettingsView> m_pane;
    int m_folderChoices = 0;
};

TEST_F(CompressionSettingsViewTest, TheLongestSideFieldStoresItsNumberOrZeroWithTheMessage)
{
    open();
    EXPECT_EQ(m_pane->findChild<QLabel *>(QStringLiteral("compressionDescription"))->text(),
              "Keeps the dimensions. Looks the same, much smaller. Best for most images.");
    choose("compressionSize", QStringLiteral("Longest Side 1920 px"));
    EXPECT_EQ(m_queue.options().maximumDimension, 1920);
    EXPECT_EQ(m_pane->findChild<QLabel *>(QStringLiteral("compressionDescription"))->text(),
              "Looks the same, much smaller. Also scales the longest side down to 1920 px.");

    // Custom… commits the number already in its field, 2048, in place of the preset's 1920.
    choose("compressionSize", QStringLiteral("Custom…"));
    EXPECT_EQ(m_queue.options().maximumDimension, 2048) << "the field's text is committed at once";
    EXPECT_FALSE(shows(QStringLiteral("Enter a whole number from 1 to 32768.")));

    // Refused texts store 0 rather than leaving the last good number, which would let a run go
    // ahead with a side the field no longer shows. 40000 is over the limit of 32768; a plus sign
    // and full-width digits are read as numbers. The rows run in order in one pane, so +800 after
    // -5 also checks that the message goes away.
    const struct
    {
        QString typed;
        int stored;
    } cases[] = {{"", 0}, {"0", 0}, {"40000", 0}, {"12a", 0}, {"-5", 0}, {"+800", 800}, {"８００", 800}};
    for (const auto &row : cases) {
        type(QStringLiteral("Longest Side"), row.typed);
        EXPECT_EQ(m_queue.options().maximumDimension, row.stored) << row.typed.toStdString();
        EXPECT_EQ(shows(QStringLiteral("Enter a whole number from 1 to 32768.")), row.stored == 0)
            << row.typed.toStdString();
        EXPECT_EQ(m_queue.options().isValid(), row.stored != 0) << "an invalid side blocks a run";
    }
}

TEST_F(CompressionSettingsViewTest, TheTargetFieldMultipliesByItsUnitAndKeepsCustomChosen)
{
    open();
    choose("compressionMode", QStringLiteral("Target Size"));
    EXPECT_EQ(m_queue.options().targetBytes, 2'000'000u);
    EXPECT_EQ(picker("compressionTarget")->currentText(), "2 MB");

    choose("compressionTarget", QStringLiteral("Custom…"));
    EXPECT_EQ(m_queue.options().targetBytes, 2'000'000u);
    EXPECT_EQ(picker("compressionTarget")->currentText(), "Custom…") << "although it equals a preset";
    EXPECT_FALSE(shows(QStringLiteral("Enter a size from 50 KB to 100 MB.")));

    QComboBox *unit = nullptr;
    for (QComboBox *box : m_pane->findChildren<QComboBox *>())
        if (box->accessibleName() == "Unit")
            unit = box;
    ASSERT_TRUE(unit);
    // Entry 0 is KB: the 2 in the field now means 2 x 1000 = 2000 bytes. Unlike a refused side,
    // the value is stored although it is below 50 KB, and isValid() is what turns it down.
    unit->setCurrentIndex(0);
    Q_EMIT unit->activated(0);
    EXPECT_EQ(m_queue.options().targetBytes, 2'000u);
    EXPECT_TRUE(shows(QStringLiteral("Enter a size from 50 KB to 100 MB.")));
    EXPECT_FALSE(m_queue.options().isValid());

    type(QStringLiteral("Target Size"), QStringLiteral("50"));
    EXPECT_EQ(m_queue.options().targetBytes, 50'000u);
    EXPECT_FALSE(shows(QStringLiteral("Enter a size from 50 KB to 100 MB.")));
    EXPECT_TRUE(m_queue.options().isValid());
}

TEST_F(CompressionSettingsViewTest, TheSliderStoresAQualityOfTwoDecimalsAndLeavesSmart)
{
    open();
    auto *slider = m_pane->findChild<QSlider *>(QStringLiteral("compressionQuality"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 100);
    // The slider counts whole percent while the option is a fraction, so 1 becomes 0.01.
    slider->setValue(slider->minimum());
    EXPECT_DOUBLE_EQ(*m_queue.options().customQuality, 0.01);
    EXPECT_EQ(m_queue.options().preset, CompressionPreset::high);
    EXPECT_TRUE(shows(QStringLiteral("1%")));

    // A change made through the queue reaches the open pane: 0.456 is 45.6 percent, rounded to 46
    // in both the label and the slider.
    CompressionOptions options = m_queue.options();
    options.customQuality = 0.456;
    options.format = CompressionFormat::png;
    m_queue.setOptions(options);
    EXPECT_TRUE(shows(QStringLiteral("46%")));
    EXPECT_EQ(slider->value(), 46);
    EXPECT_FALSE(slider->isEnabled()) << "PNG is compressed without loss";
}

TEST_F(CompressionSettingsViewTest, ReopeningShowsStoredValuesWithoutChangingThem)
{
    CompressionOptions options = m_queue.options();
    // 1'500'000 is no preset, and its field shows a whole 1. Were that text committed on opening,
    // the stored size would drop to 1'000'000, which the comparison of the options below would
    // catch.
    options.targetBytes = 1'500'000;
    options.maximumDimension = 2560;
    m_queue.setOptions(options);
    open();
    EXPECT_EQ(picker("compressionTarget")->currentText(), "Custom…");
    EXPECT_EQ(field(QStringLiteral("Target Size"))->text(), "1");
    EXPECT_EQ(picker("compressionSize")->currentText(), "Longest Side 2560 px");
    EXPECT_EQ(m_queue.options(), options) << "opening writes nothing";

    options.maximumDimension = 3000;
    m_queue.setOptions(options);
    open();
    EXPECT_EQ(picker("compressionSize")->currentText(), "Custom…");
    EXPECT_EQ(field(QStringLiteral("Longest Side"))->text(), "3000");
    EXPECT_EQ(m_queue.options(), options);
}

TEST_F(CompressionSettingsViewTest, ASelectedFolderIsRequiredAndChosenThroughTheWindow)
{
    open();
    choose("compressionSaveMethod", QStringLiteral("Selected Folder"));
    EXPECT_TRUE(shows(QStringLiteral("—")));
    EXPECT_FALSE(m_queue.options().isValid());
    // The button calls the function given in open(), which just counts; no folder is set.
    for (QPushButton *button : m_pane->findChildren<QPushButton *>())
        if (button->text() == "Choose Folder…")
            button->click();
    EXPECT_EQ(m_folderChoices, 1);
}

TEST_F(CompressionSettingsViewTest, UndoInTheTargetFieldUndoesTypingOnly)
{
    QMainWindow window;
    auto *view = new CompressionView(m_queue);
    window.setCentralWidget(view);
    new CompressionWindowBridge(m_queue, &window);
    window.show();
    window.activateWindow();
    // Focus and shortcuts depend on the active window, so the test cannot go on before the window
    // has become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    CompressionOptions options = m_queue.options();
    options.targetBytes = 750'000;
    m_queue.setOptions(options);
    view->hide();
    view->show();

    QLineEdit *target = nullptr;
    for (QLineEdit *edit : view->findChildren<QLineEdit *>())
        if (edit->accessibleName() == "Target Size")
            target = edit;
    ASSERT_TRUE(target && target->isVisible());
    target->setFocus();
    // Puts the cursor after 750 with nothing selected, so the 0 is appended: 7500 KB is 7'500'000
    // bytes. Over a selection it would replace the number.
    target->end(false);
    QTest::keyClicks(target, QStringLiteral("0"));
    EXPECT_EQ(m_queue.options().targetBytes, 7'500'000u);
    // Sent to the window rather than the field, so the undo has to find its way to the field with
    // the focus. It takes back the text and the stored bytes together.
    QTest::keySequence(&window, QKeySequence::Undo);
    EXPECT_EQ(target->text(), "750");
    EXPECT_EQ(m_queue.options().targetBytes, 750'000u);
}

} // namespace
