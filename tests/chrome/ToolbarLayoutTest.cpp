// The saved toolbar arrangement: what a saved value reads as, that every
// window's layout follows a change, and that it survives a restart.
#include "chrome/views/ToolbarLayout.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how ToolbarLayout turns a saved JSON value into a list of items and how layouts over one
// settings store stay in step. The parameterised test writes a raw value under the layout's key
// before building a layout, so it covers reading alone; the other tests go through setItems() and
// restoreDefaults(). Layouts are linked by store and identifier together, and the restart test
// opens the same file through fresh stores.
const QString layoutIdentifier = QStringLiteral("app.ostrani.workspace.toolbar.s12");
const QString space{ToolbarLayout::spaceIdentifier};
const QString flexible{ToolbarLayout::flexibleSpaceIdentifier};

QStringList allowed()
{
    return {QStringLiteral("open"), QStringLiteral("undo"), QStringLiteral("crop"), flexible, space};
}

QStringList defaultItems()
{
    return {QStringLiteral("undo"), space, QStringLiteral("crop")};
}

class ToolbarLayoutTest : public ::testing::Test
{
protected:
    QString path() const { return m_folder.filePath(QStringLiteral("standard.json")); }
    std::unique_ptr<ToolbarLayout> makeLayout(UserDefaults &defaults) const
    {
        return std::make_unique<ToolbarLayout>(defaults, layoutIdentifier, allowed(), defaultItems());
    }

    // Must stay ahead of m_defaults, whose initialiser calls path() and so reads this folder.
    QTemporaryDir m_folder;
    std::unique_ptr<UserDefaults> m_defaults = UserDefaults::atPath(path());
};

struct SavedCase
{
    const char *name;
    QJsonValue saved; // undefined: nothing saved
    QStringList expected;
};

class ToolbarLayoutReadTest : public ToolbarLayoutTest, public ::testing::WithParamInterface<SavedCase>
{
};

TEST_P(ToolbarLayoutReadTest, KeepsOnlyAllowedItemsOnce)
{
    // An undefined value means the key is left absent, which differs from saving an empty list.
    if (!GetParam().saved.isUndefined())
        m_defaults->set(ToolbarLayout::defaultsKey(layoutIdentifier), GetParam().saved);
    EXPECT_EQ(makeLayout(*m_defaults)->items(), GetParam().expected);
}

// The third row shrinks from eight entries to six: the unknown identifier and the second crop go,
// while both pairs of spacers stay. An empty list is a valid choice and stays empty, but a list
// with nothing usable in it falls back to the defaults. One entry of the wrong type discards the
// whole list, so the valid crop beside the 3 is not kept.
INSTANTIATE_TEST_SUITE_P(
    , ToolbarLayoutReadTest,
    ::testing::Values(
        SavedCase{"NothingSaved", QJsonValue(QJsonValue::Undefined), defaultItems()},
        SavedCase{"SavedOrderKept", QJsonArray{"crop", "NSToolbarFlexibleSpaceItem", "open"},
                  {QStringLiteral("crop"), flexible, QStringLiteral("open")}},
        SavedCase{"UnknownSkippedItemsOnceSpacersRepeat",
                  QJsonArray{"crop", "app.ostrani.toolbar.gone", "NSToolbarSpaceItem", "NSToolbarSpaceItem", "crop",
                             "undo", "NSToolbarFlexibleSpaceItem", "NSToolbarFlexibleSpaceItem"},
                  {QStringLiteral("crop"), space, space, QStringLiteral("undo"), flexible, flexible}},
        SavedCase{"EmptyListStaysEmpty", QJsonArray{}, {}},
        SavedCase{"OnlyUnknownItems", QJsonArray{"gone", "alsoGone"}, defaultItems()},
        SavedCase{"NotAList", QJsonValue(QStringLiteral("crop")), defaultItems()},
        SavedCase{"ListWithANumber", QJsonArray{"crop", 3}, defaultItems()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ToolbarLayoutTest, EveryWindowFollowsAChangeAndRestoringDefaults)
{
    auto first = makeLayout(*m_defaults);
    auto second = makeLayout(*m_defaults);
    ToolbarLayout other(*m_defaults, QStringLiteral("app.ostrani.other.toolbar"), allowed(), {space});
    QSignalSpy secondChanged(second.get(), &ToolbarLayout::itemsChanged);
    QSignalSpy otherChanged(&other, &ToolbarLayout::itemsChanged);

    // setItems() filters as reading does: the unknown item and the second open are dropped, which
    // leaves open and flexible.
    first->setItems({QStringLiteral("open"), QStringLiteral("unknown"), QStringLiteral("open"), flexible});
    const QStringList chosen{QStringLiteral("open"), flexible};
    EXPECT_EQ(first->items(), chosen);
    EXPECT_EQ(second->items(), chosen);
    ASSERT_EQ(secondChanged.count(), 1);
    EXPECT_EQ(secondChanged.at(0).at(0).toStringList(), chosen);

    // Writing the same arrangement again is no change.
    first->setItems(chosen);
    EXPECT_EQ(secondChanged.count(), 1);

    // Restoring through the second layout also resets the first, so a change travels in both
    // directions.
    second->restoreDefaults();
    EXPECT_EQ(first->items(), defaultItems());
    EXPECT_EQ(second->items(), defaultItems());
    EXPECT_EQ(secondChanged.count(), 2);
    EXPECT_FALSE(m_defaults->contains(ToolbarLayout::defaultsKey(layoutIdentifier)));

    // This layout shares the store but has another identifier, so neither change reaches it.
    EXPECT_EQ(otherChanged.count(), 0);
    EXPECT_EQ(other.items(), QStringList{space});
}

TEST_F(ToolbarLayoutTest, ArrangementSurvivesARestart)
{
    const QStringList chosen{QStringLiteral("crop"), space, QStringLiteral("open")};
    makeLayout(*m_defaults)->setItems(chosen);
    // Closing the first store before the file is opened again means the list has to come from
    // disk. It differs from the defaults, so a fallback could not pass for a successful read.
    m_defaults.reset();

    auto restarted = UserDefaults::atPath(path());
    auto layout = makeLayout(*restarted);
    EXPECT_EQ(layout->items(), chosen);

    layout->restoreDefaults();
    auto restartedAgain = UserDefaults::atPath(path());
    EXPECT_EQ(makeLayout(*restartedAgain)->items(), defaultItems());
}

} // namespace
