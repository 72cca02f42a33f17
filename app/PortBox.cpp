#include "PortBox.h"

namespace {

// Where an item keeps what the port is; also its tool tip.
constexpr int kAboutRole = Qt::ToolTipRole;

} // namespace

void PortComboBox::showPopup()
{
    if (beforePopup)
        beforePopup();
    QComboBox::showPopup();
}

QString PortItemDelegate::shownText(const QModelIndex &index)
{
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString about = index.data(kAboutRole).toString();
    if (about.isEmpty())
        return name;
    return name + QStringLiteral("  \u2014  ") + about;
}

void PortItemDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = shownText(index);
}

void setPortItems(QComboBox *box, const QList<SerialPortEntry> &entries)
{
    const QString typed = box->currentText();
    box->clear();
    for (const SerialPortEntry &entry : entries) {
        box->addItem(entry.name);
        if (!entry.about.isEmpty())
            box->setItemData(box->count() - 1, entry.about, kAboutRole);
    }
    // The list marks the port in the box, if it lists it; the text stays as it was.
    box->setCurrentIndex(box->findText(typed));
    box->setEditText(typed);
}
