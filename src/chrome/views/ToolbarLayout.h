#pragma once

#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QStringList>

class UserDefaults;

// The arrangement the user chose for one toolbar: its item identifiers from
// left to right, spacers included. It is kept in a user defaults suite under
// "NSToolbar Configuration <toolbar identifier>" as a list of texts and is
// read again from there whenever that key changes, so every layout object made
// over the same suite and toolbar identifier (one per window) shows the same
// arrangement and announces each change. Written at once, it survives a
// restart.
//
// Reading keeps only the identifiers of the allowed set, each item once
// (spacers as often as they appear). Nothing saved, a saved value that is no
// list of texts, or a saved list none of whose entries is allowed, read as
// the defaults; an empty saved list is the user's choice and stays empty.
class ToolbarLayout : public QObject
{
    Q_OBJECT

public:
    // The two spacers, which may appear any number of times: a fixed gap
    // ("NSToolbarSpaceItem") and a gap that takes the free width
    // ("NSToolbarFlexibleSpaceItem").
    static constexpr QLatin1StringView spaceIdentifier{"NSToolbarSpaceItem"};
    static constexpr QLatin1StringView flexibleSpaceIdentifier{"NSToolbarFlexibleSpaceItem"};
    static bool isSpacer(const QString &identifier);

    // `defaults` must outlive the object. `allowedItems` are the identifiers
    // the toolbar knows (spacers included when they may be used);
    // `defaultItems` is the arrangement of a fresh toolbar.
    ToolbarLayout(UserDefaults &defaults, const QString &toolbarIdentifier, const QStringList &allowedItems,
                  const QStringList &defaultItems, QObject *parent = nullptr);

    // The defaults key of a toolbar identifier.
    static QString defaultsKey(const QString &toolbarIdentifier);

    const QString &toolbarIdentifier() const { return m_toolbarIdentifier; }
    const QStringList &allowedItems() const { return m_allowedItems; }
    const QStringList &defaultItems() const { return m_defaultItems; }
    // The arrangement now in force.
    const QStringList &items() const { return m_items; }

    // Keeps `items` (less unknown and repeated items) as the arrangement and
    // writes it; every layout over the same key announces it.
    void setItems(const QStringList &items);
    // Forgets the saved arrangement, so the toolbar shows its defaults.
    void restoreDefaults();

Q_SIGNALS:
    // The arrangement changed, here or through another layout object.
    void itemsChanged(const QStringList &items);

private:
    // `items` less entries that are not allowed and items seen before.
    QStringList allowedOnly(const QStringList &items) const;
    QStringList readSaved() const;
    void savedChanged(const QString &key);

    UserDefaults &m_defaults;
    QString m_toolbarIdentifier;
    QStringList m_allowedItems;
    QStringList m_defaultItems;
    QStringList m_items;
};
