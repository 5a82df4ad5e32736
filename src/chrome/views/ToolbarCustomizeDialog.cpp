/*
 * Lets the user edit a copy of the toolbar's arrangement in two lists, the allowed items and the
 * chosen ones. The rows of the toolbar list are the working state: buttons, keys and drags change
 * them, arrangement() reads them back, and the layout is written only in accept(), so cancelling
 * needs no undo. After each change updateStates() works out again which items can be added and
 * which buttons apply. Entries carry their identifier as item data, since labels are translated.
 */
#include "chrome/views/ToolbarCustomizeDialog.h"

#include "chrome/views/ToolbarLayout.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QPixmap>
#include <QSet>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int identifierRole = Qt::UserRole;

QString identifierOf(const QListWidgetItem *entry)
{
    return entry->data(identifierRole).toString();
}

bool isReturn(const QKeyEvent *key)
{
    // Return with a modifier such as Ctrl doesn't match and takes the dialog's normal course.
    return key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

} // namespace

ToolbarCustomizeDialog::ToolbarCustomizeDialog(ToolbarLayout &layout, const QList<ToolbarItemDescription> &items,
                                               QWidget *window)
    : QDialog(window), m_layout(&layout), m_available(new QListWidget(this)), m_toolbar(new QListWidget(this)),
      m_add(new QPushButton(tr("&Add"), this)), m_remove(new QPushButton(tr("&Remove"), this)),
      m_moveUp(new QPushButton(tr("Move &Up"), this)), m_moveDown(new QPushButton(tr("Move &Down"), this))
{
    setWindowTitle(tr("Customize Toolbar"));
    setWindowModality(Qt::WindowModal);

    // The descriptions and the icon size have to be in place before the first makeEntry(), which
    // reads both. The two spacers are inserted after the caller's items and so replace any with
    // the same identifier.
    for (const ToolbarItemDescription &item : items)
        m_descriptions.insert(item.identifier, item);
    const QString space{ToolbarLayout::spaceIdentifier};
    const QString flexibleSpace{ToolbarLayout::flexibleSpaceIdentifier};
    m_descriptions.insert(space, {space, tr("Space"), {}});
    m_descriptions.insert(flexibleSpace, {flexibleSpace, tr("Flexible Space"), {}});

    m_available->setObjectName(QStringLiteral("availableItems"));
    m_toolbar->setObjectName(QStringLiteral("toolbarItems"));
    m_add->setObjectName(QStringLiteral("addItem"));
    m_remove->setObjectName(QStringLiteral("removeItem"));
    m_moveUp->setObjectName(QStringLiteral("moveItemUp"));
    m_moveDown->setObjectName(QStringLiteral("moveItemDown"));

    const int iconSide = style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, m_toolbar);
    m_available->setIconSize({iconSide, iconSide});
    m_toolbar->setIconSize({iconSide, iconSide});
    for (const QString &identifier : layout.allowedItems())
        m_available->addItem(makeEntry(identifier));
    m_toolbar->setDragDropMode(QAbstractItemView::InternalMove);
    m_toolbar->setDefaultDropAction(Qt::MoveAction);
    setArrangement(layout.items());
    m_available->installEventFilter(this);
    m_toolbar->installEventFilter(this);

    auto *availableLabel = new QLabel(tr("A&vailable items:"), this);
    availableLabel->setBuddy(m_available);
    auto *toolbarLabel = new QLabel(tr("&Toolbar items:"), this);
    toolbarLabel->setBuddy(m_toolbar);

    auto *buttons = new QVBoxLayout;
    buttons->addStretch();
    for (QPushButton *button : {m_add, m_remove, m_moveUp, m_moveDown}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Return could then
        // press one of these instead of OK.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel
                                         | QDialogButtonBox::RestoreDefaults,
                                     this);
    box->button(QDialogButtonBox::RestoreDefaults)->setAutoDefault(false);

    auto *grid = new QGridLayout(this);
    grid->addWidget(availableLabel, 0, 0);
    grid->addWidget(toolbarLabel, 0, 2);
    grid->addWidget(m_available, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(m_toolbar, 1, 2);
    grid->addWidget(box, 2, 0, 1, 3);

    connect(m_add, &QPushButton::clicked, this, &ToolbarCustomizeDialog::addChosenItem);
    connect(m_remove, &QPushButton::clicked, this, &ToolbarCustomizeDialog::removeCurrentItem);
    connect(m_moveUp, &QPushButton::clicked, this, [this] { moveCurrentItem(-1); });
    connect(m_moveDown, &QPushButton::clicked, this, [this] { moveCurrentItem(1); });
    connect(m_available, &QListWidget::itemActivated, this, &ToolbarCustomizeDialog::addChosenItem);
    connect(m_available, &QListWidget::currentItemChanged, this, &ToolbarCustomizeDialog::updateStates);
    connect(m_toolbar, &QListWidget::currentRowChanged, this, &ToolbarCustomizeDialog::updateStates);
    // Drags reorder the rows behind the widget's back.
    connect(m_toolbar->model(), &QAbstractItemModel::rowsMoved, this, &ToolbarCustomizeDialog::updateStates);
    // takeItem() fires this as well, so updateStates() also runs halfway through a move, while the
    // entry is out of the list. The call at the end of moveCurrentItem() sets the states right.
    connect(m_toolbar->model(), &QAbstractItemModel::rowsRemoved, this, &ToolbarCustomizeDialog::updateStates);
    connect(box, &QDialogButtonBox::accepted, this, &ToolbarCustomizeDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &ToolbarCustomizeDialog::reject);
    // Only the list is refilled; the layout keeps its items until OK.
    connect(box->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this, [this] {
        if (m_layout)
            setArrangement(m_layout->defaultItems());
    });

    m_available->setCurrentRow(0);
    updateStates();
}

