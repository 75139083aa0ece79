#pragma once

// The model side of the brand list: the price list's brands as its rows, and the rule that
// once a brand is chosen one stays chosen until Reset.

#include <string_view>

#include <QAbstractListModel>
#include <QItemSelectionModel>

#include "catalogue/PriceTable.h"

namespace dishmere {

// The brands of the price list, in file order, as the rows of a list view. The view asks
// only for the rows it paints (its rows have one height), so listing 100 000 brands costs
// no more than listing ten.
class BrandListModel final : public QAbstractListModel {
  public:
    explicit BrandListModel(QObject* parent = nullptr);

    // The brands as the price list gives them: views of the price table's text.
    void SetBrands(BrandSequence brands);
    // The exact text of the brand in a row, as the price list spells it.
    std::string_view Brand(int row) const { return brands_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    BrandSequence brands_;
};

// One brand is chosen at a time, and once one is chosen the selection never becomes empty by
// itself: a click below the last row, Ctrl+click or Ctrl+Space on the chosen row, or a screen
// reader's "deselect" leave it as it is. Only ClearForReset empties it.
class BrandSelectionModel final : public QItemSelectionModel {
  public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;

    void select(const QItemSelection& selection, SelectionFlags command) override;
    // Nothing selected and no current row: Reset's way of clearing the brand.
    void ClearForReset();

  private:
    bool resetting_ = false;
};

}  // namespace dishmere
