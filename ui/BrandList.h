#pragma once

// The model side of the brand list: the price list's brands as its rows.

#include <string>
#include <vector>

#include <QAbstractListModel>

namespace dishmere {

// The brands of the price list, in file order, as the rows of a list view. The view asks
// only for the rows it paints (its rows have one height), so listing 100 000 brands costs
// no more than listing ten.
class BrandListModel final : public QAbstractListModel {
  public:
    explicit BrandListModel(QObject* parent = nullptr);

    void SetBrands(std::vector<std::string> brands);
    // The exact text of the brand in a row, as the price list spells it.
    const std::string& Brand(int row) const { return brands_[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<std::string> brands_;
};

}  // namespace dishmere