QListWidgetItem *ToolbarCustomizeDialog::makeEntry(const QString &identifier) const
{
    // An identifier without a description is shown under its own name, so it stays visible and
    // survives a round trip through the dialog.
    const ToolbarItemDescription description = m_descriptions.value(identifier, {identifier, identifier, {}});
    QIcon icon = description.icon;
    if (icon.isNull()) {
        // A blank of the same size keeps the labels in one column.
        QPixmap blank(m_toolbar->iconSize());
        blank.fill(Qt::transparent);
        icon = QIcon(blank);
    }
    auto *entry = new QListWidgetItem(icon, description.label);
    entry->setData(identifierRole, identifier);
    // Without ItemIsDropEnabled a dragged entry lands between rows and not on top of another
    // entry. The new item has no owner until a list takes it.
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    return entry;
}

QStringList ToolbarCustomizeDialog::arrangement() const
{
    QStringList identifiers;
    for (int row = 0; row < m_toolbar->count(); ++row)
        identifiers.append(identifierOf(m_toolbar->item(row)));
    return identifiers;
}

void ToolbarCustomizeDialog::setArrangement(const QStringList &identifiers)
{
    m_toolbar->clear();
    for (const QString &identifier : identifiers)
        m_toolbar->addItem(makeEntry(identifier));
    // Row -1 means no current row. Clearing resets the model without a rowsRemoved signal, hence
    // the explicit update that follows.
    m_toolbar->setCurrentRow(identifiers.isEmpty() ? -1 : 0);
    updateStates();
}

void ToolbarCustomizeDialog::addChosenItem()
{
    const QListWidgetItem *chosen = m_available->currentItem();
    // Activation and the Return key get here without the Add button, so its disabled state doesn't
    // stop them; an entry already placed is refused here.
    if (!chosen || !(chosen->flags() & Qt::ItemIsEnabled))
        return;
    // The new entry goes just below the current one, or to the end if there is none: with row 2
    // current it becomes row 3. It then becomes current, so repeated additions follow one another.
    const int row = m_toolbar->currentRow() < 0 ? m_toolbar->count() : m_toolbar->currentRow() + 1;
    m_toolbar->insertItem(row, makeEntry(identifierOf(chosen)));
    m_toolbar->setCurrentRow(row);
    updateStates();
}

void ToolbarCustomizeDialog::removeCurrentItem()
{
    const int row = m_toolbar->currentRow();
    if (row < 0)
        return;
    // takeItem() hands the entry over to the caller, so it has to be deleted here.
    delete m_toolbar->takeItem(row);
    // The row that moved up becomes current. Removing row 4 of five selects row 3, and removing
    // the sole row gives -1, which clears the selection.
    m_toolbar->setCurrentRow(std::min(row, m_toolbar->count() - 1));
    updateStates();
}

void ToolbarCustomizeDialog::moveCurrentItem(int offset)
{
    const int row = m_toolbar->currentRow();
    const int target = row + offset;
    if (row < 0 || target < 0 || target >= m_toolbar->count())
        return;
    QListWidgetItem *entry = m_toolbar->takeItem(row);
    // `target` is the final index in both directions, with no correction for the removed row:
    // moving row 1 down takes it out, the old row 2 becomes row 1, and the entry goes in at 2.
    m_toolbar->insertItem(target, entry);
    m_toolbar->setCurrentRow(target);
    updateStates();
}

void ToolbarCustomizeDialog::updateStates()
{
    QSet<QString> placed;
    for (const QString &identifier : arrangement())
        placed.insert(identifier);
    for (int row = 0; row < m_available->count(); ++row) {
        QListWidgetItem *entry = m_available->item(row);
        const QString identifier = identifierOf(entry);
        // Spacers may be placed any number of times, other items once.
        const bool addable = ToolbarLayout::isSpacer(identifier) || !placed.contains(identifier);
        // Placed items are greyed out, not removed, so the list keeps its order. Changing flags
        // emits none of the signals connected to this method, so it doesn't call itself.
        entry->setFlags(addable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
    }
    const QListWidgetItem *chosen = m_available->currentItem();
    m_add->setEnabled(chosen && (chosen->flags() & Qt::ItemIsEnabled));
    const int row = m_toolbar->currentRow();
    m_remove->setEnabled(row >= 0);
    m_moveUp->setEnabled(row > 0);
    m_moveDown->setEnabled(row >= 0 && row + 1 < m_toolbar->count());
}

void ToolbarCustomizeDialog::accept()
{
    if (m_layout) {
        const QStringList chosen = arrangement();
        // The comparison includes the order. An arrangement that matches the defaults goes through
        // restoreDefaults() even when it was put together by hand.
        if (chosen == m_layout->defaultItems())
            m_layout->restoreDefaults();
        else
            m_layout->setItems(chosen);
    }
    QDialog::accept();
}

bool ToolbarCustomizeDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return adds the chosen item rather than closing the dialog.
        if (watched == m_available && isReturn(key)) {
            addChosenItem();
            // Consuming the key also keeps the list from activating the item, which would call
            // addChosenItem() a second time.
            return true;
        }
        if (watched == m_toolbar && (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace)) {
            removeCurrentItem();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
