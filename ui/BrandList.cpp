/*
 * Serves brands to a list view as rows and guards which of them is selected. SetBrands swaps the
 * whole sequence inside a model reset, so views drop their old rows. The selection model works out
 * a command's result before passing it on.
 */
#include "ui/BrandList.h"

namespace dishmere {

BrandListModel::BrandListModel(QObject* parent) : QAbstractListModel(parent) {}

void BrandListModel::SetBrands(BrandSequence brands) {
    beginResetModel();
    brands_ = std::move(brands);
    endResetModel();
}

int BrandListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(brands_.size());
}

QVariant BrandListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    // The text is made when the view paints a row or searches for typed letters, never for
    // all rows at once.
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        const std::string_view brand = Brand(index.row());
        return QString::fromUtf8(brand.data(), static_cast<qsizetype>(brand.size()));
    }
    return QVariant();
}

Qt::ItemFlags BrandListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void BrandSelectionModel::select(const QItemSelection& selection, SelectionFlags command) {
    if (!resetting_ && hasSelection()) {
        // What the command would leave selected.
        QItemSelection after;
        if (!command.testFlag(Clear)) after = this->selection();
        // With row 3 selected, Toggle on row 3 leaves nothing and is dropped; Clear with Select on
        // row 5 leaves row 5 and passes.
        for (const SelectionFlag change : {Select, Deselect, Toggle}) {
            if (command.testFlag(change)) after.merge(selection, change);
        }
        if (after.indexes().isEmpty()) return;
    }
    QItemSelectionModel::select(selection, command);
}

void BrandSelectionModel::ClearForReset() {
    // clearSelection comes back through the virtual select above, which would drop it without this
    // flag.
    resetting_ = true;
    clearSelection();
    clearCurrentIndex();
    resetting_ = false;
}

}  // namespace dishmere
