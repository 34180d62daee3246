/*
 * Keeps the list's paths in a Qt model and wraps it for the window, counting rows from 1 where the
 * model counts from 0. Appended paths enter rows_ at once but reach the view when the timer fires
 * or another call shows them, so rows_ can be longer than shownRows_. Model indexes exist only for
 * shown rows, which is why edits show the waiting ones first. The marks are either empty or
 * exactly as long as rows_.
 */
#include "FileList.h"

#include "FileListView.h"
#include "engine/base/RuntimeError.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace {
constexpr qint64 ShowIntervalMs = 100;

QString markWord(RowMark mark) {
    switch (mark) {
        case RowMark::Converted:
            return QStringLiteral("converted");
        case RowMark::Skipped:
            return QStringLiteral("skipped");
        case RowMark::Failed:
            return QStringLiteral("failed");
        case RowMark::None:
            break;
    }
    return {};
}
}  // namespace

FileListModel::FileListModel(QObject* parent) : QAbstractListModel(parent) {
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &FileListModel::showAppendedRows);
}

// A valid parent asks for the children of a row, and a flat list has none. The count lags behind
// size() on purpose: Qt expects it to change only between the begin and end calls.
int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const RowMark mark = marks_.isEmpty() ? RowMark::None : marks_.at(index.row());
    // No tooltip of their own: the list's help text shows over the rows too.
    switch (role) {
        case Qt::DisplayRole:
            return rows_.at(index.row());
        // What became of the row in the last run, for screen readers only: a row's text
        // stays its path.
        case Qt::AccessibleDescriptionRole:
            return mark == RowMark::None ? QVariant() : QVariant(markWord(mark));
        default:
            return {};
    }
}

// Waiting rows are shown first, since index() gives an invalid index for a row the view does not
// know yet.
void FileListModel::setMark(int index, RowMark mark) {
    showAppendedRows();
    if (marks_.isEmpty()) marks_.fill(RowMark::None, rows_.size());
    marks_[index] = mark;
    const QModelIndex changed = this->index(index);
    emit dataChanged(changed, changed, {Qt::AccessibleDescriptionRole});
}

void FileListModel::clearMarks() {
    if (marks_.isEmpty()) return;
    marks_.clear();
    // With nothing shown, index(0) would be invalid; rows still waiting need no signal.
    if (shownRows_ > 0)
        emit dataChanged(index(0), index(shownRows_ - 1), {Qt::AccessibleDescriptionRole});
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headerText_;
    return {};
}

void FileListModel::setHeaderText(const QString& text) {
    headerText_ = text;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void FileListModel::append(const QString& text) {
    // A mark list shorter than rows_ would be read past its end in data().
    clearMarks();
    rows_.append(text);
    // A running timer is not restarted, so a steady stream of appends cannot put the batch off.
    if (!showTimer_.isActive()) {
        // If the last batch was shown 30 ms ago the timer waits 70 ms; after 250 ms, or before the
        // first batch, it waits 0 and fires from the event loop.
        const qint64 sinceShown = sinceShown_.isValid() ? sinceShown_.elapsed() : ShowIntervalMs;
        showTimer_.start(static_cast<int>(std::max<qint64>(0, ShowIntervalMs - sinceShown)));
    }
}

void FileListModel::showAppendedRows() {
    showTimer_.stop();
    // An empty range must not be announced to Qt. With 3 rows shown and 5 held, the call below
    // announces rows 3 to 4.
    if (shownRows_ == size()) return;
    sinceShown_.start();
    beginInsertRows({}, shownRows_, size() - 1);
    shownRows_ = size();
    endInsertRows();
}

// The text changes in place, so a RowReference stays with the position and not with the text.
void FileListModel::setText(int index, const QString& text) {
    showAppendedRows();
    clearMarks();
    rows_[index] = text;
    const QModelIndex changed = this->index(index);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

// Once the waiting rows are shown, shownRows_ equals size(), and both drop by one together.
void FileListModel::remove(int index) {
    showAppendedRows();
    clearMarks();
    beginRemoveRows({}, index, index);
    rows_.removeAt(index);
    --shownRows_;
    endRemoveRows();
}

// The reset also invalidates every RowReference. A timer still running finds nothing to show
// unless rows are appended before it fires.
void FileListModel::clear() {
    beginResetModel();
    rows_.clear();
    marks_.clear();
    shownRows_ = 0;
    endResetModel();
}

FileList::FileList(FileListView& view) : view_(view) {
    // setModel() takes no ownership: the model lives and ends with this FileList.
    view_.setModel(&model_);
}

void FileList::AppendRow(const QString& text) {
    model_.append(text);
}

int FileList::RowCount() const {
    return model_.size();
}

QString FileList::RowText(int row) const {
    checkRowNumber(row);
    return model_.text(row - 1);
}

void FileList::SetRowText(int row, const QString& text) {
    checkRowNumber(row);
    model_.setText(row - 1, text);
}

// RowCount() includes rows not shown yet, so a path can be read as soon as it is appended.
void FileList::checkRowNumber(int row) const {
    if (row < 1 || row > RowCount()) throw RuntimeError(ErrorNumber::IndexOutOfBounds);
}

int FileList::SelectedRow() const {
    const QModelIndexList selected = view_.selectionModel()->selectedRows();
    return selected.isEmpty() ? 0 : selected.first().row() + 1;
}

void FileList::SelectRow(int row) {
    model_.showAppendedRows();
    const QModelIndex index = model_.index(row - 1);
    view_.selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FileList::EnsureRowVisible(int row) {
    model_.showAppendedRows();
    view_.scrollTo(model_.index(row - 1));
}

int FileList::RowAt(const QPoint& point) const {
    // Only a row the user can see is under the pointer.
    if (!view_.viewport()->rect().contains(point)) return 0;
    const QModelIndex index = view_.indexAt(point);
    return index.isValid() ? index.row() + 1 : 0;
}

void FileList::RemoveSelectedRow() {
    const int row = SelectedRow();
    if (row == 0) return;
    model_.remove(row - 1);
    // Qt would select the next row, which a second Delete would remove unchosen.
    view_.selectionModel()->clear();
}

void FileList::RemoveAllRows() {
    model_.clear();
}

void FileList::MarkRow(int row, RowMark mark) {
    checkRowNumber(row);
    model_.setMark(row - 1, mark);
}

void FileList::ClearRowMarks() {
    model_.clearMarks();
}

// A persistent index can be made only for a shown row. Row 0, the answer for no row, gives an
// empty reference, which RowNumberOf() turns back into 0.
RowReference FileList::ReferenceTo(int row) {
    model_.showAppendedRows();
    return row > 0 ? RowReference(model_.index(row - 1)) : RowReference();
}

int FileList::RowNumberOf(const RowReference& reference) {
    return reference.isValid() ? reference.row() + 1 : 0;
}

void FileList::SetColumnHeader(const QString& text) {
    model_.setHeaderText(text);
}

void FileList::SetColumnWidth(int pixels) {
    view_.header()->resizeSection(0, pixels);
}

// Looks through waiting rows as well; an empty list gives false.
bool ListContainsPath(const FileList& list, const QString& path) {
    bool found = false;
    const int count = list.RowCount();
    for (int row = 1; row <= count; ++row)
        if (list.RowText(row) == path) found = true;
    return found;
}
