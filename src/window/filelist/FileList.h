#pragma once

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTimer>

class FileListView;
class QPoint;

// What became of a row in the last batch, shown beside it until the list changes or the
// next batch starts.
enum class RowMark { None, Converted, Skipped, Failed };

// The rows of the list control; the only copy of the batch. Appended rows reach the view
// in batches, at most ten times a second, since the view lays out all its rows for each
// batch; every other change shows them first.
class FileListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit FileListModel(QObject* parent = nullptr);

    // The rows the view knows of.
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setHeaderText(const QString& text);
    void append(const QString& text);
    // Every row, shown or not yet.
    int size() const { return static_cast<int>(rows_.size()); }
    const QString& text(int index) const { return rows_.at(index); }
    void showAppendedRows();
    void setText(int index, const QString& text);
    void remove(int index);
    void clear();
    void setMark(int index, RowMark mark);
    void clearMarks();

private:
    QStringList rows_;
    QList<RowMark> marks_;  // empty while no row has one
    int shownRows_ = 0;
    QTimer showTimer_;
    QElapsedTimer sinceShown_;
    QString headerText_;
};

// A reference to a row that stays on its row when others are removed, and counts as
// none once its own row is gone.
using RowReference = QPersistentModelIndex;

// The file list: rows numbered from 1 in display order, each holding a full path.
class FileList {
public:
    explicit FileList(FileListView& view);

    void AppendRow(const QString& text);
    int RowCount() const;
    QString RowText(int row) const;  // raises for a row that is not there
    void SetRowText(int row, const QString& text);

    int SelectedRow() const;  // 0 when none
    void SelectRow(int row);
    void EnsureRowVisible(int row);
    int RowAt(const QPoint& point) const;  // 0 over no row

    void RemoveSelectedRow();
    void RemoveAllRows();

    // What became of the row, as its description for screen readers; its text and look stay
    // as they are. Any change to the list takes every mark away.
    void MarkRow(int row, RowMark mark);
    void ClearRowMarks();

    RowReference ReferenceTo(int row);
    static int RowNumberOf(const RowReference& reference);  // 0 for none

    // The one column's header text, and its width in pixels.
    void SetColumnHeader(const QString& text);
    void SetColumnWidth(int pixels);

    FileListView& view() const { return view_; }

private:
    // Raises Index out of bounds for a row number that is not in the list.
    void checkRowNumber(int row) const;

    FileListView& view_;
    FileListModel model_;
};

// True when some row's text equals the path exactly (letter case significant).
bool ListContainsPath(const FileList& list, const QString& path);
