/*
 * Keeps one toolbar's arrangement as a cached list that follows a single key of the user defaults.
 * Changes go to the defaults alone; their changed signal leads to savedChanged, which reads the
 * key again, replaces the cache and tells the views. Lists pass the same filter on the way in and
 * on the way out.
 */
#include "chrome/views/ToolbarLayout.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QSet>

bool ToolbarLayout::isSpacer(const QString &identifier)
{
    return identifier == spaceIdentifier || identifier == flexibleSpaceIdentifier;
}

ToolbarLayout::ToolbarLayout(UserDefaults &defaults, const QString &toolbarIdentifier,
                             const QStringList &allowedItems, const QStringList &defaultItems, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_toolbarIdentifier(toolbarIdentifier), m_allowedItems(allowedItems),
      m_defaultItems(defaultItems)
{
    m_items = readSaved();
    connect(&m_defaults, &UserDefaults::changed, this, &ToolbarLayout::savedChanged);
}

QString ToolbarLayout::defaultsKey(const QString &toolbarIdentifier)
{
    return QStringLiteral("NSToolbar Configuration ") + toolbarIdentifier;
}

QStringList ToolbarLayout::allowedOnly(const QStringList &items) const
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString &identifier : items) {
        if (!m_allowedItems.contains(identifier))
            continue;
        // With A, B and the fixed space allowed, the list A, space, A, X, space is kept as A,
        // space, space.
        if (!isSpacer(identifier)) {
            if (seen.contains(identifier))
                continue;
            seen.insert(identifier);
        }
        kept.append(identifier);
    }
    return kept;
}

QStringList ToolbarLayout::readSaved() const
{
    const QString key = defaultsKey(m_toolbarIdentifier);
    const QJsonValue saved = m_defaults.value(key);
    if (!saved.isArray())
        return m_defaultItems;
    const QJsonArray entries = saved.toArray();
    QStringList identifiers;
    for (const QJsonValue &entry : entries) {
        if (!entry.isString())
            return m_defaultItems;
        identifiers.append(entry.toString());
    }
    // A saved X, A with only A allowed reads as A; X alone reads as the defaults.
    const QStringList kept = allowedOnly(identifiers);
    // A list written by a program that knew other items entirely.
    if (kept.isEmpty() && !identifiers.isEmpty())
        return m_defaultItems;
    return kept;
}

void ToolbarLayout::setItems(const QStringList &items)
{
    // The write announces the key, and savedChanged takes the new list up.
    m_defaults.set(defaultsKey(m_toolbarIdentifier), allowedOnly(items));
}

void ToolbarLayout::restoreDefaults()
{
    // The cached list is left alone here; it changes once savedChanged reads the key again.
    m_defaults.remove(defaultsKey(m_toolbarIdentifier));
}

void ToolbarLayout::savedChanged(const QString &key)
{
    if (key != defaultsKey(m_toolbarIdentifier))
        return;
    QStringList items = readSaved();
    if (items == m_items)
        return;
    // Replaced before the signal, so a slot that calls items() already gets the new list.
    m_items = std::move(items);
    Q_EMIT itemsChanged(m_items);
}
