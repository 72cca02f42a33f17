#pragma once

// The Port box: an editable combo box whose list is read afresh each time it drops down,
// and whose drop-down shows what each port is beside its name.

#include "Settings.h"

#include <QComboBox>
#include <QStyledItemDelegate>

#include <functional>

class PortComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    // Runs before the list drops down, to refill it.
    std::function<void()> beforePopup;
    void showPopup() override;
};

// Draws a port as its name followed by what it is; the item's text stays the name, so
// choosing it puts only the name in the box.
class PortItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The text the drop-down shows for the item at index.
    static QString shownText(const QModelIndex &index);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Puts entries into box as its items, each with what it is, keeping the text in the box
// as it stands.
void setPortItems(QComboBox *box, const QList<SerialPortEntry> &entries);
